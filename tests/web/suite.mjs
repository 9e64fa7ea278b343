// SPDX-License-Identifier: MIT
// The browser build in one engine against the desktop program: the page loads cleanly and says
// what it is; with the page's clock driven by the test, the frame after a given tick matches
// the one the desktop program draws after the same tick, at one and at two device pixels per
// CSS pixel; every way the page can fail shows its own message in place of the canvas, which a
// screen reader hears at once, and its progress politely; it opens from disk, is laid out at a
// phone's own width, fits every screen held either way, takes touches quietly and replays from
// the start; after it has started it follows resizes, turns and zooms, and it runs under a
// strict Content-Security-Policy, beside other scripts' errors, with WebGL 1 alone and in a
// dark scheme. chromium.test.mjs and firefox.test.mjs run it, one engine each (webkit.test.mjs
// runs its core in WebKit).
//
// Needs the page in build-web/page/ (scripts/build-web) and the desktop's frames tool (the
// browser preset builds it in build-browser/tools/frames; ctest passes both); WEB_DIR, FRAMES,
// CHROMIUM, FIREFOX, XVFB, WEBKIT_DRIVER and WEBKIT_BROWSER point elsewhere. From tests/web, by
// hand: npm ci, then FRAMES=../../build-browser/tools/frames npm test. With SHOTS=DIRECTORY it
// saves a screenshot of each message and of each screen there, as ENGINE-NAME.png.
import { after, beforeEach, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import { promisify } from 'node:util';
import {
  decodePng, findBall, frameTime, framesTool, isBall, launch, mainSource, pageClock, readPpm, runToFrame,
  runToTick, serve, shrink, strictPolicy, waitFor, webDir,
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

// The only messages of a healthy run: Chromium's own notes on its driver's performance. (The
// toolkit's notes on its GL emulation are for the program's developer: the page keeps them
// off the console.)
const expectedMessage = (m) =>
  /^warn(ing)?$/.test(m.type) && /GL Driver Message .*Performance/.test(m.text);

// The desktop program's frames after each of the ticks, every 25th from the first.
export async function desktopFrames(wanted = ticks) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'bouncing-ball-frames-'));
  const frames = new Map();
  try {
    await promisify(execFile)(framesTool, [dir, '1', String(wanted.at(-1)), '25'], { timeout: 300e3 });
    for (const tick of wanted)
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
export function assertSameScene(w, d, { tick, skipEdges = false, log = () => {} }) {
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
  // What a Content-Security-Policy refused, recorded before any of the page's scripts run.
  const recordRefusals = () => {
    window.refused = [];
    document.addEventListener('securitypolicyviolation', (e) => window.refused.push(`${e.violatedDirective} ${e.blockedURI}`));
  };

  // A page with the test's clock, its console and its uncaught errors recorded (and
  // beforeLoad run before its scripts; dark: a dark colour scheme asked for; mobile: laid out
  // as a phone lays a page out, from its viewport declaration, which only Chromium's driver
  // can ask for: Firefox's and WebKit's have no such emulation).
  async function openPage(target, { viewport = { width: 800, height: 700 }, scale = 1, touch = false, inBrowser = browser,
                                    beforeLoad = null, dark = false, mobile = touch } = {}) {
    const page = await inBrowser.newPage();
    opened.push(page);
    const record = { page, messages: [], errors: [] };
    page.on('console', (m) => record.messages.push({ type: m.type(), text: m.text() }));
    page.on('pageerror', (e) => record.errors.push(e.message));
    await page.setViewport({ ...viewport, deviceScaleFactor: scale, hasTouch: touch, isMobile: mobile });
    if (dark) await page.emulateMediaFeatures([{ name: 'prefers-color-scheme', value: 'dark' }]);
    if (target !== null) {
      await page.evaluateOnNewDocument(pageClock);
      await page.evaluateOnNewDocument(recordRefusals);
      if (beforeLoad) await page.evaluateOnNewDocument(beforeLoad);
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
    const detail = message.querySelector('.message-detail');
    return {
      title: message.querySelector('.message-title').textContent,
      text: message.textContent.replace(/\s+/g, ' ').trim(),
      // The page's own words: all but what the browser said.
      words: [...message.children].filter((e) => e !== detail).map((e) => e.textContent).join(' ').replace(/\s+/g, ' ').trim(),
      detail: detail && !detail.hidden ? detail.textContent : '',
      covers: a.left <= b.left && a.top <= b.top && a.right >= b.right && a.bottom >= b.bottom,
      canvasShown: getComputedStyle(document.getElementById('canvas')).visibility === 'visible',
    };
  });

  // The message as a screen reader meets it: the role the browser's accessibility tree gives
  // it, and how it is spoken, polite (after what is being read) or assertive (at once). Chromium's
  // tree says the latter itself; puppeteer reads Firefox's tree only for roles, so there it is
  // what the role implies, unless the page says otherwise.
  const implied = { status: 'polite', alert: 'assertive' };
  async function heardAs(page) {
    let role = null;
    for (const candidate of Object.keys(implied))
      for (const found of await page.$$(`::-p-aria([role="${candidate}"])`))
        if (await found.evaluate((e) => e.id === 'message')) role = candidate;
    const message = await page.$('#message');
    let live = await message.evaluate((e) => e.getAttribute('aria-live')) ?? implied[role] ?? null;
    if (engine === 'chromium') {
      const client = await page.createCDPSession();
      const { root } = await client.send('DOM.getDocument', { depth: 0 });
      const { nodeId } = await client.send('DOM.querySelector', { nodeId: root.nodeId, selector: '#message' });
      const { nodes } = await client.send('Accessibility.getPartialAXTree', { nodeId, fetchRelatives: false });
      await client.detach();
      live = nodes[0].properties?.find((p) => p.name === 'live')?.value.value ?? null;
    }
    return { role, live };
  }

  // Made when the first of these tests runs (each group's beforeEach), not before the file's
  // first test: a run narrowed to other tests (BROWSER_TESTS) then starts no browser for them.
  // Each is kept as soon as it is there, so that when another fails (a browser that cannot
  // start) the after hook still closes the server and the process ends.
  let ready;
  const setUp = () => (ready ??= (async () => {
    await Promise.all([
      desktopFrames().then((frames) => { desktop = frames; }),
      serve().then((s) => { server = s; }),
      launch(engine).then((b) => { browser = b; }),
    ]);
    // A page that never runs (a file missing from the build) fails every test at once here,
    // rather than each after its own wait; one that asks for a file the build lacks, as
    // soon as the server has answered it.
    const probe = await openPage(server.url);
    await Promise.race([running(probe.page), server.lacking.then((name) => {
      throw new Error(`the page asked for ${name}, which is not in ${webDir}`);
    })]);
    await probe.page.close();
  })());
  const setUpOptions = { timeout: 600e3 };

  after(async () => {
    for (const page of opened) await page.close().catch(() => {});
    await browser?.close();
    server?.close();
  });

  describe(`${engine}: the page`, () => {
    beforeEach(setUp, setUpOptions);
    // One page for these tests, opened by the first that runs, and each frame drawn when a
    // test first needs it: the frames take seconds, which a run narrowed to one of these
    // tests would otherwise spend on frames it never checks. The tests ask for the frames in
    // the order of their ticks, as the page's clock only moves on.
    let record, opening, drawnTo = 0;
    const web = new Map();
    const thePage = () => (opening ??= openPage(server.url).then(async (r) => {
      await running(r.page);
      record = r;
    }));
    async function frameAfter(tick) {
      if (!web.has(tick)) {
        await thePage();
        if (tick < drawnTo) throw new Error(`the frame after tick ${tick} asked for after tick ${drawnTo}'s`);
        drawnTo = tick;
        await runToFrame(record.page, tick);
        web.set(tick, await canvasImage(record.page));
      }
      return web.get(tick);
    }

    test('loads without errors, exceptions or warnings, and its script is downloaded once', async () => {
      // While it draws every frame the tests below check.
      for (const tick of ticks) await frameAfter(tick);
      await settle(record);
      assert.deepEqual(record.errors, []);
      assert.deepEqual(record.messages.filter((m) => !expectedMessage(m)), []);
      // The WebAssembly read by the page for its progress and its length, and handed over.
      assert.deepEqual([server.requests['index.js'], server.requests['index.wasm']], [1, 1]);
    });

    test('says what it is, with the window\'s title above a 400 x 400 canvas', async () => {
      await thePage();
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
        describedBy: c.getAttribute('aria-describedby'),
        captionAbove: document.getElementById('window-title').getBoundingClientRect().bottom <= c.getBoundingClientRect().top,
        inMain: document.querySelectorAll('main').length === 1 && Boolean(c.closest('main')?.querySelector('h1')),
      }));
      assert.deepEqual(canvas.size, [400, 400]);
      assert.deepEqual(canvas.box, [400, 400]);
      assert.equal(canvas.role, 'img');
      // Described once, by its label, not again by the paragraph below it.
      assert.match(canvas.label, /ball/);
      assert.doesNotMatch(canvas.label, /rest/, 'the ball never comes to rest');
      assert.equal(canvas.describedBy, null);
      assert.ok(canvas.inMain, 'the heading and the canvas are in the page\'s one main landmark');
      assert.ok(canvas.captionAbove, 'the window\'s title is above the canvas');
      // The ball settles on the floor after about 6.5 s and creeps on; it never sleeps.
      const about = await page.$eval('#about', (p) => p.textContent.replace(/\s+/g, ' '));
      assert.match(about, /six and a half seconds/);
      assert.doesNotMatch(about, /comes to rest|seven seconds/);
      assert.equal(await page.$eval('#replay', (b) => !b.hidden && b.textContent), 'Replay');
      await shot(page, 'page');
      if (shots) await (await page.$('canvas')).screenshot({ path: path.join(shots, `${engine}-dpr-1-canvas.png`) });
    });

    test('links to the main.cpp beside it, the desktop\'s own', async () => {
      await thePage();
      const href = await record.page.$eval('a[href="main.cpp"]', (a) => a.href);
      const text = await record.page.evaluate((url) => fetch(url).then((r) => r.text()), href);
      assert.equal(text, fs.readFileSync(mainSource, 'utf8'));
    });

    for (const tick of ticks)
      test(`the frame after tick ${tick} matches the desktop program's`, async (t) =>
        assertSameScene(await frameAfter(tick), desktop.get(tick), { tick, log: (text) => t.diagnostic(text) }));

    // From its first appearance until it settles on the floor, about 6.5 s in; after that it
    // creeps by less than a pixel in 0.4 s.
    test('the ball moves from one checked frame to the next', async () => {
      const flight = ticks.filter((tick) => tick >= 26 && tick <= 401);
      for (const tick of flight) await frameAfter(tick);
      for (let i = 1; i < flight.length; ++i) {
        const [a, b] = [findBall(web.get(flight[i - 1])), findBall(web.get(flight[i]))];
        assert.ok(Math.hypot(b.x - a.x, b.y - a.y) > 1, `from tick ${flight[i - 1]} to ${flight[i]}`);
      }
    });

    test('Replay starts the scene again from its first tick', async () => {
      await thePage();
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
    beforeEach(setUp, setUpOptions);
    // The program's script as a browser hands over a body that ended short without an error:
    // half of it, with the whole one's length announced.
    const shortBody = () => {
      const fetch = window.fetch;
      window.fetch = async (resource, ...rest) => {
        const response = await fetch(resource, ...rest);
        if (!String(resource).endsWith('/index.wasm')) return response;
        const bytes = new Uint8Array(await response.arrayBuffer());
        return new Response(bytes.subarray(0, bytes.length >> 1), {
          status: 200, headers: { 'content-length': String(bytes.length), 'content-type': 'application/wasm' },
        });
      };
    };
    // The WebAssembly asked for only once the deferred scripts have run: page.js asks for it as
    // it is parsed, so the server's answer may come before or after them, and each order must end
    // the same.
    const afterTheScripts = () => {
      const fetch = window.fetch;
      const ran = new Promise((resolve) => document.addEventListener('DOMContentLoaded', resolve, { once: true }));
      window.fetch = async (resource, ...rest) => {
        if (String(resource).endsWith('/index.wasm')) await ran;
        return fetch(resource, ...rest);
      };
    };
    // name, state the page shows, title it shows, what the rest must say, how to get there.
    const cases = [
      { name: 'loading', state: 'loading', title: /^Loading/, text: /\d+ kB of \d+ kB/, fault: 'held' },
      // A host that compresses: the length it announces is the compressed one, so the bar
      // shows activity, not a share that is full from the first chunk.
      { name: 'loading-compressed', state: 'loading', title: /^Loading/, text: /\d+ kB so far/, fault: 'gzip' },
      // A file the server lacks is the site's to mend, not the visitor's connection.
      { name: 'download-missing', state: 'download-failed', title: /^The program is missing on the server$/,
        text: /index\.wasm, is missing on the server \(the server answered 404 Not Found\)/, not: /connection/i, fault: 'missing' },
      { name: 'download-missing-after-the-scripts', state: 'download-failed', title: /^The program is missing on the server$/,
        text: /index\.wasm, is missing on the server/, fault: 'missing', beforeLoad: afterTheScripts },
      { name: 'download-cut', state: 'download-failed', title: /did not download/,
        text: /index\.wasm, did not arrive: the connection broke off\. Check the connection/, fault: 'cut' },
      // Closed cleanly short of its length: Firefox would run the half it has.
      // Closed cleanly short of its length: both engines here notice it themselves.
      { name: 'download-truncated', state: 'download-failed', title: /did not download/, text: /did not arrive/, fault: 'truncated' },
      // A browser that ends the body without an error where it is short (as Firefox has done
      // and would then run the half it has): the page compares the length itself.
      { name: 'download-short', state: 'download-failed', title: /did not download/,
        text: /closed after \d+ kB of \d+ kB/, beforeLoad: shortBody },
      // Compressed, the page cannot know the length it should get; Firefox then passes the
      // half it has on, and the page finds it damaged when it starts.
      { name: 'download-compressed-truncated', state: engine === 'firefox' ? 'damaged' : 'download-failed',
        title: engine === 'firefox' ? /arrived damaged/ : /did not download/, text: /reload the page/i, fault: 'gzip-truncated' },
      // The browser's own words ("expected magic word 00 61 73 6d") only below the message.
      { name: 'damaged', state: 'damaged', title: /arrived damaged/, text: /Reload the page/, detail: /CompileError|magic/i, fault: 'corrupt' },
      { name: 'no-webgl', state: 'no-webgl', title: /WebGL/, text: /hardware acceleration/, launch: { webgl: false } },
      { name: 'no-javascript', state: null, title: /needs JavaScript/, text: /Turn JavaScript on/, launch: { javascript: false } },
      { name: 'from-disk', state: 'from-disk', title: /from disk/, text: /python3 -m http\.server/, disk: 'without-script' },
      { name: 'context-lost', state: 'context-lost', title: /graphics were reset/, text: /Reload/, lose: true },
      // A WebGL call that throws while the program draws, as a browser's own bug may make one.
      { name: 'stopped', state: 'error', title: /^The program stopped$/, text: /Reload the page/,
        detail: /the graphics call failed/, stop: true },
    ];
    for (const c of cases) {
      test(c.name, async () => {
        const faulty = c.fault ? await serve({ fault: c.fault }) : null;
        const own = c.launch ? await launch(engine, c.launch) : null;
        let dir;
        try {
          let target = (faulty ?? server).url;
          if (c.disk) {
            // The page without the program's script beside it, as a browser that refuses
            // file:// scripts leaves it.
            dir = fs.mkdtempSync(path.join(os.tmpdir(), 'bouncing-ball-page-'));
            for (const name of fs.readdirSync(webDir).filter((name) => name !== 'index.js'))
              fs.copyFileSync(path.join(webDir, name), path.join(dir, name));
            target = pathToFileURL(path.join(dir, 'index.html')).href;
          }
          const record = await openPage(target, { inBrowser: own ?? browser, beforeLoad: c.beforeLoad });
          const page = record.page;
          if (c.stop) {
            await running(page);
            await runToFrame(page, 51);
            // Moved on from a timer of the page's rather than from the test's evaluation, which
            // would take the error itself: the page meets it uncaught, as it would a real one.
            await page.evaluate((t) => {
              window.Module.ctx.clear = () => { throw new Error('the graphics call failed'); };
              const id = setInterval(() => {
                clearInterval(id);
                window.testClock.runTo(t);
              }, 0);
            }, frameTime(101));
            await waitFor(page, () => document.getElementById('stage').dataset.state !== 'running', null, { what: 'the program to stop' });
          }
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
                /kB/.test(document.getElementById('message-text').textContent));
            }, null, { what: 'a message', timeout: 30e3 });
            assert.equal(await state(page), c.state);
          }
          const message = await shownMessage(page);
          assert.ok(message, 'a message is shown');
          assert.match(message.title, c.title);
          assert.match(message.text, c.text);
          if (c.not) assert.doesNotMatch(message.text, c.not);
          assert.ok(message.covers, 'the message covers the canvas\'s place');
          // Failed, the page's controls and numbers, which would answer nothing, are gone (while
          // it loads they wait, in their places, for the program).
          if (c.state !== null && c.state !== 'loading') {
            const left = await page.evaluate(() => [...document.querySelectorAll('#teach button, #teach input, #teach select, #teach summary, #teach-numbers')]
              .filter((e) => e.getClientRects().length > 0 && getComputedStyle(e).visibility === 'visible').map((e) => e.id || e.tagName));
            assert.deepEqual(left, [], 'no control or number is left on the page');
          }
          // What the browser itself said is kept apart, below the page's own words.
          if (c.detail) assert.match(message.detail, c.detail);
          for (const words of [message.title, message.words])
            assert.doesNotMatch(words, /magic word|CompileError|TypeError|NetworkError|Failed to fetch|enterprise policy|commandline/);
          // Progress is news for when the reader is free; a failure interrupts. (The page without
          // JavaScript says nothing new after it has loaded.)
          if (c.state !== null) {
            const expected = c.state === 'loading' ? { role: 'status', live: 'polite' } : { role: 'alert', live: 'assertive' };
            assert.deepEqual(await heardAs(page), expected, 'the message as a screen reader meets it');
          }
          await shot(page, c.name);
          if (c.state === 'loading') {
            const bar = await page.$eval('#progress', (p) => ({ value: p.value, max: p.max, position: p.position }));
            if (c.fault === 'gzip') assert.equal(bar.position, -1, `an indeterminate bar, not ${bar.value} of ${bar.max}`);
            else assert.ok(bar.value > 0 && bar.value < bar.max, `progress ${bar.value} of ${bar.max}`);
            assert.equal(message.canvasShown, false);
            // Nothing below the scene moves when the program starts and its controls appear.
            const textTop = () => page.$eval('#about', (p) => p.getBoundingClientRect().top);
            const before = await textTop();
            faulty.release();
            await running(page);
            assert.equal(await shownMessage(page), null, 'the message goes once the program runs');
            assert.equal(await textTop(), before, 'the text below the scene stays where it was');
            await runToFrame(page, 101);
            assertSameScene(await canvasImage(page), desktop.get(101), { tick: 101 });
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
          const reported = (error) => engine === 'firefox' && c.state === 'damaged' &&
            error.includes(message.detail.replace(/^The browser said: /, ''));
          assert.deepEqual(record.errors.filter((error) => !reported(error)), [], 'no uncaught errors');
        } finally {
          await own?.close();
          faulty?.close();
          if (dir) fs.rmSync(dir, { recursive: true, force: true });
        }
      });
    }
  });

  // A host that lets the browser keep nothing (Cache-Control: no-store) sends each file once
  // all the same: nothing the page downloads is fetched a second time. (A page of its own, as
  // the first group's page, in a tab behind it, would be paused as hidden.)
  describe(`${engine}: a host that lets the browser keep nothing`, () => {
    beforeEach(setUp, setUpOptions);
    test('a host that sends no-store sends index.js and index.wasm once each', async () => {
      const host = await serve({ store: false });
      try {
        const { page, errors } = await openPage(host.url);
        await running(page);
        assert.deepEqual([host.requests['index.js'], host.requests['index.wasm']], [1, 1]);
        assert.deepEqual(errors, []);
        await page.close();
      } finally {
        host.close();
      }
    });
  });

  describe(`${engine}: opened from disk`, () => {
    beforeEach(setUp, setUpOptions);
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

  // How the canvas sits in the window: its CSS box, its backing store, the program's
  // viewport, and whether the window (the title bar and the square) fits the viewport.
  const fitOf = (page) => page.evaluate(() => {
    const canvas = document.getElementById('canvas');
    const box = canvas.getBoundingClientRect();
    const title = document.getElementById('window-title').getBoundingClientRect();
    return {
      overflow: document.documentElement.scrollWidth - document.documentElement.clientWidth,
      box: [box.left, box.right, box.width, box.height], inner: [innerWidth, innerHeight],
      windowHeight: box.bottom - title.top, backing: [canvas.width, canvas.height], ratio: devicePixelRatio,
      viewport: [...window.Module.ctx.getParameter(window.Module.ctx.VIEWPORT)],
    };
  });
  // The canvas drawn at the screen's own resolution, the program's viewport covering it.
  const fitted = (fit) => fit.backing[0] === Math.round(fit.box[2] * fit.ratio) &&
    fit.backing[1] === Math.round(fit.box[3] * fit.ratio) &&
    fit.viewport.join() === [0, 0, ...fit.backing].join();
  function assertFits(fit, [width, height], scale) {
    assert.equal(fit.overflow, 0, 'no horizontal overflow');
    assert.equal(fit.ratio, scale);
    const [left, right, w, h] = fit.box;
    assert.ok(left >= 0 && right <= fit.inner[0], `the canvas spans ${left} to ${right} of ${fit.inner[0]}`);
    assert.equal(w, h, 'square');
    assert.ok(fit.windowHeight <= fit.inner[1], `the window, ${fit.windowHeight} px high, fits the viewport's ${fit.inner[1]}`);
    // As big as the screen allows: the page's side margins, the title bar and a little room.
    assert.ok(w >= Math.min(400, width - 40, height - 40), `as big as the screen allows (${w} px)`);
    assert.ok(fitted(fit), `drawn at full resolution: ${fit.backing} for ${w} px at ${scale}x, viewport ${fit.viewport}`);
  }

  describe(`${engine}: every screen`, () => {
    beforeEach(setUp, setUpOptions);
    // A phone held upright and sideways, and a desktop window zoomed to 200 %: the page must
    // show the whole window without sideways scrolling. A phone lays the page out at its own
    // width only as its viewport declaration asks; without one, at 980 px, shown zoomed out.
    for (const [width, height, scale, what, mobile] of [
      [390, 844, 3, 'a phone', true], [320, 568, 2, 'a small phone', true], [844, 390, 3, 'a phone held sideways', true],
      [568, 320, 2, 'a small phone held sideways', true], [640, 360, 2, 'a 1280 x 720 window at 200 % zoom', false],
    ]) {
      test(`${what}, ${width} x ${height} CSS px at ${scale}x: laid out at its width, the whole window shown, drawn at full resolution`, async () => {
        const record = await openPage(server.url, { viewport: { width, height }, scale, mobile });
        await running(record.page);
        await runToFrame(record.page, 201);
        const layout = await record.page.evaluate(() => ({ width: innerWidth, zoom: visualViewport.scale }));
        assert.deepEqual(layout, { width, zoom: 1 }, 'laid out at the screen\'s width, not zoomed');
        assertFits(await fitOf(record.page), [width, height], scale);
        const image = await canvasImage(record.page);
        assert.ok(findBall(image).count > 0, 'the ball is drawn');
        await shot(record.page, `screen-${width}x${height}`);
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

  describe(`${engine}: after it has started, under what browsers and hosts do`, () => {
    beforeEach(setUp, setUpOptions);
    // Resized to a phone, turned sideways, zoomed to 200 % (half the CSS pixels, twice the
    // density), and back to 400 CSS pixels at 2x and at 1x: each time the canvas is drawn at
    // the new size and density, and where that is the desktop's size the frame is the
    // desktop's. (Chromium's emulation tells the page nothing of a change of density alone,
    // where a real browser fires a resolution media query's change and resizes the canvas's
    // device-pixel box; so the last step also widens the window, which its emulation then
    // lays out anew.)
    test('the window resized, turned and zoomed: the canvas follows, and the frames stay the desktop\'s', async (t) => {
      const record = await openPage(server.url);
      const page = record.page;
      await running(page);
      await runToFrame(page, 51);
      const steps = [
        { viewport: { width: 390, height: 844 }, scale: 3, tick: 101 },
        { viewport: { width: 844, height: 390 }, scale: 3, tick: 151 },
        { viewport: { width: 400, height: 350 }, scale: 2, tick: 176 },
        { viewport: { width: 800, height: 700 }, scale: 2, tick: 201, desktop: 2 },
        { viewport: { width: 900, height: 700 }, scale: 1, tick: 401, desktop: 1 },
      ];
      for (const step of steps) {
        await page.setViewport({ ...step.viewport, deviceScaleFactor: step.scale });
        const what = `${step.viewport.width} x ${step.viewport.height} at ${step.scale}x`;
        // The canvas follows at once, before any tick runs.
        await waitFor(page, () => {
          const c = document.getElementById('canvas');
          return c.width === Math.round(c.getBoundingClientRect().width * devicePixelRatio);
        }, null, { what: `the canvas to follow ${what}`, timeout: 30e3 });
        await runToFrame(page, step.tick);
        assertFits(await fitOf(page), [step.viewport.width, step.viewport.height], step.scale);
        const image = await canvasImage(page);
        assert.ok(findBall(image).count > 0, `${what}: the ball is drawn`);
        if (step.desktop) {
          assertSameScene(step.desktop === 2 ? shrink(image, 2) : image, desktop.get(step.tick),
                          { tick: step.tick, skipEdges: step.desktop === 2, log: (text) => t.diagnostic(`${what}: ${text}`) });
        }
        await shot(page, `resized-${step.viewport.width}x${step.viewport.height}-${step.scale}x`);
      }
      assert.deepEqual(record.errors, []);
      assert.deepEqual((await settle(record)).filter((m) => !expectedMessage(m)), []);
    });

    // An analytics snippet, a widget, a browser extension's script: their errors are theirs,
    // and the program runs on.
    test('errors thrown by other scripts on the page leave the program running', async () => {
      const record = await openPage(server.url);
      const page = record.page;
      await running(page);
      await runToFrame(page, 51);
      await page.addScriptTag({ content: "throw new Error('another script failed');" });
      await page.addScriptTag({ content: "Promise.reject(new Error('another script was refused'));" });
      await page.addScriptTag({
        content: "document.addEventListener('other', () => { throw new TypeError('another listener failed'); });" +
                 "document.dispatchEvent(new Event('other'));",
      });
      await runToFrame(page, 101);
      assert.equal(await state(page), 'running');
      assert.equal(await shownMessage(page), null, 'no message over the scene');
      assertSameScene(await canvasImage(page), desktop.get(101), { tick: 101 });
      // They stay uncaught, as they would be without the page.
      await settle(record);
      assert.ok(record.errors.some((e) => /another script failed/.test(e)), `the other script's error is left to the browser: ${record.errors}`);
    });

    // A host that sends the strict policy: the page's own files only, WebAssembly allowed.
    test(`under the Content-Security-Policy "${strictPolicy}" it runs, with nothing refused`, async () => {
      const strict = await serve({ policy: strictPolicy });
      try {
        const record = await openPage(strict.url);
        const page = record.page;
        await running(page);
        for (const tick of [1, 101]) {
          await runToFrame(page, tick);
          assertSameScene(await canvasImage(page), desktop.get(tick), { tick });
        }
        const refused = await page.evaluate(() => window.refused);
        assert.deepEqual(refused, [], 'nothing the policy refused');
        assert.deepEqual(record.errors, []);
        assert.deepEqual((await settle(record)).filter((m) => !expectedMessage(m)), []);
        await shot(page, 'strict-policy');
      } finally {
        strict.close();
      }
    });

    // The program needs WebGL 1 and nothing beyond it: a browser (or a driver on a block
    // list) that offers no WebGL 2 and no extensions draws the same frames.
    test('with WebGL 1 alone, no WebGL 2 and no extensions, the frames are the desktop\'s', async () => {
      const record = await openPage(server.url, {
        beforeLoad: () => {
          const getContext = HTMLCanvasElement.prototype.getContext;
          window.extensionsAsked = [];
          HTMLCanvasElement.prototype.getContext = function (type, ...rest) {
            if (type === 'webgl2' || type === 'experimental-webgl2') return null;
            const context = getContext.call(this, type, ...rest);
            if (context && /webgl/.test(type)) {
              context.getSupportedExtensions = () => [];
              context.getExtension = (name) => {
                window.extensionsAsked.push(name);
                return null;
              };
            }
            return context;
          };
        },
      });
      await running(record.page);
      for (const tick of [1, 101, 401]) {
        await runToFrame(record.page, tick);
        assertSameScene(await canvasImage(record.page), desktop.get(tick), { tick });
      }
      assert.ok(await record.page.evaluate(() => window.Module.ctx instanceof WebGLRenderingContext));
      assert.deepEqual(record.errors, []);
      assert.deepEqual((await settle(record)).filter((m) => !expectedMessage(m)), []);
    });

    // Chromium emulates the visitor's choice; Firefox is told by a preference at its start.
    test('in a dark colour scheme when the visitor asks for one', async () => {
      const own = engine === 'firefox' ? await launch(engine, { dark: true }) : null;
      try {
        const record = await openPage(server.url, { inBrowser: own ?? browser, dark: engine === 'chromium' });
        const page = record.page;
        await running(page);
        await runToFrame(page, 101);
        const colours = await page.evaluate(() => {
          const luminance = (colour) => {
            const [r, g, b] = colour.match(/[\d.]+/g).map(Number);
            return (0.2126 * r + 0.7152 * g + 0.0722 * b) / 255;
          };
          const body = getComputedStyle(document.body);
          const link = getComputedStyle(document.querySelector('#about a'));
          return {
            dark: matchMedia('(prefers-color-scheme: dark)').matches,
            background: luminance(body.backgroundColor), text: luminance(body.color), link: luminance(link.color),
          };
        });
        assert.ok(colours.dark, 'the browser asks for a dark scheme');
        assert.ok(colours.background < 0.15, `a dark background (${colours.background.toFixed(2)})`);
        assert.ok(colours.text > 0.6 && colours.link > 0.4, `light text (${colours.text.toFixed(2)}) and links (${colours.link.toFixed(2)})`);
        // The scene is the program's, whatever the page's scheme.
        assertSameScene(await canvasImage(page), desktop.get(101), { tick: 101 });
        await shot(page, 'dark');
      } finally {
        await own?.close();
      }
    });
  });

  describe(`${engine}: the positional light's rewrite of emscripten's shaders`, () => {
    beforeEach(setUp, setUpOptions);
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
