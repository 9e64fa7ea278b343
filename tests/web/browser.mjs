// SPDX-License-Identifier: MIT
// What the browser tests and the browser measurement (bench/page.mjs) share, with the one
// package.json and lock file beside it that pin their browser driver: the built page served
// from 127.0.0.1 (as hosts serve it, or broken on purpose), Debian's Chromium and Firefox ESR
// started with software WebGL, a page clock that only the test moves, and the images the
// browsers and the desktop program's frames tool write, as plain RGB pixels.
//
// puppeteer-core drives both engines: Chromium through its DevTools protocol, Firefox through
// WebDriver BiDi, the standard protocol Firefox ESR itself speaks. (Playwright drives only its
// own patched Firefox builds, never the system's.)
import puppeteer from 'puppeteer-core';
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { after } from 'node:test';
import { fileURLToPath } from 'node:url';
import zlib from 'node:zlib';
import { teachIndex } from './glue.mjs';

const top = fileURLToPath(new URL('../..', import.meta.url));
export const webDir = path.resolve(process.env.WEB_DIR ?? path.join(top, 'build-web', 'page'));
export const framesTool = path.resolve(process.env.FRAMES ?? path.join(top, 'build-browser/tools/frames'));
export const mainSource = path.join(top, 'main.cpp');

const contentTypes = {
  '.html': 'text/html; charset=utf-8',
  '.css': 'text/css',
  '.js': 'text/javascript',
  '.png': 'image/png',
  '.cpp': 'text/plain; charset=utf-8',
  // Only an older build has one, for measuring it beside this one.
  '.wasm': 'application/wasm',
};

// How the server may deliver the program's WebAssembly, index.wasm, as hosts do or break it:
//   missing    answers 404;
//   cut        sends half of it and then breaks the connection off (a reset);
//   truncated  sends half of it and then closes the connection cleanly, short of the
//              Content-Length it announced;
//   corrupt    sends it whole but spoilt (its first bytes, the magic number, zeroed);
//   held       sends the first 64 kB and the rest only when release() is called;
//   gzip       compresses it (Content-Encoding: gzip), as most hosts do, and sends the first
//              16 kB of that and the rest only when release() is called;
//   gzip-truncated  compresses it and closes the connection cleanly after half.

// The policy a strict host sends; the page must run under it.
export const strictPolicy = "default-src 'self'; script-src 'self' 'wasm-unsafe-eval'";

// Serves the files directly inside webDir, and nothing outside it, with their time of change
// as a static server does (so that the browser may keep them); lacking gives the name of the
// first file of the page's kinds asked for that the folder lacks. An isolated page gets the
// browser's fine-grained clock (5 us instead of 100 us), for measuring; policy is a
// Content-Security-Policy sent with every file; store: false sends Cache-Control: no-store with
// every file, as a host may, so that the browser keeps none. requests counts the whole answers
// given for each name. With inject, the page loads test.js before anything else: the page's
// clock and a record of what its scripts write to the console (window.testConsole), for a
// driver that cannot install them itself (WebDriver, for WebKit).
export async function serve({ isolated = false, fault = null, policy = null, inject = false, store = true } = {}) {
  const isolation = isolated
    ? { 'cross-origin-opener-policy': 'same-origin', 'cross-origin-embedder-policy': 'require-corp' }
    : {};
  if (policy) isolation['content-security-policy'] = policy;
  if (!store) isolation['cache-control'] = 'no-store';
  const requests = {};
  let release, lack;
  const released = new Promise((resolve) => { release = resolve; });
  const lacking = new Promise((resolve) => { lack = resolve; });
  const server = http.createServer((request, response) => {
    let name = decodeURIComponent(new URL(request.url, 'http://127.0.0.1').pathname).slice(1);
    if (name === '') name = 'index.html';
    if (inject && name === 'test.js') {
      response.writeHead(200, { 'content-type': 'text/javascript' }).end(`(${pageClock})();(${recordConsole})();`);
      return;
    }
    const file = path.join(webDir, name);
    if (path.dirname(file) !== webDir || !(path.extname(file) in contentTypes) ||
        (fault === 'missing' && name === 'index.wasm')) {
      response.writeHead(404).end();
      return;
    }
    fs.readFile(file, (error, data) => {
      if (error) {
        lack(name);
        response.writeHead(404).end();
        return;
      }
      const modified = fs.statSync(file).mtime;
      modified.setMilliseconds(0);
      const since = Date.parse(request.headers['if-modified-since'] ?? '');
      if (since >= modified.getTime()) {
        response.writeHead(304, { 'last-modified': modified.toUTCString(), ...isolation }).end();
        return;
      }
      requests[name] = (requests[name] ?? 0) + 1;
      const headers = {
        'content-type': contentTypes[path.extname(file)], 'content-length': data.length,
        'last-modified': modified.toUTCString(), ...isolation,
      };
      if (inject && name === 'index.html') {
        const page = data.toString('utf8').replace('<head>', '<head>\n<script src="test.js"></script>');
        response.writeHead(200, { ...headers, 'content-length': Buffer.byteLength(page) }).end(page);
      } else if (name !== 'index.wasm' || !fault) {
        response.writeHead(200, headers).end(data);
      } else if (fault === 'cut') {
        response.writeHead(200, headers);
        response.write(data.subarray(0, data.length >> 1), () => response.destroy());
      } else if (fault === 'truncated') {
        response.writeHead(200, headers);
        response.write(data.subarray(0, data.length >> 1), () => response.socket.end());
      } else if (fault === 'gzip' || fault === 'gzip-truncated') {
        const gzipped = zlib.gzipSync(data);
        response.writeHead(200, { ...headers, 'content-length': gzipped.length, 'content-encoding': 'gzip' });
        if (fault === 'gzip') {
          response.write(gzipped.subarray(0, 16384));
          released.then(() => response.end(gzipped.subarray(16384)));
        } else {
          response.write(gzipped.subarray(0, gzipped.length >> 1), () => response.socket.end());
        }
      } else if (fault === 'corrupt') {
        response.writeHead(200, headers).end(Buffer.concat([Buffer.alloc(4), data.subarray(4)]));
      } else if (fault === 'held') {
        response.writeHead(200, headers);
        response.write(data.subarray(0, 65536));
        released.then(() => response.end(data.subarray(65536)));
      }
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    url: `http://127.0.0.1:${server.address().port}/`,
    release,
    requests,
    lacking,
    close: () => {
      release();
      server.closeAllConnections?.();
      server.close();
    },
  };
}

// What a browser that would not start writes when started again, read until its output ends
// (or, should it start this time, for a minute, after which it is ended).
function startupOutput(executable, args) {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'bouncing-ball-start-'));
  const child = spawn(executable, [...args, '--headless', '--remote-debugging-port=0',
    `--user-data-dir=${profile}`, 'about:blank'], { stdio: ['ignore', 'ignore', 'pipe'] });
  let output = '';
  child.stderr.on('data', (data) => { output += data; });
  const limit = setTimeout(() => child.kill('SIGKILL'), 60e3);
  return new Promise((resolve) => child.on('close', () => {
    clearTimeout(limit);
    fs.rmSync(profile, { recursive: true, force: true });
    resolve(output.trim());
  }));
}

function onPath(name, variable) {
  if (process.env[variable]) return process.env[variable];
  try {
    return execFileSync('sh', ['-c', `command -v ${name}`], { encoding: 'utf8' }).trim();
  } catch {
    throw new Error(`no ${name} on PATH; install it (scripts/install-deps web) or set ${variable}`);
  }
}

// An X server of the test's own for Firefox, whose headless mode has no WebGL without a GPU;
// with a window on Xvfb it draws WebGL with Mesa's llvmpipe. -displayfd picks a free display
// number, as other X servers may run on the machine. -noreset: the server would otherwise reset
// each time one Firefox has left, and refuse the next one that connects meanwhile.
let xvfb;
export function display() {
  xvfb ??= new Promise((resolve, reject) => {
    const server = spawn(onPath('Xvfb', 'XVFB'), ['-displayfd', '3', '-screen', '0', '1280x1024x24', '-nolisten', 'tcp', '-noreset'],
                         { stdio: ['ignore', 'ignore', 'pipe', 'pipe'] });
    let number = '';
    let errors = '';
    server.stderr.on('data', (data) => { errors += data; });
    server.stdio[3].on('data', (data) => {
      number += data;
      if (number.includes('\n')) resolve({ name: `:${number.trim()}`, server });
    });
    server.on('exit', (code) => reject(new Error(`Xvfb ended (${code}) before giving a display: ${errors}`)));
    // Ends with this process, however it ends.
    process.on('exit', () => server.kill());
    server.unref();
    server.stdio[3].unref?.();
    server.stderr.unref?.();
  });
  return xvfb;
}

export const engines = ['chromium', 'firefox'];

// The system's browsers, never ones a tool downloads, each with a fresh profile every time.
// Chromium runs headless with WebGL on SwiftShader, the software renderer it ships; Firefox
// with a window on the test's own X server. Nothing reaches the network.
//   webgl: false    the browser's WebGL turned off, as a visitor (or a blocklisted driver) may
//   javascript: false  scripts turned off
//   dark: true      a dark colour scheme asked of pages (Firefox; Chromium's is emulated per page)
export async function launch(engine, { webgl = true, javascript = true, dark = false } = {}) {
  if (engine === 'chromium') {
    const args = [
      '--disable-gpu', '--use-angle=swiftshader', '--enable-unsafe-swiftshader',
      '--force-color-profile=srgb', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync',
    ];
    if (!webgl) args.push('--disable-webgl');
    if (!javascript) args.push('--blink-settings=scriptEnabled=false');
    // Chromium refuses to run its sandbox as root.
    if (process.getuid?.() === 0) args.push('--no-sandbox');
    const executablePath = onPath('chromium', 'CHROMIUM');
    // puppeteer's error carries what the browser wrote before it ended, when it has read it by
    // then: it reports on the browser's exit, which can come before the last of its output.
    // Where that is missing, the same start is made again and read to the end of its output.
    return puppeteer.launch({ browser: 'chrome', executablePath, headless: true, args, timeout: 60e3 })
      .catch(async (error) => {
        const written = /stderr:([\s\S]*?)(TROUBLESHOOTING|$)/.exec(error.message)?.[1].trim();
        if (!written) error.message += `\n${await startupOutput(executablePath, args)}`;
        if (/No usable sandbox/.test(error.message)) {
          error.message += '\nChromium has no sandbox it can use here: the system allows no user namespaces ' +
            'and Chromium\'s setuid helper is missing; install chromium-sandbox (scripts/install-deps web) ' +
            'or run where user namespaces are allowed.';
        }
        throw error;
      });
  }
  const { name } = await display();
  return puppeteer.launch({
    browser: 'firefox',
    timeout: 60e3,
    executablePath: onPath('firefox-esr', 'FIREFOX'),
    headless: false,
    env: { ...process.env, DISPLAY: name },
    extraPrefsFirefox: {
      // Software rendering is all there is; Firefox would otherwise refuse WebGL on some.
      'webgl.force-enabled': webgl,
      'webgl.disabled': !webgl,
      'javascript.enabled': javascript,
      // 0 is dark, 2 follows the system.
      'layout.css.prefers-color-scheme.content-override': dark ? 0 : 2,
    },
  });
}

// One server and one browser for a module's tests, and the pages they open (pushed onto
// opened), all closed after them. Started by the first of those tests to run (each group's
// beforeEach(setUp, setUpOptions)), so that a run narrowed to other tests (BROWSER_TESTS)
// starts no browser for them; more are functions giving promises to start with them (the
// desktop tool's runs). Each part is kept as soon as it is there, so that when another fails
// (a browser that cannot start) the after hook still closes what did start and the process
// ends.
export function browserSession(engine, ...more) {
  const session = { server: null, browser: null, opened: [], setUpOptions: { timeout: 600e3 } };
  let ready;
  session.setUp = () => (ready ??= Promise.all([
    ...more.map((start) => start()),
    serve().then((server) => { session.server = server; }),
    launch(engine).then((browser) => { session.browser = browser; }),
  ]));
  after(async () => {
    for (const page of session.opened) await page.close().catch(() => {});
    await session.browser?.close();
    session.server?.close();
  });
  return session;
}

// A clock for the page that stands still until the test moves it, installed before any of
// the page's scripts run. Timers fire in order of their time; animation frames come at
// 8 + 16 n ms, between the 16 ms ticks, so the frame after tick k (at 16 (k - 1) ms) is
// drawn at 16 (k - 1) + 8 ms, before tick k + 1. setInterval stays real: nothing on the page
// uses it, and the test's own polling may.
export function pageClock() {
  let now = 0;
  let lastFrame = -Infinity;
  let next = 0;
  const timers = new Map();
  const frames = new Map();
  const origin = Date.now();
  const realFrame = window.requestAnimationFrame.bind(window);
  window.setTimeout = (callback, ms = 0, ...args) => {
    timers.set(++next, { at: now + Math.max(0, Number(ms) || 0), order: next, callback, args });
    return next;
  };
  window.clearTimeout = (id) => timers.delete(id);
  window.requestAnimationFrame = (callback) => {
    frames.set(++next, callback);
    return next;
  };
  window.cancelAnimationFrame = (id) => frames.delete(id);
  performance.now = () => now;
  Date.now = () => origin + now;
  window.testClock = {
    get now() { return now; },
    // Resolves once the browser has painted twice on its own clock, so that what the page
    // has drawn is on the screen (for a driver whose screenshots do not wait for it).
    painted: () => new Promise((resolve) => realFrame(() => realFrame(resolve))),
    // Moves the clock on by ms without running anything, as a page that could not run for that
    // long (a breakpoint, a busy machine) meets it: what fell due meanwhile runs late, at once.
    stall(ms) {
      now += ms;
    },
    // Runs all that falls due until time t, and stops there.
    runTo(t) {
      for (;;) {
        let timer = null;
        for (const candidate of timers.values())
          if (!timer || candidate.at < timer.at || (candidate.at === timer.at && candidate.order < timer.order))
            timer = candidate;
        let frameAt = 8 + 16 * Math.ceil((Math.max(now, lastFrame + 1) - 8) / 16);
        if (!frames.size) frameAt = Infinity;
        if (frameAt <= t && (!timer || frameAt < timer.at)) {
          now = lastFrame = Math.max(now, frameAt);
          const due = [...frames.values()];
          frames.clear();
          for (const callback of due) callback(now);
        } else if (timer && timer.at <= t) {
          now = Math.max(now, timer.at);
          timers.delete(timer.order);
          if (typeof timer.callback === 'function') timer.callback(...timer.args);
        } else {
          break;
        }
      }
      now = Math.max(now, t);
    },
  };
}

// What the page writes to the console, kept in the page as { type, text }.
export function recordConsole() {
  window.testConsole = [];
  for (const type of ['log', 'info', 'warn', 'error', 'debug']) {
    const write = console[type].bind(console);
    console[type] = (...args) => {
      window.testConsole.push({ type, text: args.map(String).join(' ') });
      write(...args);
    };
  }
}

// Waits until condition(arg), run in the page, is true, polling from here (the page's own
// timers are the test's clock). Gives the last value back.
export async function waitFor(page, condition, arg, { timeout = 60e3, what = 'the page' } = {}) {
  const deadline = Date.now() + timeout;
  for (;;) {
    const value = await page.evaluate(condition, arg).catch((error) => {
      // A page navigating away destroys the realm an evaluation ran in; ask again.
      if (/context|navigat|realm|target/i.test(error.message)) return false;
      throw error;
    });
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out after ${timeout / 1000} s waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

// The tick the test moves the page to: tick 1 ran inside main at time 0, tick k runs at
// 16 (k - 1) ms and the frame it asks for is drawn 8 ms later.
export const frameTime = (tick) => 16 * (tick - 1) + 8;
export const runToFrame = (page, tick) => page.evaluate((t) => window.testClock.runTo(t), frameTime(tick));

// Moves the page's clock a millisecond at a time until the program's tick (as the page's glue,
// state.cpp, counts it) reaches the given one and the frame it asks for is drawn, wherever
// pauses, steps and replays have put the ticks on the clock. Paused, it gives up after a
// second of the page's time without a tick.
export const runToTick = async (page, tick) => {
  const [ticks, frameTick] = await teachIndex(page, ['tick', 'frameTick']);
  return page.evaluate(({ n, ticks, frameTick }) => {
    const value = (i) => window.Module._teach_value(i);
    for (let idle = 0; value(ticks) < n; ++idle) {
      if (idle > 1000 && window.Module._teach_paused()) throw new Error(`paused at tick ${value(ticks)}, short of ${n}`);
      const before = value(ticks);
      window.testClock.runTo(window.testClock.now + 1);
      if (value(ticks) !== before) idle = 0;
    }
    for (let t = 0; value(frameTick) !== value(ticks) && t < 1000; ++t) window.testClock.runTo(window.testClock.now + 1);
    return value(ticks);
  }, { n: tick, ticks, frameTick });
};

// { width, height, rgb } from an 8-bit, non-interlaced PNG (what both browsers' screenshots are).
export function decodePng(buffer) {
  let offset = 8;
  let width, height, colourType, bitDepth, interlace;
  const data = [];
  while (offset < buffer.length) {
    const length = buffer.readUInt32BE(offset);
    const type = buffer.toString('latin1', offset + 4, offset + 8);
    const body = buffer.subarray(offset + 8, offset + 8 + length);
    if (type === 'IHDR') {
      width = body.readUInt32BE(0);
      height = body.readUInt32BE(4);
      [bitDepth, colourType] = [body[8], body[9]];
      interlace = body[12];
    } else if (type === 'IDAT') data.push(body);
    offset += 12 + length;
  }
  const channels = { 2: 3, 6: 4 }[colourType];
  if (bitDepth !== 8 || !channels || interlace !== 0)
    throw new Error(`unexpected PNG: depth ${bitDepth}, colour type ${colourType}`);
  const raw = zlib.inflateSync(Buffer.concat(data));
  const stride = width * channels;
  const pixels = Buffer.alloc(height * stride);
  for (let y = 0; y < height; ++y) {
    const filter = raw[y * (stride + 1)];
    const line = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    for (let x = 0; x < stride; ++x) {
      const a = x >= channels ? pixels[y * stride + x - channels] : 0;
      const b = y > 0 ? pixels[(y - 1) * stride + x] : 0;
      const c = x >= channels && y > 0 ? pixels[(y - 1) * stride + x - channels] : 0;
      const p = a + b - c;
      const paeth = Math.abs(p - a) <= Math.abs(p - b) && Math.abs(p - a) <= Math.abs(p - c)
        ? a : Math.abs(p - b) <= Math.abs(p - c) ? b : c;
      const predictor = [0, a, b, (a + b) >> 1, paeth][filter];
      pixels[y * stride + x] = (line[x] + predictor) & 0xff;
    }
  }
  const rgb = Buffer.alloc(width * height * 3);
  for (let i = 0; i < width * height; ++i) pixels.copy(rgb, i * 3, i * channels, i * channels + 3);
  return { width, height, rgb };
}

// The image shrunk by a whole factor, each pixel the mean of a factor x factor block.
export function shrink(image, factor) {
  const [width, height] = [image.width / factor, image.height / factor];
  if (!Number.isInteger(width) || !Number.isInteger(height))
    throw new Error(`${image.width} x ${image.height} is not a multiple of ${factor}`);
  const rgb = Buffer.alloc(width * height * 3);
  for (let y = 0; y < height; ++y)
    for (let x = 0; x < width; ++x)
      for (let c = 0; c < 3; ++c) {
        let sum = 0;
        for (let dy = 0; dy < factor; ++dy)
          for (let dx = 0; dx < factor; ++dx)
            sum += image.rgb[((y * factor + dy) * image.width + x * factor + dx) * 3 + c];
        rgb[(y * width + x) * 3 + c] = Math.round(sum / (factor * factor));
      }
  return { width, height, rgb };
}

// { width, height, rgb } from a binary PPM with maximum 255 (what the frames tool writes).
export function readPpm(file) {
  const buffer = fs.readFileSync(file);
  const header = buffer.toString('latin1', 0, 64).match(/^P6\s+(\d+)\s+(\d+)\s+255\s/);
  if (!header) throw new Error(`${file} is not a binary PPM`);
  const [width, height] = [Number(header[1]), Number(header[2])];
  return { width, height, rgb: buffer.subarray(header[0].length, header[0].length + width * height * 3) };
}

// The ball's pixels are the only bluish ones: its colour is mostly blue, lit or in shade,
// while the floor and boards are yellow-green and brown and the background is grey.
export function isBall(image, i) {
  const [r, g, b] = [image.rgb[i * 3], image.rgb[i * 3 + 1], image.rgb[i * 3 + 2]];
  return b > r + 2 && b > g;
}

// The centre of the ball's pixels and how many there are.
export function findBall(image) {
  let [count, sx, sy] = [0, 0, 0];
  for (let y = 0; y < image.height; ++y)
    for (let x = 0; x < image.width; ++x)
      if (isBall(image, y * image.width + x)) [count, sx, sy] = [count + 1, sx + x, sy + y];
  return count ? { x: sx / count, y: sy / count, count } : { x: NaN, y: NaN, count: 0 };
}
