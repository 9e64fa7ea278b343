// SPDX-License-Identifier: MIT
// The browser test's core in WebKit (WebKitGTK's MiniBrowser through WebKitWebDriver, with a
// window on an X server of its own): the page runs with a clean console and draws the desktop
// program's frames, its controls pause, step and play it as the desktop's determinism tool has
// it (webkit-teach.mjs), and its progress, a failed or damaged download and a program that
// stopped each show their message, with the role a screen reader meets it by. The page's clock
// and a record of its console come from the test's server (serve's inject), as WebDriver cannot
// install them before the page's scripts run.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { frameTime, serve } from './browser.mjs';
import { assertSameScene, desktopFrames } from './suite.mjs';
import { determinism } from './teach.mjs';
import { crop, launchWebKit } from './webdriver.mjs';
import { teachInWebKit } from './webkit-teach.mjs';
import { whatIfInWebKit } from './webkit-whatif.mjs';
import { contactInWebKit } from './webkit-contact.mjs';
import { axeInWebKit } from './webkit-axe.mjs';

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
    t.diagnostic(`index.js downloaded ${server.requests['index.js']} times, index.wasm ${server.requests['index.wasm']}`);
  });

  teachInWebKit(() => ({ browser, server, tool }));
  whatIfInWebKit(() => ({ browser, server }));
  contactInWebKit(() => ({ browser, server, tool }));
  axeInWebKit(() => ({ browser, server }));

  // Each message, and how a screen reader meets it: the role WebKit's accessibility tree gives
  // it (WebDriver's computed role), spoken as the role implies unless the page says otherwise.
  // Progress is polite, a failure assertive. stop: a WebGL call throws while the program draws.
  const implied = { status: 'polite', alert: 'assertive' };
  for (const c of [
    { name: 'loading', fault: 'held', state: 'loading', title: /^Loading/, text: /\d+ kB of \d+ kB/, role: 'status' },
    { name: 'a download missing', fault: 'missing', state: 'download-failed', title: /^The program is missing on the server$/,
      text: /index\.wasm, is missing on the server \(the server answered 404/, role: 'alert' },
    { name: 'a download truncated', fault: 'truncated', state: 'download-failed', title: /did not download/, text: /did not arrive/, role: 'alert' },
    { name: 'a download corrupt', fault: 'corrupt', state: 'damaged', title: /arrived damaged/, text: /Reload the page/, role: 'alert' },
    { name: 'stopped', stop: true, state: 'error', title: /^The program stopped$/, text: /Reload the page/, role: 'alert' },
  ]) {
    test(`${c.name}: ${c.state}`, async () => {
      const faulty = await serve({ inject: true, fault: c.fault });
      try {
        await browser.url(faulty.url);
        if (c.state === 'loading') {
          const deadline = Date.now() + 60e3;
          while (!/kB/.test(await browser.run('return document.getElementById("message-text").textContent'))) {
            if (Date.now() > deadline) throw new Error('timed out waiting for the progress');
            await new Promise((resolve) => setTimeout(resolve, 50));
          }
        } else if (c.stop) {
          assert.equal(await stateAfter(['starting', 'loading'], 'the program to run'), 'running');
          // Moved on from a timer of the page's, so that the page meets the error uncaught.
          await browser.run(`window.Module.ctx.clear = () => { throw new Error('the graphics call failed'); };
            const id = setInterval(() => { clearInterval(id); window.testClock.runTo(arguments[0]); }, 0);`, frameTime(51));
          assert.equal(await stateAfter(['running'], 'the program to stop'), c.state);
        } else {
          assert.equal(await stateAfter(['starting', 'loading'], 'a message'), c.state);
        }
        const [state, title, text, live] = await browser.run(
          'return ["stage", "message-title", "message-text"].map((id) => document.getElementById(id)).map((e, i) => i ? e.textContent : e.dataset.state)' +
          '.concat(document.getElementById("message").getAttribute("aria-live"))');
        assert.equal(state, c.state);
        assert.match(title, c.title);
        assert.match(text, c.text);
        assert.doesNotMatch(`${title} ${text}`, /magic word|CompileError|TypeError/);
        const role = await browser.computedRole('#message');
        assert.deepEqual({ role, live: live ?? implied[role] ?? null }, { role: c.role, live: implied[c.role] },
                         'the message as a screen reader meets it');
      } finally {
        faulty.close();
      }
    });
  }
});
