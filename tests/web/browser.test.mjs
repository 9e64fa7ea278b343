// SPDX-License-Identifier: MIT
// The browser build in Debian's headless Chromium against the desktop program: the page loads
// cleanly, and with the page's clock driven by the test, the frame after a given tick matches
// the one the desktop program draws after the same tick.
//
// Needs build-web/ (scripts/build-web) and the desktop build's frames tool (build/tools/frames);
// WEB_DIR, FRAMES and CHROMIUM point elsewhere.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { promisify } from 'node:util';
import { decodePng, findBall, framesTool, isBall, launch, readPpm, serve } from './browser.mjs';

// Every 25th tick from the first (0.4 s apart) up to just past 10 s of simulated time.
const ticks = Array.from({ length: 26 }, (_, i) => 1 + 25 * i);
// How far the ball may be from where the desktop draws it. Bullet compiled to WebAssembly may
// round differently from the desktop's; over these 10 s the two stay within a tenth of a pixel
// (docs/performance.md).
const ballTolerance = 2; // pixels between the ball's centres
// The still scene may differ in a pixel's last bits of colour and along the edges of the
// boxes, where two rasterisers may round a pixel either way.
const colourTolerance = 6; // per channel, 0 to 255
const differentShare = 0.005; // of the pixels away from the ball

const desktop = new Map(); // tick -> image
const web = new Map();
const consoleMessages = [];
const pageErrors = [];
let server, browser, page, canvasBox;

// Emscripten announces its GL emulation; Chromium reports its own driver's performance notes.
const expectedMessage = (m) =>
  /^WARNING: using emscripten GL (immediate mode )?emulation/.test(m.text) ||
  (m.type === 'warning' && /GL Driver Message .*Performance/.test(m.text));

async function desktopFrames() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'bouncing-ball-frames-'));
  try {
    await promisify(execFile)(framesTool, [dir, '1', String(ticks.at(-1)), '25'], { timeout: 300e3 });
    for (const tick of ticks)
      desktop.set(tick, readPpm(path.join(dir, `tick-${String(tick).padStart(4, '0')}.ppm`)));
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

// The canvas as the page shows it.
async function canvasImage() {
  return decodePng(await page.screenshot({ clip: canvasBox }));
}

async function webFrames() {
  server = await serve();
  browser = await launch();
  const context = await browser.newContext({ viewport: { width: 800, height: 700 } });
  // Timers and animation frames run only when the test advances the clock.
  await context.clock.install({ time: 0 });
  await context.clock.pauseAt(0);
  page = await context.newPage();
  page.on('console', (m) => consoleMessages.push({ type: m.type(), text: m.text() }));
  page.on('pageerror', (e) => pageErrors.push(e.message));
  await page.goto(server.url);
  // main has run (its first tick included) and the toolkit has asked for the first frame.
  await page.waitForFunction(() => window.Module?.calledRun, null, { timeout: 60e3 });
  canvasBox = await page.locator('canvas').boundingBox();
  // Tick 1 ran inside main at start; tick k comes 16 ms per tick later. The frame each tick
  // asks for is drawn at the next 16 ms animation-frame boundary, before the next tick.
  const start = await page.evaluate(() => performance.now());
  let now = start;
  for (const tick of ticks) {
    const tickTime = start + 16 * (tick - 1);
    const frameTime = tickTime + 16 - (tickTime % 16);
    await page.clock.runFor(frameTime - now);
    now = frameTime;
    web.set(tick, await canvasImage());
  }
}

before(async () => {
  await Promise.all([desktopFrames(), webFrames()]);
}, { timeout: 600e3 });

after(async () => {
  await browser?.close();
  server?.close();
});

describe('the page', () => {
  test('loads without errors or exceptions', () => {
    assert.deepEqual(pageErrors, []);
    assert.deepEqual(consoleMessages.filter((m) => !expectedMessage(m)), []);
  });

  test('has a 400 x 400 canvas, titled as the window', async () => {
    assert.deepEqual(await page.locator('canvas').evaluate((c) => [c.width, c.height]), [400, 400]);
    assert.equal(canvasBox.width, 400);
    assert.equal(canvasBox.height, 400);
    assert.equal(await page.title(), 'RudeRU1, FreeGLUT, C++');
    assert.equal(await page.locator('h1').textContent(), 'RudeRU1, FreeGLUT, C++');
  });
});

// Pixels within this many pixels of the ball in either frame.
function nearBall(a, b, margin = 3) {
  const near = new Uint8Array(a.width * a.height);
  for (let y = 0; y < a.height; ++y)
    for (let x = 0; x < a.width; ++x) {
      const i = y * a.width + x;
      if (!isBall(a, i) && !isBall(b, i)) continue;
      for (let dy = -margin; dy <= margin; ++dy)
        for (let dx = -margin; dx <= margin; ++dx) {
          const [u, v] = [x + dx, y + dy];
          if (u >= 0 && v >= 0 && u < a.width && v < a.height) near[v * a.width + u] = 1;
        }
    }
  return near;
}

function stillSceneDifference(a, b) {
  const near = nearBall(a, b);
  let [counted, different, largest] = [0, 0, 0];
  for (let i = 0; i < a.width * a.height; ++i) {
    if (near[i]) continue;
    ++counted;
    let d = 0;
    for (let c = 0; c < 3; ++c) d = Math.max(d, Math.abs(a.rgb[i * 3 + c] - b.rgb[i * 3 + c]));
    largest = Math.max(largest, d);
    if (d > colourTolerance) ++different;
  }
  return { share: different / counted, largest };
}

describe('the frame after each tick matches the desktop program', () => {
  for (const tick of ticks) {
    test(`tick ${tick}`, () => {
      const [w, d] = [web.get(tick), desktop.get(tick)];
      assert.deepEqual([w.width, w.height], [d.width, d.height]);
      const still = stillSceneDifference(w, d);
      assert.ok(still.share <= differentShare,
                `${(still.share * 100).toFixed(2)} % of the still scene's pixels differ`);
      const [wb, db] = [findBall(w), findBall(d)];
      // The ball starts above the top of the window.
      if (db.count === 0) {
        assert.equal(wb.count, 0, 'the desktop frame shows no ball, the browser does');
        return;
      }
      const off = Math.hypot(wb.x - db.x, wb.y - db.y);
      console.log(`tick ${tick}: ball (${wb.x.toFixed(2)}, ${wb.y.toFixed(2)}) against ` +
                  `(${db.x.toFixed(2)}, ${db.y.toFixed(2)}), ${off.toFixed(2)} px apart, ` +
                  `${wb.count} against ${db.count} pixels; still scene ` +
                  `${(still.share * 100).toFixed(3)} % differ, at most by ${still.largest}`);
      assert.ok(off <= ballTolerance, `the ball is ${off.toFixed(2)} px from the desktop's`);
    });
  }

  // From its first appearance until it settles on the floor, about 6.5 s in; after that it
  // creeps by less than a pixel in 0.4 s.
  test('the ball moves from one checked frame to the next', () => {
    const flight = ticks.filter((tick) => tick >= 26 && tick <= 401);
    for (let i = 1; i < flight.length; ++i) {
      const [a, b] = [findBall(web.get(flight[i - 1])), findBall(web.get(flight[i]))];
      assert.ok(Math.hypot(b.x - a.x, b.y - a.y) > 1, `from tick ${flight[i - 1]} to ${flight[i]}`);
    }
  });
});
