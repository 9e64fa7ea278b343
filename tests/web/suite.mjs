// SPDX-License-Identifier: MIT
// The browser build in one engine against the desktop program: the page loads cleanly and says
// what it is; with the page's clock driven by the test, the frame after a given tick matches
// the one the desktop program draws after the same tick, at one and at two device pixels per
// CSS pixel; every way the page can fail shows its own message in place of the canvas; it
// opens from disk, fits a phone's width, takes touches quietly and replays from the start.
// chromium.test.mjs and firefox.test.mjs run it, one engine each.
//
// Needs build-web/ (scripts/build-web) and the desktop build's frames tool (build/tools/frames);
// WEB_DIR, FRAMES, CHROMIUM, FIREFOX and XVFB point elsewhere. With SHOTS=DIRECTORY it saves
// a screenshot of each message and of each screen there, as ENGINE-NAME.png.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import { promisify } from 'node:util';
import {
  decodePng, findBall, framesTool, isBall, launch, mainSource, pageClock, readPpm, runToFrame,
  runToTick, serve, shrink, waitFor, webDir,
} from './browser.mjs';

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
const windowTitle = fs.readFileSync(mainSource, 'utf8').match(/glutCreateWindow\("([^"]*)"\)/)[1];

// The messages that are part of a healthy run: emscripten announces its GL emulation;
// Chromium reports its own driver's performance notes.
const expectedMessage = (m) =>
  /^WARNING: using emscripten GL (immediate mode )?emulation/.test(m.text) ||
  (/^warn(ing)?$/.test(m.type) && /GL Driver Message .*Performance/.test(m.text));

async function desktopFrames() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'bouncing-ball-frames-'));
  const frames = new Map();
  try {
    await promisify(execFile)(framesTool, [dir, '1', String(ticks.at(-1)), '25'], { timeout: 300e3 });
    for (const tick of ticks)
      frames.set(tick, readPpm(path.join(dir, `tick-${String(tick).padStart(4, '0')}.ppm`)));
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
  return frames;
}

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

// Pixels on an edge of the desktop's frame: where a neighbour differs by more than the
// colour tolerance. A frame drawn at twice the resolution and shrunk blends them.
function edges(image) {
  const edge = new Uint8Array(image.width * image.height);
  for (let y = 0; y < image.height; ++y)
    for (let x = 0; x < image.width; ++x)
      for (const [dx, dy] of [[1, 0], [0, 1]]) {
        const [u, v] = [x + dx, y + dy];
        if (u >= image.width || v >= image.height) continue;
        const [i, j] = [y * image.width + x, v * image.width + u];
        for (let c = 0; c < 3; ++c)
          if (Math.abs(image.rgb[i * 3 + c] - image.rgb[j * 3 + c]) > colourTolerance) edge[i] = edge[j] = 1;
      }
  return edge;
}

function stillSceneDifference(a, b, skip = null) {
  const near = nearBall(a, b);
  let [counted, different, largest] = [0, 0, 0];
  for (let i = 0; i < a.width * a.height; ++i) {
    if (near[i] || skip?.[i]) continue;
    ++counted;
    let d = 0;
    for (let c = 0; c < 3; ++c) d = Math.max(d, Math.abs(a.rgb[i * 3 + c] - b.rgb[i * 3 + c]));
    largest = Math.max(largest, d);
    if (d > colourTolerance) ++different;
  }
  return { share: different / counted, largest };
}

// Asserts that the browser's frame w shows what the desktop's frame d does.
function assertSameScene(w, d, { tick, skipEdges = false, log = () => {} }) {
  assert.deepEqual([w.width, w.height], [d.width, d.height]);
  const still = stillSceneDifference(w, d, skipEdges ? edges(d) : null);
  assert.ok(still.share <= differentShare,
            `tick ${tick}: ${(still.share * 100).toFixed(2)} % of the still scene's pixels differ`);
  const [wb, db] = [findBall(w), findBall(d)];
  // The ball starts above the top of the window.
  if (db.count === 0) {
    assert.equal(wb.count, 0, `tick ${tick}: the desktop frame shows no ball, the browser does`);
    return;
  }
  const off = Math.hypot(wb.x - db.x, wb.y - db.y);
  log(`tick ${tick}: ball (${wb.x.toFixed(2)}, ${wb.y.toFixed(2)}) against ` +
      `(${db.x.toFixed(2)}, ${db.y.toFixed(2)}), ${off.toFixed(2)} px apart, ` +
      `${wb.count} against ${db.count} pixels; still scene ` +
      `${(still.share * 100).toFixed(3)} % differ, at most by ${still.largest}`);
  assert.ok(off <= ballTolerance, `tick ${tick}: the ball is ${off.toFixed(2)} px from the desktop's`);
}

export function browserSuite(engine) {
  const shots = process.env.SHOTS ? path.resolve(process.env.SHOTS) : null;
  let desktop, server, browser;
  const opened = [];

  // A page with the test's clock, its console and its uncaught errors recorded.
  async function openPage(target, { viewport = { width: 800, height: 700 }, scale = 1, touch = false, inBrowser = browser } = {}) {
    const page = await inBrowser.newPage();
    opened.push(page);
    const record = { page, messages: [], errors: [] };
    page.on('console', (m) => record.messages.push({ type: m.type(), text: m.text() }));
    page.on('pageerror', (e) => record.errors.push(e.message));
    await page.setViewport({ ...viewport, deviceScaleFactor: scale, hasTouch: touch, isMobile: touch });
    if (target !== null) {
      await page.evaluateOnNewDocument(pageClock);
      await page.goto(target);
    }
    return record;
  }

  // Console messages reach the test a little after they are logged, in order: one of the
  // test's own, logged last and awaited, brings in all before it.
  async function settle(record) {
    const mark = `test: end of messages ${Math.random()}`;
    await record.page.evaluate((text) => console.log(text), mark);
    const deadline = Date.now() + 30e3;
    while (!record.messages.some((m) => m.text === mark)) {
      if (Date.now() > deadline) throw new Error('the page\'s console messages never arrived');
      await new Promise((resolve) => setTimeout(resolve, 20));
    }
    record.messages.splice(record.messages.findIndex((m) => m.text === mark), 1);
    return record.messages;
  }

  const state = (page) => page.$eval('#stage', (stage) => stage.dataset.state);
  const running = (page) =>
    waitFor(page, () => document.getElementById('stage')?.dataset.state === 'running' && window.Module?.calledRun,
            null, { what: 'the program to run' });

  // The canvas as the page shows it, in device pixels.
  async function canvasImage(page) {
    return decodePng(Buffer.from(await (await page.$('canvas')).screenshot()));
  }

  async function shot(page, name, options = {}) {
    if (!shots) return;
    fs.mkdirSync(shots, { recursive: true });
    await page.screenshot({ path: path.join(shots, `${engine}-${name}.png`), fullPage: true, ...options });
  }

  // The message standing where the canvas was: its title, shown, over a hidden canvas.
  const shownMessage = (page) => page.evaluate(() => {
    const stage = document.getElementById('stage');
    const message = [...stage.querySelectorAll('.message')].find((m) => getComputedStyle(m).display !== 'none');
    if (!message) return null;
    const [a, b] = [message.getBoundingClientRect(), stage.getBoundingClientRect()];
    return {
      title: message.querySelector('.message-title').textContent,
      text: message.textContent.replace(/\s+/g, ' ').trim(),
      covers: a.left <= b.left && a.top <= b.top && a.right >= b.right && a.bottom >= b.bottom,
      canvasShown: getComputedStyle(document.getElementById('canvas')).visibility === 'visible',
    };
  });

  before(async () => {
    [desktop, server, browser] = await Promise.all([desktopFrames(), serve(), launch(engine)]);
  }, { timeout: 600e3 });

  after(async () => {
    for (const page of opened) await page.close().catch(() => {});
    await browser?.close();
    server?.close();
  });

  describe(`${engine}: the page`, () => {
    let record;
    const web = new Map();
    before(async () => {
      record = await openPage(server.url);
      await running(record.page);
      for (const tick of ticks) {
        await runToFrame(record.page, tick);
        web.set(tick, await canvasImage(record.page));
      }
      await settle(record);
    }, { timeout: 300e3 });

    test('loads without errors, exceptions or warnings', () => {
      assert.deepEqual(record.errors, []);
      assert.deepEqual(record.messages.filter((m) => !expectedMessage(m)), []);
    });

    test('says what it is, with the window\'s title above a 400 x 400 canvas', async () => {
      const page = record.page;
      const [title, heading, caption, description] = await page.evaluate(() => [
        document.title, document.querySelector('h1').textContent,
        document.getElementById('window-title').textContent,
        document.querySelector('meta[name="description"]')?.content,
      ]);
      assert.equal(caption, windowTitle);
      for (const text of [title, heading]) {
        assert.notEqual(text, windowTitle);
        assert.match(text, /ball/i);
      }
      assert.match(title, /browser/i);
      assert.ok(description?.length > 40, 'a description');
      const canvas = await page.$eval('canvas', (c) => ({
        size: [c.width, c.height], box: [c.getBoundingClientRect().width, c.getBoundingClientRect().height],
        role: c.getAttribute('role'), label: c.getAttribute('aria-label'),
        described: document.getElementById(c.getAttribute('aria-describedby'))?.textContent,
        captionAbove: document.getElementById('window-title').getBoundingClientRect().bottom <= c.getBoundingClientRect().top,
      }));
      assert.deepEqual(canvas.size, [400, 400]);
      assert.deepEqual(canvas.box, [400, 400]);
      assert.equal(canvas.role, 'img');
      assert.match(canvas.label, /ball/);
      assert.match(canvas.described, /main\.cpp/);
      assert.ok(canvas.captionAbove, 'the window\'s title is above the canvas');
      assert.equal(await page.$eval('#replay', (b) => !b.hidden && b.textContent), 'Replay');
      await shot(page, 'page');
      if (shots) await (await page.$('canvas')).screenshot({ path: path.join(shots, `${engine}-dpr-1-canvas.png`) });
    });

    test('links to the main.cpp beside it, the desktop\'s own', async () => {
      const href = await record.page.$eval('a[href="main.cpp"]', (a) => a.href);
      const text = await record.page.evaluate((url) => fetch(url).then((r) => r.text()), href);
      assert.equal(text, fs.readFileSync(mainSource, 'utf8'));
    });

    for (const tick of ticks)
      test(`the frame after tick ${tick} matches the desktop program's`, (t) =>
        assertSameScene(web.get(tick), desktop.get(tick), { tick, log: (text) => t.diagnostic(text) }));

    // From its first appearance until it settles on the floor, about 6.5 s in; after that it
    // creeps by less than a pixel in 0.4 s.
    test('the ball moves from one checked frame to the next', () => {
      const flight = ticks.filter((tick) => tick >= 26 && tick <= 401);
      for (let i = 1; i < flight.length; ++i) {
        const [a, b] = [findBall(web.get(flight[i - 1])), findBall(web.get(flight[i]))];
        assert.ok(Math.hypot(b.x - a.x, b.y - a.y) > 1, `from tick ${flight[i - 1]} to ${flight[i]}`);
      }
    });

    test('Replay starts the scene again from its first tick', async () => {
      const page = record.page;
      // In the page, through the program's own cleanUp and initPhysics (web/teach/).
      await page.click('#replay');
      await running(page);
      for (const tick of [1, 101]) {
        await runToTick(page, tick);
        assertSameScene(await canvasImage(page), desktop.get(tick), { tick });
      }
    });
  });

  describe(`${engine}: a message in place of the canvas for every failure`, () => {
    // name, state the page shows, title it shows, what the rest must say, how to get there.
    const cases = [
      { name: 'loading', state: 'loading', title: /^Loading/, text: /\d+ kB of \d+ kB/, fault: 'held' },
      { name: 'download-missing', state: 'download-failed', title: /did not download/, text: /404/, fault: 'missing' },
      { name: 'download-cut', state: 'download-failed', title: /did not download/, text: /index\.js failed/, fault: 'cut' },
      { name: 'start-up-error', state: 'error', title: /stopped/, text: /CompileError|magic/i, fault: 'corrupt' },
      { name: 'no-webgl', state: 'no-webgl', title: /WebGL/, text: /hardware acceleration/, launch: { webgl: false } },
      { name: 'no-javascript', state: null, title: /needs JavaScript/, text: /Turn JavaScript on/, launch: { javascript: false } },
      { name: 'from-disk', state: 'from-disk', title: /from disk/, text: /python3 -m http\.server/, disk: 'without-script' },
      { name: 'context-lost', state: 'context-lost', title: /graphics were reset/, text: /Reload/, lose: true },
    ];
    for (const c of cases) {
      test(c.name, async () => {
        const faulty = c.fault ? await serve({ fault: c.fault }) : null;
        const own = c.launch ? await launch(engine, c.launch) : null;
        let dir;
        try {
          let target = (faulty ?? server).url;
          if (c.disk) {
            // The page alone, its script not beside it, as a browser that refuses file://
            // scripts leaves it.
            dir = fs.mkdtempSync(path.join(os.tmpdir(), 'bouncing-ball-page-'));
            fs.copyFileSync(path.join(webDir, 'index.html'), path.join(dir, 'index.html'));
            target = pathToFileURL(path.join(dir, 'index.html')).href;
          }
          const record = await openPage(target, { inBrowser: own ?? browser });
          const page = record.page;
          if (c.lose) {
            await running(page);
            await runToFrame(page, 101);
            await page.evaluate(() => {
              window.lossExtension = window.Module.ctx.getExtension('WEBGL_lose_context');
              window.lossExtension.loseContext();
            });
          }
          // Without JavaScript nothing on the page changes once it has loaded.
          if (c.state !== null) {
            await waitFor(page, () => {
              const stage = document.getElementById('stage');
              return stage && stage.dataset.state !== 'starting' && (stage.dataset.state !== 'loading' ||
                document.getElementById('progress').value > 0);
            }, null, { what: 'a message', timeout: 30e3 });
            assert.equal(await state(page), c.state);
          }
          const message = await shownMessage(page);
          assert.ok(message, 'a message is shown');
          assert.match(message.title, c.title);
          assert.match(message.text, c.text);
          assert.ok(message.covers, 'the message covers the canvas\'s place');
          await shot(page, c.name);
          if (c.state === 'loading') {
            const [value, max] = await page.$eval('#progress', (p) => [p.value, p.max]);
            assert.ok(value > 0 && value < max, `progress ${value} of ${max}`);
            assert.equal(message.canvasShown, false);
            faulty.release();
            await running(page);
            assert.equal(await shownMessage(page), null, 'the message goes once the program runs');
          } else if (c.state !== null) {
            assert.equal(message.canvasShown, false, 'the canvas is hidden');
          }
          if (c.lose) {
            // Given the context back, the stopped program leaves it alone: no ticks, no frames,
            // none of the warnings of a program drawing with what the lost context held.
            await page.evaluate(() => new Promise((resolve) => {
              window.Module.canvas.addEventListener('webglcontextrestored', resolve, { once: true });
              window.lossExtension.restoreContext();
            }));
            await runToFrame(page, 201);
            assert.equal(await state(page), 'context-lost');
            // Chromium says so when a page loses its context on purpose.
            const lossNote = (m) => /CONTEXT_LOST_WEBGL: loseContext/.test(m.text);
            assert.deepEqual((await settle(record)).filter((m) => !expectedMessage(m) && !lossNote(m)), []);
            // The button brings the scene back.
            await page.click('#reload');
            await waitFor(page, () => window.testClock?.now === 0 && window.Module?.calledRun, null, { what: 'the page to start again' });
            await running(page);
            await runToFrame(page, 101);
            assertSameScene(await canvasImage(page), desktop.get(101), { tick: 101 });
          }
          // Firefox ESR 153's WebDriver BiDi log reports a rejected promise as uncaught even
          // when the page's unhandledrejection listener has taken it and called
          // preventDefault, as the page does with emscripten's abort at start-up.
          const reported = (error) => engine === 'firefox' && c.state === 'error' &&
            error.includes(message.text.replace(/^The program stopped /, '').replace(/\. Reload.*$/, ''));
          assert.deepEqual(record.errors.filter((error) => !reported(error)), [], 'no uncaught errors');
        } finally {
          await own?.close();
          faulty?.close();
          if (dir) fs.rmSync(dir, { recursive: true, force: true });
        }
      });
    }
  });

  describe(`${engine}: opened from disk`, () => {
    test('runs, and draws the frames the desktop does', async () => {
      const record = await openPage(pathToFileURL(path.join(webDir, 'index.html')).href);
      await running(record.page);
      for (const tick of [1, 101]) {
        await runToFrame(record.page, tick);
        assertSameScene(await canvasImage(record.page), desktop.get(tick), { tick });
      }
      assert.deepEqual(record.errors, []);
      assert.deepEqual((await settle(record)).filter((m) => !expectedMessage(m)), []);
    });
  });

  describe(`${engine}: every screen`, () => {
    // A phone's CSS width and pixel ratio; the page must fit it whole.
    for (const [width, height, scale] of [[390, 844, 3], [320, 568, 2]]) {
      test(`${width} CSS px wide at ${scale}x: no sideways scrolling, the whole canvas shown, drawn at full resolution`, async () => {
        const record = await openPage(server.url, { viewport: { width, height }, scale });
        await running(record.page);
        await runToFrame(record.page, 201);
        const fit = await record.page.evaluate(() => {
          const box = document.getElementById('canvas').getBoundingClientRect();
          const canvas = document.getElementById('canvas');
          return {
            overflow: document.documentElement.scrollWidth - document.documentElement.clientWidth,
            box: [box.left, box.right, box.width, box.height], inner: innerWidth,
            backing: [canvas.width, canvas.height], ratio: devicePixelRatio,
            viewport: [...window.Module.ctx.getParameter(window.Module.ctx.VIEWPORT)],
          };
        });
        assert.equal(fit.overflow, 0, 'no horizontal overflow');
        assert.equal(fit.ratio, scale);
        const [left, right, w, h] = fit.box;
        assert.ok(left >= 0 && right <= fit.inner, `the canvas spans ${left} to ${right} of ${fit.inner}`);
        assert.equal(w, h, 'square');
        assert.ok(w >= width - 40, `as wide as the screen allows (${w} px)`);
        assert.deepEqual(fit.backing, [Math.round(w * scale), Math.round(h * scale)]);
        assert.deepEqual(fit.viewport, [0, 0, ...fit.backing], 'the program\'s viewport covers the canvas');
        const image = await canvasImage(record.page);
        assert.ok(findBall(image).count > 0, 'the ball is drawn');
        await shot(record.page, `phone-${width}`);
        assert.deepEqual(record.errors, []);
      });
    }

    test('at 2x the canvas has 800 x 800 pixels, and shrunk they match the desktop\'s frames', async (t) => {
      const record = await openPage(server.url, { scale: 2 });
      await running(record.page);
      assert.deepEqual(await record.page.$eval('canvas', (c) => [c.width, c.height]), [800, 800]);
      for (const tick of [1, 101, 201, 401]) {
        await runToFrame(record.page, tick);
        const image = await canvasImage(record.page);
        assert.deepEqual([image.width, image.height], [800, 800]);
        // A blend of four pixels at every edge, where the desktop's has one or the other.
        assertSameScene(shrink(image, 2), desktop.get(tick), { tick, skipEdges: true, log: (text) => t.diagnostic(text) });
        if (tick === 101 && shots) {
          await shot(record.page, 'dpr-2');
          await (await record.page.$('canvas')).screenshot({ path: path.join(shots, `${engine}-dpr-2-canvas.png`) });
        }
      }
      assert.deepEqual((await settle(record)).filter((m) => !expectedMessage(m)), []);
    });

    // Chromium emulates a touch screen; Firefox ESR on a desktop without one gives the page
    // no touch events (so the toolkit sets up no touch listeners), and its WebDriver BiDi
    // driver cannot emulate one.
    test('touches on the canvas pass without warnings', { skip: engine === 'firefox' && 'no touch screen to emulate' }, async () => {
      const record = await openPage(server.url, { viewport: { width: 390, height: 844 }, scale: 3, touch: true });
      await running(record.page);
      const hasTouch = await record.page.evaluate(() => 'ontouchstart' in document.documentElement);
      assert.ok(hasTouch, 'the page sees a touch screen, so the toolkit listens for touches');
      const box = await (await record.page.$('canvas')).boundingBox();
      await record.page.touchscreen.tap(box.x + box.width / 2, box.y + box.height / 2);
      await record.page.touchscreen.touchStart(box.x + 50, box.y + 50);
      await record.page.touchscreen.touchMove(box.x + 80, box.y + 120);
      await record.page.touchscreen.touchEnd();
      await runToFrame(record.page, 51);
      assert.deepEqual(record.errors, []);
      assert.deepEqual((await settle(record)).filter((m) => !expectedMessage(m)), []);
    });
  });

  describe(`${engine}: the positional light's rewrite of emscripten's shaders`, () => {
    const rewrite = fs.readFileSync(new URL('../../web/positional_light.js', import.meta.url), 'utf8');
    const lit = 'uniform vec4 u_lightPosition0; attribute vec4 a_position; varying vec3 d;\n' +
                'void main() { vec4 ecPosition = a_position; d = normalize(u_lightPosition0).xyz; gl_Position = ecPosition; }';
    // shader type, source, what must be compiled, whether the console must hear of it
    const cases = [
      { name: 'a lit vertex shader is rewritten', type: 'VERTEX_SHADER', source: lit,
        compiled: /normalize\(u_lightPosition0\.xyz - u_lightPosition0\.w \* ecPosition\.xyz\)/, error: false },
      { name: 'a lit vertex shader without the expression is reported', type: 'VERTEX_SHADER',
        source: lit.replace('normalize(u_lightPosition0).xyz', 'normalize(u_lightPosition0.xyz)'),
        compiled: /normalize\(u_lightPosition0\.xyz\)/, error: true },
      { name: 'an unlit vertex shader passes unchanged', type: 'VERTEX_SHADER',
        source: 'attribute vec4 a_position; void main() { gl_Position = a_position; }', compiled: /^attribute/, error: false },
      { name: 'a fragment shader passes unchanged', type: 'FRAGMENT_SHADER',
        source: 'precision mediump float; uniform vec4 u_light; void main() { gl_FragColor = u_light; }',
        compiled: /^precision/, error: false },
    ];
    for (const c of cases) {
      test(c.name, async () => {
        const record = await openPage(null);
        await record.page.goto('about:blank');
        const compiled = await record.page.evaluate((script, type, source) => {
          (0, eval)(script);
          const gl = document.createElement('canvas').getContext('webgl');
          const shader = gl.createShader(gl[type]);
          gl.shaderSource(shader, source);
          return gl.getShaderSource(shader);
        }, rewrite, c.type, c.source);
        assert.match(compiled, c.compiled);
        const errors = (await settle(record)).filter((m) => m.type === 'error');
        if (c.error) {
          assert.equal(errors.length, 1);
          assert.match(errors[0].text, /^positional_light\.js: a lit vertex shader has no "normalize\(u_lightPositionN\)\.xyz"/);
        } else {
          assert.deepEqual(errors, []);
        }
      });
    }
  });
}
