// SPDX-License-Identifier: MIT
// The page's controls' core in WebKit, from the visitor's side through WebDriver (clicks and
// key presses as the driver makes them): a pause holds the frame and the numbers, one tick is
// one tick, the ball's state the page reads is the desktop determinism tool's to the bit before
// and after a pause, steps and a play, and the page's pause key pauses. teach.mjs has the whole
// of it in Chromium and Firefox; webkit.test.mjs runs this with its browser and server.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { runToTick, waitFor } from './browser.mjs';
import { teachIndex, teachValues } from './glue.mjs';
import { bits, compared } from './teach.mjs';
import { crop } from './webdriver.mjs';

// get() gives { browser, server, tool } once the suite's before hook has them.
export function teachInWebKit(get) {
  // browser.mjs's helpers take a page with puppeteer's evaluate(function, argument).
  const page = {
    evaluate: (fn, arg) => get().browser.run(`return (${fn})(arguments[0])`, arg ?? null),
  };
  const values = (names) => teachValues(page, names);
  const tick = async () => (await values(['tick']))[0];
  const isPaused = () => page.evaluate(() => window.Module._teach_paused() === 1);
  const later = (ms) => page.evaluate((t) => window.testClock.runTo(window.testClock.now + t), ms);
  const numbersText = () => page.evaluate(() => document.querySelector('#teach-numbers dl').textContent);
  async function canvasImage() {
    await get().browser.run('return window.testClock.painted()');
    return crop(await get().browser.screenshot('#canvas'));
  }

  async function open() {
    await get().browser.url(get().server.url);
    await waitFor(page, () => document.getElementById('stage')?.dataset.state === 'running' &&
      window.Module?.calledRun && !document.getElementById('teach-play').hidden, null, { what: 'the program to run' });
  }

  async function assertSameBits(where) {
    const n = await tick();
    const line = get().tool.get(n);
    assert.ok(line, `the tool printed tick ${n}`);
    const got = await values(compared.map((c) => c.value));
    const differences = compared.filter((c, i) => bits(got[i]) !== line[c.column])
      .map((c) => `${c.name} ${bits(got[compared.indexOf(c)])} against ${line[c.column]}`);
    assert.deepEqual(differences, [], `${where}: tick ${n}`);
  }

  test('the controls: a pause holds the frame and the numbers, one tick is one, the bits are the tool\'s', async () => {
    await open();
    await runToTick(page, 60);
    await assertSameBits('playing');
    await get().browser.click('#teach-play');
    assert.equal(await isPaused(), true);
    const [n, image, text] = [await tick(), await canvasImage(), await numbersText()];
    await later(2000);
    assert.equal(await tick(), n, 'no tick in 2 s paused');
    const held = await canvasImage();
    assert.ok(held.rgb.equals(image.rgb), 'the frame stays');
    assert.equal(await numbersText(), text, 'the numbers stay');
    for (let i = 1; i <= 3; ++i) {
      await get().browser.click('#teach-step');
      assert.equal(await tick(), n + i, 'the step runs its tick at once');
      await later(500);
      assert.equal(await tick(), n + i, 'and only one');
      assert.equal(await isPaused(), true, 'and stays paused');
      await assertSameBits('stepped');
    }
    await get().browser.click('#teach-play');
    assert.equal(await isPaused(), false);
    await runToTick(page, 150);
    await assertSameBits('played again');
  });

  test('the page\'s keys: space pauses and plays, . steps', async () => {
    await open();
    await runToTick(page, 20);
    await page.evaluate(() => document.activeElement?.blur());
    await get().browser.keys(' ');
    await waitFor(page, () => window.Module._teach_paused() === 1, null, { timeout: 10e3, what: 'space to pause' });
    const n = await tick();
    await get().browser.keys('.');
    const [at] = await teachIndex(page, ['tick']);
    await waitFor(page, ({ at, m }) => window.Module._teach_value(at) === m, { at, m: n + 1 }, { timeout: 10e3, what: '. to step' });
    await later(500);
    assert.equal(await tick(), n + 1, 'one tick');
    await get().browser.keys(' ');
    await waitFor(page, () => window.Module._teach_paused() === 0, null, { timeout: 10e3, what: 'space to play' });
    await runToTick(page, n + 20);
    await assertSameBits('after the keys');
  });

  // The page's keys with the focus on a control, a step's sentence in the status, and the code's
  // region as WebKit's accessibility names it.
  test('the keys with One tick focused, a step said in the status, the code a region', async () => {
    await open();
    await runToTick(page, 20);
    await get().browser.click('#teach-play');
    while (await tick() < 24) await get().browser.click('#teach-step');
    await page.evaluate(() => document.getElementById('teach-step').focus());
    await get().browser.keys('.');
    const [at] = await teachIndex(page, ['tick']);
    await waitFor(page, ({ at, m }) => window.Module._teach_value(at) === m, { at, m: 25 }, { timeout: 10e3, what: '. to step' });
    const y = (column) => new DataView(Uint32Array.of(parseInt(get().tool.get(25)[column], 16)).buffer).getFloat32(0, true).toFixed(3);
    assert.equal(await page.evaluate(() => document.getElementById('teach-status').textContent),
                 `Tick 25: no substep; the body stayed at y ${y(2)}; drawn at ${y(14)}.`);
    assert.equal(await page.evaluate(() => document.activeElement.id), 'teach-step', 'the focus stays');
    assert.equal(await get().browser.computedRole('#teach-code'), 'region');
  });

  test('the body and the drawn ball at tick 25, a tick back, the timeline and slow motion: the tool\'s bits', async () => {
    await open();
    await runToTick(page, 20);
    await get().browser.click('#teach-play');
    while (await tick() < 25) await get().browser.click('#teach-step');
    const [bodyY, drawnY] = (await values(['bodyY', 'drawnY'])).map(bits);
    const line = (n) => get().tool.get(n);
    assert.deepEqual([bodyY, drawnY], [line(25)[2], line(25)[14]]);
    assert.equal(bodyY, line(24)[2], 'no substep: the body stands still');
    assert.notEqual(drawnY, line(24)[14], 'the drawn ball moves');
    assert.equal(await page.evaluate(() => document.getElementById('teach-key-body').textContent), '6.2487, has not moved since the tick before');
    const marked = await page.evaluate(() => [...document.querySelectorAll('#teach-strip li[data-substep="0"]:not([hidden])')].map((li) => Number(li.dataset.tick)));
    assert.deepEqual(marked, [1, 25]);
    await get().browser.click('#teach-back');
    assert.equal(await tick(), 24, 'one tick back');
    assert.match(await page.evaluate(() => document.getElementById('teach-key-drawn').textContent), /^6\.3088,/);
    await assertSameBits('one tick back');
    const go = (n) => page.evaluate((n) => {
      const box = document.getElementById('teach-goto');
      box.value = String(n);
      box.dispatchEvent(new Event('change', { bubbles: true }));
    }, n);
    await go(1250);
    assert.equal(await tick(), 1250);
    await assertSameBits('the timeline\'s last tick');
    await go(600);
    assert.equal(await tick(), 600);
    await page.evaluate(() => {
      const speed = document.getElementById('teach-speed');
      speed.value = '4';
      speed.dispatchEvent(new Event('change', { bubbles: true }));
    });
    await get().browser.click('#teach-play');
    const n = await tick();
    await later(480);
    assert.equal(await tick(), n + 7, 'a tick every 64 ms at 1/4 speed');
    await assertSameBits('in slow motion');
  });

  // teach-ghost.mjs has the ring's pixels; here, that WebKit draws it where the glue projects
  // the body, and only where the body and the drawn ball are apart.
  test('the ghost of the body\'s own pose: paused at tick 49, none at tick 50', async () => {
    await open();
    await runToTick(page, 49);
    await get().browser.click('#teach-play');
    const ghost = () => page.evaluate(() => {
      const canvas = document.getElementById('teach-ghost');
      const { data } = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height);
      let [inked, sx, sy] = [0, 0, 0];
      for (let i = 3; i < data.length; i += 4) {
        if (!data[i]) continue;
        const at = (i - 3) / 4;
        [inked, sx, sy] = [inked + 1, sx + (at % canvas.width), sy + Math.floor(at / canvas.width)];
      }
      return { inked, x: sx / inked, y: canvas.height - sy / inked, legend: !document.getElementById('teach-ghost-legend').hidden };
    });
    const [x, y] = await values(['bodyScreenX', 'bodyScreenY']);
    const at49 = await ghost();
    assert.ok(at49.inked > 100 && at49.legend, 'a ring and its legend');
    assert.ok(Math.hypot(at49.x + 0.5 - x, at49.y - 0.5 - y) < 1, `about the body's centre (${at49.x.toFixed(1)}, ${at49.y.toFixed(1)} against ${x.toFixed(1)}, ${y.toFixed(1)})`);
    await get().browser.click('#teach-step');
    await runToTick(page, 50);
    const at50 = await ghost();
    assert.deepEqual([at50.inked, at50.legend], [0, false], 'no substep: the drawn ball on the body, no ring');
  });
}
