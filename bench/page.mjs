// SPDX-License-Identifier: MIT
// What the page costs in a browser, for docs/performance.md: its download (the script, with
// the WebAssembly inside it, gzipped), the time from opening it to its first frame, and the
// cost of a tick and of a frame. Run after scripts/build-web:
//   node bench/page.mjs [chromium|firefox]    (Chromium if not named; about a minute), after
//   npm ci in tests/web
import fs from 'node:fs';
import path from 'node:path';
import zlib from 'node:zlib';
// The browser test's support, with the browser driver it installs (tests/web/node_modules).
import { launch, serve, waitFor, webDir } from '../tests/web/browser.mjs';

const engine = process.argv[2] ?? 'chromium';
const loads = 5;
const ticksPerLoad = 625; // 10 s of simulated time

// Times every 16 ms timer callback (a tick) and every animation frame (a frame, finished
// with gl.finish so that SwiftShader's rasterising is counted, as glFinish does on the
// desktop), with the real clock; and, within a tick, the browser's own share: the calls that
// ask for the next frame and arm the next tick.
function instrument() {
  const now = performance.now.bind(performance);
  const cost = (window.cost = { ticks: [], scheduling: [], frames: [], firstFrame: null });
  let scheduling = 0;
  const timed = (call) => {
    const start = now();
    try {
      return call();
    } finally {
      scheduling += now() - start;
    }
  };
  const setTimeout = window.setTimeout;
  window.setTimeout = function (callback, ms, ...rest) {
    if (typeof callback !== 'function' || ms !== 16) return setTimeout.call(this, callback, ms, ...rest);
    const tick = (...args) => {
      scheduling = 0;
      const start = now();
      callback(...args);
      cost.ticks.push(now() - start);
      cost.scheduling.push(scheduling);
    };
    return timed(() => setTimeout.call(this, tick, ms, ...rest));
  };
  const requestAnimationFrame = window.requestAnimationFrame;
  window.requestAnimationFrame = function (callback) {
    const frame = (time) => {
      const start = now();
      callback(time);
      window.Module?.ctx?.finish();
      const end = now();
      cost.frames.push(end - start);
      // From the start of navigation, which is where the page's clock starts.
      cost.firstFrame ??= end;
    };
    return timed(() => requestAnimationFrame.call(this, frame));
  };
}

const mean = (values) => values.reduce((a, b) => a + b, 0) / values.length;
const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
};

const gzipped = (name) =>
  zlib.gzipSync(fs.readFileSync(path.join(webDir, name)), { level: 9 }).length;
const script = gzipped('index.js');

const server = await serve({ isolated: true });
const browser = await launch(engine);
const firstFrames = [];
const ticks = [];
const scheduling = [];
const frames = [];
let renderer;
const version = await browser.version();
try {
  for (let load = 0; load < loads; ++load) {
    // A new context each time, so nothing comes from the cache.
    const context = await browser.createBrowserContext();
    const page = await context.newPage();
    await page.setViewport({ width: 800, height: 700 });
    await page.evaluateOnNewDocument(instrument);
    await page.goto(server.url);
    await waitFor(page, (n) => window.cost.ticks.length >= n, ticksPerLoad, { timeout: 120e3, what: `${ticksPerLoad} ticks` });
    if (!(await page.evaluate(() => window.crossOriginIsolated)))
      throw new Error('the page is not cross-origin isolated; its clock is coarse');
    const cost = await page.evaluate(() => window.cost);
    firstFrames.push(cost.firstFrame);
    ticks.push(...cost.ticks);
    scheduling.push(...cost.scheduling);
    frames.push(...cost.frames);
    renderer ??= await page.evaluate(() => {
      const gl = window.Module.ctx;
      const info = gl.getExtension('WEBGL_debug_renderer_info');
      return gl.getParameter(info ? info.UNMASKED_RENDERER_WEBGL : gl.RENDERER);
    });
    await context.close();
  }
} finally {
  await browser.close();
  server.close();
}

const kB = (bytes) => `${(bytes / 1000).toFixed(1)} kB`;
const us = (ms) => `${(ms * 1000).toFixed(1)} us`;
console.log(`${version}; WebGL renderer: ${renderer}`);
console.log(`download, gzipped:  ${kB(script)} (index.js, the WebAssembly inside it)`);
console.log(`first frame:        ${median(firstFrames).toFixed(0)} ms from opening the page ` +
            `(median of ${loads} loads; ${firstFrames.map((t) => t.toFixed(0)).join(', ')})`);
console.log(`tick:               ${us(median(ticks))} median, ${us(mean(ticks))} mean, ` +
            `${us(Math.max(...ticks))} worst of ${ticks.length}`);
console.log(`  of which the browser: ${us(median(scheduling))} median (requestAnimationFrame and ` +
            `setTimeout, called by the toolkit)`);
console.log(`frame:              ${us(median(frames))} median, ${us(mean(frames))} mean, ` +
            `${us(Math.max(...frames))} worst of ${frames.length} (the display callback and gl.finish)`);
