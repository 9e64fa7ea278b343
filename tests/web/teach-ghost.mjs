// SPDX-License-Identifier: MIT
// The ghost of the body's own pose (web/teach/teach.js) and how the page loads its script, in
// one engine: paused, a ring of the ball's size where the program's camera puts the body, over a
// frame that stays the program's pixel for pixel, none while it plays or where the body and the
// drawn ball coincide; teach.js holds up neither the page's drawing nor its download, and still
// runs before the program. chromium.test.mjs and firefox.test.mjs run it, one engine each.
import { beforeEach, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { browserSession, decodePng, findBall, pageClock, runToTick, waitFor } from './browser.mjs';
import { teachValues } from './glue.mjs';

export function ghostSuite(engine) {
  const session = browserSession(engine);
  const { opened, setUp, setUpOptions } = session;

  const running = () => document.getElementById('stage')?.dataset.state === 'running' &&
    window.Module?.calledRun && !document.getElementById('teach-play').hidden;

  // A page on the test's clock; before: run in the page ahead of everything but the clock.
  async function open({ scale = 1, before = null, wait = true } = {}) {
    const page = await session.browser.newPage();
    opened.push(page);
    const errors = [];
    page.on('pageerror', (e) => errors.push(e.message));
    await page.setViewport({ width: 1400, height: 900, deviceScaleFactor: scale });
    if (before) await page.evaluateOnNewDocument(before);
    await page.evaluateOnNewDocument(pageClock);
    if (wait) {
      await page.goto(session.server.url);
      await waitFor(page, running, null, { what: 'the program to run' });
    }
    return { page, errors };
  }

  // As teach.mjs asks for it: the browser's emulation where its driver has one (Chromium's),
  // else the page's media query answered for it.
  async function reduceMotion(page) {
    try {
      await page.emulateMediaFeatures([{ name: 'prefers-reduced-motion', value: 'reduce' }]);
    } catch {
      await page.evaluateOnNewDocument(() => {
        const real = window.matchMedia.bind(window);
        window.matchMedia = (query) => (query.replace(/\s+/g, ' ').trim() === '(prefers-reduced-motion: reduce)'
          ? { matches: true, media: query, addEventListener() {}, removeEventListener() {} } : real(query));
      });
    }
  }

  const values = (page, names) => teachValues(page, names);
  const tick = async (page) => (await values(page, ['tick']))[0];
  const frame = async (page) => decodePng(Buffer.from(await (await page.$('#canvas')).screenshot()));
  // What the ghost's own canvas holds: how many of its pixels have ink.
  const ghostInk = (page) => page.$eval('#teach-ghost', (c) => {
    const { data } = c.getContext('2d').getImageData(0, 0, c.width, c.height);
    let inked = 0;
    for (let i = 3; i < data.length; i += 4) if (data[i]) ++inked;
    return inked;
  });
  const legendShown = (page) => page.$eval('#teach-ghost-legend', (p) => !p.hidden && p.offsetParent !== null);
  const setShown = (page, shown) => page.evaluate((s) => {
    for (const id of ['teach-ghost', 'teach-ghost-legend']) document.getElementById(id).style.visibility = s ? '' : 'hidden';
  }, shown);

  describe(`${engine}: the ghost of the body's own pose`, () => {
    beforeEach(setUp, setUpOptions);
    // Tick 49's substep came due just before the tick ended (as tick 24's did, with the ball
    // still half above the view): the body is where it left it, while the motion state draws
    // the ball almost a whole substep behind, from the pose before, 7 pixels up its fall.
    for (const scale of [1, 2]) {
      test(`paused at tick 49, a ring where the camera puts the body, over the program's own frame (${scale}x)`, async () => {
        const { page, errors } = await open({ scale });
        await runToTick(page, 49);
        assert.equal(await ghostInk(page), 0, 'playing, no ghost');
        assert.equal(await legendShown(page), false);
        const unghosted = await frame(page);
        await page.click('#teach-play');
        assert.equal(await tick(page), 49);
        const [bodyX, bodyY, drawnX, drawnY, radius] =
          await values(page, ['bodyScreenX', 'bodyScreenY', 'drawnScreenX', 'drawnScreenY', 'ballScreenRadius']);
        assert.equal(await legendShown(page), true, 'paused, the ghost and its legend');
        assert.match(await page.$eval('#teach-ghost-legend', (p) => p.textContent), /the body's own pose/);
        const ghosted = await frame(page);
        await setShown(page, false);
        const under = await frame(page);
        await setShown(page, true);
        assert.equal(under.width, 400 * scale, 'the screenshot is the canvas\'s own pixels');
        assert.ok(under.rgb.equals(unghosted.rgb), 'under the ghost, the frame is the one drawn while it played');
        // The glue's camera is the program's: the ball in the frame is where it puts the drawn
        // centre, and as large as it says.
        const ball = findBall(under);
        const rows = under.height;
        // (Its shaded rim reads as less blue on one side: within a few pixels.)
        assert.ok(Math.hypot(ball.x - drawnX, ball.y - (rows - drawnY)) < 2.5 * scale,
          `the drawn ball's pixels centre on (${ball.x.toFixed(1)}, ${ball.y.toFixed(1)}), the glue's (${drawnX.toFixed(1)}, ${(rows - drawnY).toFixed(1)})`);
        const seen = Math.sqrt(ball.count / Math.PI);
        assert.ok(Math.abs(seen - radius) < 0.1 * radius, `the ball's radius: ${seen.toFixed(1)} pixels seen, ${radius.toFixed(1)} projected`);
        // The ring: every pixel the ghost changed lies on a circle of that radius about the
        // body's centre, all round it; the legend's corner aside.
        const legend = await page.$eval('#teach-ghost-legend', (p) => {
          const [box, canvas] = [p.getBoundingClientRect(), document.getElementById('canvas').getBoundingClientRect()];
          return { left: box.left - canvas.left, right: box.right - canvas.left, top: box.top - canvas.top, bottom: box.bottom - canvas.top };
        });
        const inLegend = (x, y) => x >= legend.left * scale - 1 && x <= legend.right * scale + 1 &&
          y >= legend.top * scale - 1 && y <= legend.bottom * scale + 1;
        const [cx, cy] = [bodyX, rows - bodyY];
        let [changed, off, sx, sy] = [0, 0, 0, 0];
        const quadrants = new Set();
        for (let y = 0; y < rows; ++y)
          for (let x = 0; x < under.width; ++x) {
            const i = (y * under.width + x) * 3;
            if (ghosted.rgb[i] === under.rgb[i] && ghosted.rgb[i + 1] === under.rgb[i + 1] && ghosted.rgb[i + 2] === under.rgb[i + 2]) continue;
            if (inLegend(x, y)) continue;
            const d = Math.hypot(x + 0.5 - cx, y + 0.5 - cy);
            if (Math.abs(d - radius) > 3.5 * scale) ++off;
            [changed, sx, sy] = [changed + 1, sx + x + 0.5, sy + y + 0.5];
            quadrants.add(`${x > cx} ${y > cy}`);
          }
        assert.equal(off, 0, `${off} of the ${changed} pixels the ghost changed are off its ring`);
        assert.ok(changed > 2 * Math.PI * radius * 2 * scale * 0.8, `the ring is drawn whole (${changed} pixels)`);
        assert.equal(quadrants.size, 4, 'all round');
        assert.ok(Math.hypot(sx / changed - cx, sy / changed - cy) < 0.5 * scale, 'about the body\'s centre');
        // And the body is elsewhere than the drawn ball: lower, ahead of it in its fall.
        assert.ok(bodyY < drawnY - 1 * scale, `the body (${(rows - bodyY).toFixed(1)}) is below the drawn ball (${(rows - drawnY).toFixed(1)})`);
        assert.ok(cy - ball.y > 4 * scale, `the ball in the frame (${ball.y.toFixed(1)}) is above the ghost (${cy.toFixed(1)})`);
        // Played again, it goes.
        await page.click('#teach-play');
        await runToTick(page, 55);
        assert.equal(await ghostInk(page), 0, 'playing again, no ghost');
        assert.equal(await legendShown(page), false);
        assert.deepEqual(errors, []);
      });
    }

    // At the first tick the body has not moved and has no velocity; at tick 50, which takes no
    // substep, the time left over has carried the drawn ball just short of a whole substep on,
    // onto the body. The motion state's pose is then the body's, and there is nothing to show.
    test('where the body and the drawn ball coincide, no ghost: ticks 50 and 1', async () => {
      const { page } = await open();
      await runToTick(page, 49);
      await page.click('#teach-play');
      assert.ok(await ghostInk(page) > 0, 'paused at tick 49, a ghost');
      for (const at of [50, 1]) {
        if (at === 1) await page.click('#replay');
        else await page.click('#teach-step');
        await runToTick(page, at);
        const [n, frameTick, bx, by, dx, dy] = await values(page, ['tick', 'frameTick', 'bodyScreenX', 'bodyScreenY', 'drawnScreenX', 'drawnScreenY']);
        assert.deepEqual([n, frameTick], [at, at], `paused at tick ${at}, its frame drawn`);
        assert.ok(Math.hypot(bx - dx, by - dy) < 1, `tick ${at}: the body where the ball is drawn`);
        assert.equal(await ghostInk(page), 0, `tick ${at}: no ghost`);
        assert.equal(await legendShown(page), false, `tick ${at}: nor its legend`);
      }
    });
  });

  describe(`${engine}: how the page loads its scripts`, () => {
    beforeEach(setUp, setUpOptions);
    // teach.js is held on the way: the page is drawn whole meanwhile and index.wasm downloads, but
    // the program waits for it, and its first tick then finds teach.js there to ask.
    test('teach.js holds up neither the page nor the download, and runs before the program', async () => {
      const { page, errors } = await open({ wait: false });
      await reduceMotion(page);
      let release;
      const held = new Promise((resolve) => { release = resolve; });
      await page.setRequestInterception(true);
      page.on('request', (request) => {
        if (new URL(request.url()).pathname === '/teach.js') held.then(() => request.continue());
        else request.continue();
      });
      // Not awaited: the page's load waits for teach.js.
      const navigated = page.goto(session.server.url).catch((error) => error);
      // Parsing the few lines after it takes no time at all; a page that blocks on teach.js
      // fails by this deadline rather than the default minute.
      await waitFor(page, () => document.getElementById('about') !== null, null,
        { timeout: 10e3, what: 'the page parsed past teach.js, while it is held' });
      await waitFor(page, () => /Starting/.test(document.getElementById('message-title')?.textContent), null,
        { what: 'index.wasm downloaded while teach.js is held' });
      // The program's script is not even in the page yet: once it is, it may run at any time.
      assert.deepEqual(await page.evaluate(() => [typeof window.teachPage, !!document.querySelector('script[src$="index.js"]')]),
        ['undefined', false], 'the program waits for teach.js');
      release();
      await navigated;
      await waitFor(page, running, null, { what: 'the program to run' });
      // The first tick asked teach.js whether to start paused, as this visitor asks for less
      // motion: it did, on the still frame.
      assert.equal(await page.evaluate(() => window.Module._teach_paused()), 1, 'started paused');
      assert.match(await page.$eval('#teach-status', (s) => s.textContent), /reduced motion/);
      assert.deepEqual(errors, []);
    });
  });
}
