// SPDX-License-Identifier: MIT
// The browser test's core in WebKit (WebKitGTK's MiniBrowser through WebKitWebDriver, with a
// window on an X server of its own): the page runs with a clean console and draws the desktop
// program's frames, its controls pause, step and play it as the desktop's determinism tool has
// it (webkit-teach.mjs), and a failed or damaged download shows its message. The page's clock
// and a record of its console come from the test's server (serve's inject), as WebDriver cannot
// install them before the page's scripts run.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { frameTime, serve } from './browser.mjs';
import { assertSameScene, desktopFrames } from './suite.mjs';
import { determinism } from './teach.mjs';
import { crop, launchWebKit } from './webdriver.mjs';
import { teachInWebKit } from './webkit-teach.mjs';

const ticks = [1, 101, 201, 401];

describe('webkit', () => {
  let desktop, server, browser, tool;
  before(async () => {
    await Promise.all([
      desktopFrames(ticks).then((frames) => { desktop = frames; }),
      serve({ inject: true }).then((s) => { server = s; }),
      launchWebKit().then((b) => { browser = b; }),
      determinism().then((t) => { tool = t; }),
    ]);
  }, { timeout: 300e3 });
  after(async () => {
    await browser?.close();
    server?.close();
  });

  // Polls the page (its own timers are the test's clock) until its stage shows a state
  // other than those given.
  async function stateAfter(passing, what) {
    const deadline = Date.now() + 60e3;
    for (;;) {
      const state = await browser.run('return document.getElementById("stage")?.dataset.state ?? null');
      if (state && !passing.includes(state)) return state;
      if (Date.now() > deadline) throw new Error(`timed out waiting for ${what} (still ${state})`);
      await new Promise((resolve) => setTimeout(resolve, 50));
    }
  }

  test('runs with a clean console and draws the frames the desktop does', async (t) => {
    t.diagnostic(browser.version);
    await browser.url(server.url);
    assert.equal(await stateAfter(['starting', 'loading'], 'the program to run'), 'running');
    for (const tick of ticks) {
      await browser.run('window.testClock.runTo(arguments[0])', frameTime(tick));
      await browser.run('return window.testClock.painted()');
      const image = crop(await browser.screenshot('canvas'));
      assertSameScene(image, desktop.get(tick), { tick, log: (text) => t.diagnostic(text) });
    }
    const written = await browser.run('return window.testConsole');
    assert.deepEqual(written.filter((m) => m.type === 'warn' || m.type === 'error'), []);
    // (WebKit's automation session runs it from a second download: it reuses nothing the
    // page's fetch brought in. Chromium and Firefox run it from their cache.)
    t.diagnostic(`index.js downloaded ${server.requests['index.js']} times`);
  });

  teachInWebKit(() => ({ browser, server, tool }));

  for (const c of [
    { fault: 'missing', state: 'download-failed', title: /did not download/, text: /404/ },
    { fault: 'truncated', state: 'download-failed', title: /did not download/, text: /did not arrive/ },
    { fault: 'corrupt', state: 'damaged', title: /arrived damaged/, text: /Reload the page/ },
  ]) {
    test(`a download ${c.fault}: ${c.state}`, async () => {
      const faulty = await serve({ inject: true, fault: c.fault });
      try {
        await browser.url(faulty.url);
        assert.equal(await stateAfter(['starting', 'loading'], 'a message'), c.state);
        const [title, text] = await browser.run(
          'return [document.getElementById("message-title").textContent, document.getElementById("message-text").textContent]');
        assert.match(title, c.title);
        assert.match(text, c.text);
        assert.doesNotMatch(`${title} ${text}`, /magic word|CompileError|TypeError/);
      } finally {
        faulty.close();
      }
    });
  }
});
