// SPDX-License-Identifier: MIT
// The page's controls, numbers and code view (web/teach/) in one engine, from the visitor's
// side: pausing holds the frame and the numbers; a step is one tick and one frame; the ball's
// state the page reads at tick N is the desktop determinism tool's to the bit, after any
// sequence of pauses, steps, plays and replays; everything works from the keyboard; a visitor
// who asks for reduced motion gets a paused page; a hidden tab pauses; main.cpp is shown with
// the function that ran marked. chromium.test.mjs and firefox.test.mjs run it, one engine each.
//
// Needs build-web/ and the desktop build's determinism tool (DETERMINISM, else
// build/determinism); with SHOTS=DIRECTORY it saves the page on a desktop, on a phone and
// paused mid-step there, as ENGINE-teach-NAME.png.
import { beforeEach, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';
import { browserSession, decodePng, findBall, mainSource, pageClock, runToTick, waitFor } from './browser.mjs';
import { teachValues } from './glue.mjs';

const top = fileURLToPath(new URL('../..', import.meta.url));
const determinismTool = path.resolve(process.env.DETERMINISM ?? path.join(top, 'build/determinism'));
const lastTick = 700;
const timelineEnd = 1250; // the page's timeline reaches this tick, and the tool is run to it

// The glue's values (web/teach/state.cpp) the tool prints too, by their names in each, with the
// tool's columns: the body's position, the drawn pose's origin, the linear velocity.
export const compared = ['X', 'Y', 'Z'].flatMap((axis, i) => [
  { name: `position.${axis.toLowerCase()}`, value: `body${axis}`, column: 1 + i },
  { name: `drawn_origin.${axis.toLowerCase()}`, value: `drawn${axis}`, column: 13 + i },
  { name: `linear_velocity.${axis.toLowerCase()}`, value: `velocity${axis}`, column: 25 + i },
]);

// The tool's output as its lines' columns by tick, its comments left out.
export function toolLines(stdout) {
  const lines = new Map();
  for (const line of stdout.split('\n')) {
    if (!line || line.startsWith('#')) continue;
    const columns = line.split(' ');
    lines.set(Number(columns[0]), columns);
  }
  return lines;
}

export async function determinism() {
  const { stdout } = await promisify(execFile)(determinismTool, [String(timelineEnd)], { maxBuffer: 64 << 20 });
  return toolLines(stdout);
}

export const bits = (x) => {
  const view = new DataView(new ArrayBuffer(4));
  view.setFloat32(0, x);
  return view.getUint32(0).toString(16).padStart(8, '0');
};
const asFloat = (hex) => new DataView(Uint32Array.of(parseInt(hex, 16)).buffer).getFloat32(0, true);
// A line of C++ split into its code and its // comment (none inside a string or a character).
const splitComment = (line) => {
  const at = /^(?:"(?:\\.|[^"\\])*"|'(?:\\.|[^'\\])*'|[^"'/]|\/(?!\/))*/.exec(line)[0].length;
  return [line.slice(0, at), line.slice(at)];
};

export function teachSuite(engine) {
  const shots = process.env.SHOTS ? path.resolve(process.env.SHOTS) : null;
  let tool;
  const session = browserSession(engine, () => determinism().then((t) => { tool = t; }));
  const { opened, setUp, setUpOptions } = session;

  // A page on the test's clock, running, with its uncaught errors recorded. reduce: the
  // visitor asks for reduced motion; source: the text the page gets for main.cpp; mobile: laid
  // out as a phone does (where the driver can ask for it: Chromium's).
  async function open({ viewport = { width: 1400, height: 900 }, scale = 1, reduce = false, source = null, mobile = false } = {}) {
    const page = await session.browser.newPage();
    opened.push(page);
    const errors = [];
    page.on('pageerror', (e) => errors.push(e.message));
    if (source !== null) {
      await page.setRequestInterception(true);
      page.on('request', (request) => (new URL(request.url()).pathname === '/main.cpp'
        ? request.respond({ status: 200, contentType: 'text/plain; charset=utf-8', body: source })
        : request.continue()));
    }
    await page.setViewport({ ...viewport, deviceScaleFactor: scale, isMobile: mobile });
    await page.evaluateOnNewDocument(pageClock);
    if (reduce) await reduceMotion(page);
    await page.goto(session.server.url);
    await waitFor(page, () => document.getElementById('stage')?.dataset.state === 'running' &&
      window.Module?.calledRun && !document.getElementById('teach-play').hidden, null, { what: 'the program to run' });
    return { page, errors };
  }

  // The browser's own emulation where its driver has one (Chromium's); Firefox's WebDriver BiDi
  // driver has none, so there the page's media query is answered for it, and for that exact
  // query only: a misspelt one still finds no preference.
  async function reduceMotion(page) {
    try {
      await page.emulateMediaFeatures([{ name: 'prefers-reduced-motion', value: 'reduce' }]);
      return;
    } catch {
      await page.evaluateOnNewDocument(() => {
        const real = window.matchMedia.bind(window);
        window.matchMedia = (query) => (query.replace(/\s+/g, ' ').trim() === '(prefers-reduced-motion: reduce)'
          ? { matches: true, media: query, addEventListener() {}, removeEventListener() {} } : real(query));
      });
    }
  }

  const values = teachValues;
  const tick = async (page) => (await values(page, ['tick']))[0];
  const frames = async (page) => (await values(page, ['frames']))[0];
  const isPaused = (page) => page.evaluate(() => window.Module._teach_paused() === 1);
  const numbersText = (page) => page.$eval('#teach-numbers dl', (list) => list.textContent);
  const canvasBytes = async (page) => Buffer.from(await (await page.$('#canvas')).screenshot());
  const later = (page, ms) => page.evaluate((t) => window.testClock.runTo(window.testClock.now + t), ms);

  // The ball's state as the page's glue reads it, against the tool's line for the same tick.
  async function assertSameBits(page, where) {
    const n = await tick(page);
    const line = tool.get(n);
    assert.ok(line, `the tool printed tick ${n}`);
    const got = await values(page, compared.map((c) => c.value));
    const differences = compared.filter((c, i) => bits(got[i]) !== line[c.column])
      .map((c) => `${c.name} ${bits(got[compared.indexOf(c)])} against ${line[c.column]}`);
    assert.deepEqual(differences, [], `${where}: tick ${n}`);
    // And the page shows those numbers, rounded: paused, this tick's; playing, those of the tick
    // it last showed, at most a quarter of a second's ticks before.
    const shownTick = parseInt(await page.$eval('#teach-tick', (d) => d.textContent), 10);
    if (await isPaused(page)) assert.equal(shownTick, n, `${where}: the tick shown`);
    else assert.ok(shownTick <= n && shownTick >= n - 16, `${where}: tick ${shownTick} shown at ${n}`);
    const shown = await page.$eval('#teach-position', (d) => d.textContent);
    const expected = [13, 14, 15].map((c) => asFloat(tool.get(shownTick)[c]).toFixed(3).replace(/^-(0\.0*)$/, '$1'));
    assert.equal(shown, `(${expected.join(', ')}) units`, `${where}: the position shown at tick ${shownTick}`);
  }

  describe(`${engine}: pause, step, play and replay`, () => {
    beforeEach(setUp, setUpOptions);
    test('paused, nothing ticks: the frame and the numbers stay', async () => {
      const { page, errors } = await open();
      await runToTick(page, 80);
      await page.click('#teach-play');
      assert.equal(await isPaused(page), true);
      assert.equal(await page.$eval('#teach-play', (b) => b.textContent), 'Play');
      const [n, drawn, image, text] = [await tick(page), await frames(page), await canvasBytes(page), await numbersText(page)];
      await later(page, 2000);
      assert.equal(await tick(page), n, 'no tick in 2 s paused');
      assert.equal(await frames(page), drawn, 'no frame either');
      assert.ok((await canvasBytes(page)).equals(image), 'the frame stays');
      assert.equal(await numbersText(page), text, 'the numbers stay');
      assert.match(await page.$eval('#teach-status', (s) => s.textContent), new RegExp(`Paused at tick ${n}`));
      assert.deepEqual(errors, []);
    });

    test('one tick forward is one call of the program\'s timer and one frame, and stays paused', async () => {
      const { page } = await open();
      await runToTick(page, 40);
      await page.click('#teach-play');
      for (let i = 0; i < 3; ++i) {
        const [n, drawn] = [await tick(page), await frames(page)];
        await page.click('#teach-step');
        assert.equal(await tick(page), n + 1, 'the step runs its tick at once');
        await later(page, 500);
        assert.equal(await tick(page), n + 1, 'and only one');
        assert.equal(await frames(page), drawn + 1, 'one frame');
        assert.equal((await values(page, ['frameTick']))[0], n + 1, 'the frame is the new tick\'s');
        assert.equal(await isPaused(page), true);
        assert.match(await page.$eval('#teach-tick', (d) => d.textContent), new RegExp(`^${n + 1} `));
        // The code view shows what ran: timer, then draw.
        const marks = await page.evaluate(() => Object.fromEntries(['initPhysics', 'timer', 'draw'].map((name) =>
          [name, document.getElementById(`teach-fn-${name}`)?.dataset.state ?? null])));
        assert.deepEqual(marks, { initPhysics: '', timer: 'earlier', draw: 'last' });
      }
      await shot(page, 'paused');
    });

    // The program's pace is its own 16 ms timer, paused or not in between: a pause and a play
    // at once leave one chain of ticks, not two.
    test('playing, one tick every 16 ms, after a pause and a play at once too', async () => {
      const { page } = await open();
      await runToTick(page, 10);
      for (const interrupt of [false, true]) {
        if (interrupt) {
          await later(page, 5);
          await page.click('#teach-play');
          await page.click('#teach-play');
          assert.equal(await isPaused(page), false);
        }
        const n = await tick(page);
        // Long enough for a delay a millisecond short to show as two ticks too many.
        await later(page, 480);
        assert.equal(await tick(page), n + 30, `30 ticks in 480 ms${interrupt ? ' after a pause and a play' : ''}`);
      }
    });

    // Ticks are due on the wall clock, base + 16 n ms: a few late ones run at once to catch up,
    // a stall starts the clock again from then. Either way only when a tick runs changes.
    test('late ticks catch up, a stall starts the clock again, and the bits stay the tool\'s', async () => {
      const { page, errors } = await open();
      await runToTick(page, 20);
      const restarts = () => page.evaluate(() => window.Module._teach_clock_restarts());
      const stall = (ms) => page.evaluate((t) => { window.testClock.stall(t); window.testClock.runTo(window.testClock.now); }, ms);
      // Half a tick past tick 20's frame; three ticks' time later, three ticks are due and run.
      const n = await tick(page);
      await stall(48);
      assert.equal(await tick(page), n + 3, 'three late ticks caught up at once');
      assert.equal(await restarts(), 0, 'within the bound, the clock goes on');
      await later(page, 480);
      assert.equal(await tick(page), n + 33, 'then one every 16 ms, on the first clock');
      // A second without a chance to run: one tick, not 62, and the clock starts again.
      const m = await tick(page);
      await stall(1000);
      assert.equal(await tick(page), m + 1, 'one tick after the stall');
      assert.equal(await restarts(), 1);
      assert.match(await page.$eval('#teach-status', (s) => s.textContent), /^Fell behind the clock before tick \d+/);
      await later(page, 480);
      assert.equal(await tick(page), m + 31, 'then one every 16 ms from the stall');
      await runToTick(page, 200);
      await assertSameBits(page, 'after catching up and a stall');
      // Paused in between, the clock starts again at play, not from before the pause.
      await page.click('#teach-play');
      await later(page, 5000);
      await page.click('#teach-play');
      await later(page, 160);
      assert.equal(await tick(page), 210, 'ten ticks in the 160 ms after play');
      assert.equal(await restarts(), 1, 'a pause is not a stall');
      assert.deepEqual(errors, []);
    });

    // A new size clears the canvas (a phone turned, a window resized): paused, the program's
    // draw is asked for the same frame again, without a tick.
    test('paused, a new size draws the same tick again, and only draws', async () => {
      const { page } = await open({ viewport: { width: 800, height: 700 } });
      await runToTick(page, 120);
      await page.click('#teach-play');
      const [n, drawn] = [await tick(page), await frames(page)];
      await page.setViewport({ width: 360, height: 700 });
      await waitFor(page, () => document.getElementById('canvas').width < 400, null, { what: 'the canvas to shrink' });
      await later(page, 500);
      assert.equal(await tick(page), n, 'no tick');
      assert.ok(await frames(page) > drawn, 'the frame drawn again');
      const ball = findBall(decodePng(await canvasBytes(page))).count;
      assert.ok(ball > 100, `the scene is drawn, ball and all (${ball} of its pixels)`);
      await assertSameBits(page, 'after the new size');
    });

    // Each sequence of actions ends where the tool's run is compared: every action's tick.
    //   [tick n]: play until tick n; pause; step k (paused); wait ms (page time); replay.
    const sequences = [
      { name: 'uninterrupted', actions: [['to', 2], ['to', 59], ['to', 60], ['to', 300], ['to', lastTick]] },
      { name: 'paused and played again', actions: [['to', 30], ['pause'], ['wait', 1000], ['play'], ['to', 100], ['pause'], ['wait', 37], ['play'], ['to', 400]] },
      { name: 'stepped through the first contact and every no-substep tick near it', actions: [['to', 50], ['pause'], ['step', 30], ['play'], ['to', 120], ['pause'], ['step', 1], ['play'], ['to', 200]] },
      { name: 'replayed from the middle, then stepped', actions: [['to', 250], ['replay'], ['to', 60], ['pause'], ['step', 5], ['replay'], ['step', 3], ['play'], ['to', 300]] },
    ];
    for (const { name, actions } of sequences) {
      test(`the ball's state at each tick is the determinism tool's, bit for bit: ${name}`, async () => {
        const { page, errors } = await open();
        await assertSameBits(page, 'at start');
        for (const [action, argument] of actions) {
          if (action === 'to') await runToTick(page, argument);
          else if (action === 'pause' || action === 'play') {
            if ((action === 'pause') !== (await isPaused(page))) await page.click('#teach-play');
          } else if (action === 'step') {
            for (let i = 0; i < argument; ++i) {
              await page.click('#teach-step');
              await assertSameBits(page, 'stepped');
            }
          } else if (action === 'wait') await later(page, argument);
          else if (action === 'replay') {
            await page.click('#replay');
            assert.equal(await tick(page), 1, 'Replay goes back to the first tick');
          }
          await assertSameBits(page, `after ${action} ${argument ?? ''}`);
        }
        assert.deepEqual(errors, []);
      });
    }

    test('Replay starts again in the page, without reloading it, and the numbers start again', async () => {
      const { page } = await open();
      await runToTick(page, 300);
      await page.evaluate(() => { window.notReloaded = true; });
      await page.click('#replay');
      assert.equal(await page.evaluate(() => window.notReloaded), true, 'the same page');
      assert.equal(await tick(page), 1);
      assert.equal(await page.evaluate(() => document.activeElement?.id), 'replay', 'focus stays on Replay');
      await runToTick(page, 2);
      const [bounces, last] = await values(page, ['bounces', 'lastTouched']);
      assert.deepEqual([bounces, last], [0, 0], 'no bounce or contact carried over');
      assert.equal(await page.$eval('#teach-touched', (d) => d.textContent), 'nothing yet');
      await runToTick(page, 61);
      await page.click('#teach-play');
      assert.equal((await values(page, ['bounces']))[0], 1, 'the first bounce, off the second board');
      assert.equal(await page.$eval('#teach-touched', (d) => d.textContent.startsWith('the second board')), true);
    });

    // Back a tick and the timeline replay the world from the start through the program's own
    // cleanUp, initPhysics and timer; slow motion changes only when the ticks come. The numbers
    // change at a pace a person can read while it plays, and not at all while held.
    test('back a tick, the timeline and slow motion: the tool\'s bits at every tick reached', async () => {
      const { page, errors } = await open();
      await runToTick(page, 61);
      await page.click('#teach-back');
      assert.equal(await tick(page), 60, 'one tick back');
      assert.equal(await isPaused(page), true);
      await assertSameBits(page, 'one tick back');
      await page.evaluate(() => document.activeElement.blur());
      await page.keyboard.press(',');
      assert.equal(await tick(page), 59, ', goes back a tick');
      await assertSameBits(page, 'back by key');
      const go = (id, n, event) => page.$eval(id, (box, [n, event]) => {
        box.value = String(n);
        box.dispatchEvent(new Event(event, { bubbles: true }));
      }, [n, event]);
      for (const [id, n, event] of [['#teach-goto', timelineEnd, 'change'], ['#teach-timeline', 700, 'input'],
                                    ['#teach-goto', 1, 'change'], ['#teach-timeline', 333, 'input']]) {
        const started = performance.now();
        await go(id, n, event);
        const took = performance.now() - started;
        assert.equal(await tick(page), n, `${id} to tick ${n} (${took.toFixed(0)} ms)`);
        await assertSameBits(page, `${id} to ${n}`);
        assert.deepEqual(await page.$$eval('#teach-timeline, #teach-goto', (all) => all.map((e) => e.valueAsNumber)), [n, n]);
      }
      // Slow motion: a tick every 64 ms at 1/4, the program's 16 ms again at full speed, every
      // 32 ms at 1/2, changed while paused and, by its key, while playing.
      await page.select('#teach-speed', '4');
      await page.click('#teach-play');
      await page.evaluate(() => document.activeElement.blur());
      for (const [times, ticks] of [[4, 7], [1, 30], [2, 15]]) {
        if (times !== 4) await page.keyboard.press('s');
        assert.equal(await page.$eval('#teach-speed', (s) => s.value), String(times));
        const n = await tick(page);
        await later(page, 480);
        assert.equal(await tick(page), n + ticks, `${ticks} ticks in 480 ms at 1/${times}`);
      }
      await assertSameBits(page, 'after slow motion');
      // Playing, the numbers a few times a second; held, not at all, until let go.
      const shown = () => page.$eval('#teach-tick', (d) => parseInt(d.textContent, 10));
      const seen = new Set();
      for (let i = 0; i < 60; ++i) {
        await later(page, 16);
        seen.add(await shown());
      }
      assert.ok(seen.size >= 3 && seen.size <= 5, `the numbers changed ${seen.size} times in 960 ms`);
      await page.keyboard.press('g');
      assert.equal(await page.evaluate(() => document.activeElement.id), 'teach-goto', 'g goes to the tick box');
      await page.evaluate(() => document.activeElement.blur());
      await page.keyboard.press('h');
      const held = await shown();
      await later(page, 1000);
      assert.equal(await shown(), held, 'held while it plays');
      assert.ok(await tick(page) > held + 25, 'and the ticks went on, at 1/2 speed');
      await page.click('#teach-hold');
      assert.equal(await shown(), await tick(page), 'let go, the numbers are the tick\'s');
      await assertSameBits(page, 'after the hold');
      assert.deepEqual(errors, []);
    });
  });

  describe(`${engine}: keyboard, reduced motion, a hidden tab`, () => {
    beforeEach(setUp, setUpOptions);
    test('everything from the keyboard, with a visible focus that stays on the control used', async () => {
      const { page } = await open();
      await runToTick(page, 20);
      const focused = () => page.evaluate(() => {
        const element = document.activeElement;
        const style = getComputedStyle(element);
        return { id: element.id, name: element.getAttribute('aria-label') ?? element.textContent,
                 outline: style.outlineStyle !== 'none' && parseFloat(style.outlineWidth) >= 2 };
      });
      // Tab from the top of the page reaches the controls in order.
      const reached = [];
      for (let i = 0; i < 20 && reached.length < 3; ++i) {
        await page.keyboard.press('Tab');
        const now = await focused();
        if (['teach-play', 'teach-step', 'replay'].includes(now.id)) {
          reached.push(now.id);
          assert.ok(now.outline, `${now.id} shows its focus`);
        }
      }
      assert.deepEqual(reached, ['teach-play', 'teach-step', 'replay']);
      await page.keyboard.down('Shift');
      await page.keyboard.press('Tab');
      await page.keyboard.press('Tab');
      await page.keyboard.up('Shift');
      assert.deepEqual(await focused(), { id: 'teach-play', name: 'Pause', outline: true });
      await page.keyboard.press('Enter');
      assert.equal(await isPaused(page), true);
      assert.deepEqual(await focused(), { id: 'teach-play', name: 'Play', outline: true }, 'focus stays, the name says what it does now');
      await page.keyboard.press('Tab');
      const n = await tick(page);
      await page.keyboard.press(' ');
      assert.equal(await tick(page), n + 1, 'space on One tick steps');
      assert.equal((await focused()).id, 'teach-step');
      // The page's own keys, with the focus on the page rather than on a control.
      await page.evaluate(() => document.activeElement.blur());
      await page.keyboard.press('k');
      assert.equal(await isPaused(page), false, 'k plays');
      await runToTick(page, n + 10);
      await page.keyboard.press(' ');
      assert.equal(await isPaused(page), true, 'space pauses');
      const m = await tick(page);
      await page.keyboard.press('.');
      assert.equal(await tick(page), m + 1, '. steps');
      await page.keyboard.press('r');
      assert.equal(await tick(page), 1, 'r replays');
      await assertSameBits(page, 'after the keys');
    });

    // The ball starts above the view: the still frame is a later tick's, with the ball in it.
    test('reduced motion starts paused on one still frame with the ball in it, with Play offered', async () => {
      const { page } = await open({ reduce: true });
      // The page's clock moves only when the test moves it.
      await later(page, 2000);
      const still = await tick(page);
      assert.ok(still > 10 && still < 59, `the still frame's tick, ${still}, is after the ball comes into view and before it lands`);
      assert.equal((await values(page, ['frameTick']))[0], still, 'that tick\'s frame is drawn');
      assert.equal(await isPaused(page), true);
      assert.equal(await page.$eval('#teach-play', (b) => b.textContent), 'Play');
      assert.match(await page.$eval('#teach-status', (s) => s.textContent),
        new RegExp(`reduced motion.*Paused at tick ${still}\\.`));
      const ball = findBall(decodePng(await canvasBytes(page))).count;
      assert.ok(ball > 100, `the ball is in the still frame (${ball} of its pixels)`);
      // Its numbers are the program's own at that tick, as a run that played there has them.
      await assertSameBits(page, 'the still frame');
      const marks = await page.evaluate(() => document.getElementById('teach').dataset.ran);
      assert.equal(marks, 'timer draw', 'the last tick and its frame');
      await page.click('#teach-play');
      await runToTick(page, still + 30);
      await assertSameBits(page, 'played');
    });

    test('a hidden tab pauses, and the page says so when it is back', async () => {
      const { page } = await open();
      await runToTick(page, 50);
      const visibility = (state) => page.evaluate((s) => {
        Object.defineProperty(document, 'visibilityState', { value: s, configurable: true });
        Object.defineProperty(document, 'hidden', { value: s === 'hidden', configurable: true });
        document.dispatchEvent(new Event('visibilitychange'));
      }, state);
      await visibility('hidden');
      assert.equal(await isPaused(page), true);
      await visibility('visible');
      const n = await tick(page);
      await later(page, 500);
      assert.equal(await tick(page), n, 'still paused when back');
      assert.match(await page.$eval('#teach-status', (s) => s.textContent), /background.*Play/);
      await page.click('#teach-play');
      assert.equal(await page.$eval('#teach-status', (s) => s.textContent), '');
    });
  });

  describe(`${engine}: the numbers and the code`, () => {
    beforeEach(setUp, setUpOptions);
    const links = (page) => page.$$eval('#teach-numbers dt a', (all) => all.map((a) => ({
      label: a.textContent, href: a.getAttribute('href'), pattern: a.dataset.line,
      value: a.parentElement.nextElementSibling.textContent,
    })));
    // Each link goes to a line whose code, not its comment, is what the link names.
    function assertLinksToCode(rows, source, where) {
      for (const row of rows) {
        const line = /^#main\.cpp-(\d+)$/.exec(row.href);
        assert.ok(line, `${where}: ${row.label} links to a line (${row.href})`);
        assert.match(splitComment(source[Number(line[1]) - 1])[0], new RegExp(row.pattern), `${where}: ${row.label}'s line`);
      }
    }

    test('each number says what it is, in its unit, and links to the line of main.cpp behind it', async () => {
      const { page } = await open();
      await runToTick(page, 60);
      await page.click('#teach-play'); // paused, the numbers are this tick's
      const source = fs.readFileSync(mainSource, 'utf8').split('\n');
      const rows = await links(page);
      // All but the bounces, the last body pushed and the last bounce's loss, which this page
      // counts itself.
      assert.equal(rows.length, 12);
      assertLinksToCode(rows, source, 'main.cpp');
      const shown = await page.$$eval('#teach-numbers dt', (all) => all.map((dt) => [dt.textContent, dt.nextElementSibling.textContent]));
      const value = (label) => shown.find(([term]) => term.startsWith(label))[1];
      assert.match(value('Simulated time'), /^0\.960 s: 57 substeps of 1\/60 s and 10\.0 ms left over$/);
      assert.match(value('Ball\'s centre'), / units$/);
      assert.match(value('Ball\'s velocity'), / units\/s, speed /);
      assert.match(value('Bottom of the ball'), / units$/);
      // Tick 59 is the first contact, with the second board: 1.0 x 0.9 and 0.2 x 0.5.
      assert.equal(value('Last pushed by'), 'the second board');
      assert.equal(value('That contact\'s restitution'), '0.90 = ball 1.0 × 0.9');
      assert.equal(value('That contact\'s friction'), '0.10 = ball 0.2 × 0.5');
      // One tick in 25 takes no substep: the 24th substep of the first 0.4 s comes due a hair
      // after tick 25 and runs on tick 26 (README, "The tick").
      await page.click('#replay');
      for (const [n, substep] of [[24, /^yes$/], [25, /^no: the 16\.7 ms left over/], [26, /^yes$/]]) {
        while (await tick(page) < n) await page.click('#teach-step');
        assert.match(await page.$eval('#teach-substep', (d) => d.textContent), substep, `tick ${n}`);
      }
      // The first tick moves nothing.
      await page.click('#replay');
      assert.match(await page.$eval('#teach-substep', (d) => d.textContent), /^no: the 16\.0 ms left over/);
      assert.equal(await page.$eval('#teach-height', (d) => d.textContent), '6.400 units');
    });

    // The links follow the code: with every comment of main.cpp saying something else (here,
    // the code of the line below it, as a comment that names what it explains would), each
    // still goes to the line it went to.
    test('with every comment of main.cpp reworded, each number still links to its line', async () => {
      const original = fs.readFileSync(mainSource, 'utf8');
      const lines = original.split('\n');
      const codeBelow = (i) => lines.slice(i + 1).map((line) => splitComment(line)[0].trim()).find(Boolean) ?? 'the end';
      const reworded = lines.map((line, i) => {
        const [code, comment] = splitComment(line);
        return comment ? `${code}// ${codeBelow(i)}` : line;
      });
      assert.ok(reworded.filter((line, i) => line !== lines[i]).length > 50, 'the comments are reworded');
      const expected = await links((await open()).page);
      const { page, errors } = await open({ source: reworded.join('\n') });
      await waitFor(page, (n) => document.querySelectorAll('#teach-code .teach-line').length === n, lines.length - 1,
        { what: 'the reworded code' });
      const shown = await page.$$eval('#teach-code .teach-line', (all) => all.map((line) => line.textContent).join(''));
      assert.equal(shown, reworded.join('\n'), 'the code shown is the reworded one');
      const rows = await links(page);
      assert.deepEqual(rows.map((row) => [row.label, row.href]), expected.map((row) => [row.label, row.href]));
      assertLinksToCode(rows, reworded, 'reworded');
      assert.deepEqual(errors, []);
    });

    test('a screen reader hears the numbers on request, not every tick', async () => {
      const { page } = await open();
      const live = await page.$$eval('[aria-live], [role="status"], [role="alert"], [role="log"]', (all) => all.map((e) => e.id));
      assert.ok(!live.some((id) => id === 'teach-numbers' || id === 'teach-tick'), 'the numbers are no live region');
      await runToTick(page, 100);
      assert.equal(await page.$eval('#teach-spoken', (s) => s.textContent), '');
      await page.click('#teach-read');
      assert.match(await page.$eval('#teach-spoken', (s) => s.textContent), /^Tick: 100 .*Bounces so far: \d+\. .*Energy the last bounce took: .*\.$/);
      await runToTick(page, 110);
      assert.match(await page.$eval('#teach-spoken', (s) => s.textContent), /^Tick: 100 /, 'unchanged until asked again');
    });

    test('the code shown is the main.cpp beside the page, every line of it', async () => {
      const { page } = await open();
      await waitFor(page, () => document.querySelectorAll('#teach-code .teach-line').length > 0, null, { what: 'the code' });
      const shown = await page.$$eval('#teach-code .teach-line', (lines) => lines.map((line) => line.textContent).join(''));
      assert.equal(shown, fs.readFileSync(mainSource, 'utf8'));
      // Playing, timer and draw are marked steadily, without flashing from one to the other.
      const states = await page.evaluate(() => ['initPhysics', 'timer', 'draw'].map((n) => document.getElementById(`teach-fn-${n}`).dataset.state));
      assert.deepEqual(states, ['', 'ticking', 'ticking']);
    });

    test('on a phone the numbers come below the canvas and nothing scrolls sideways', async () => {
      const { page, errors } = await open({ viewport: { width: 390, height: 844 }, scale: 3, mobile: true });
      await runToTick(page, 120);
      const layout = await page.evaluate(() => {
        const box = (id) => document.getElementById(id).getBoundingClientRect();
        return {
          overflow: document.documentElement.scrollWidth - document.documentElement.clientWidth,
          width: innerWidth, zoom: visualViewport.scale, canvasBottom: box('canvas').bottom, numbersTop: box('teach-numbers').top,
          codeRight: box('teach-code').right, inner: innerWidth, canvasWidth: box('canvas').width,
          codeFont: parseFloat(getComputedStyle(document.getElementById('teach-code')).fontSize),
        };
      });
      assert.equal(layout.overflow, 0);
      assert.deepEqual([layout.width, layout.zoom], [390, 1], 'laid out at the phone\'s width, not zoomed');
      assert.ok(layout.numbersTop >= layout.canvasBottom, 'the numbers are below the canvas');
      assert.ok(layout.codeRight <= layout.inner, 'the code scrolls in its own box');
      assert.ok(layout.canvasWidth >= 350, 'the canvas keeps the screen\'s width');
      assert.ok(layout.codeFont >= 12, 'the code is readable');
      await shot(page, 'phone');
      assert.deepEqual(errors, []);
    });

    test('on a desktop the numbers and the code stand beside the canvas', async () => {
      const { page } = await open();
      await runToTick(page, 150);
      const layout = await page.evaluate(() => {
        const box = (id) => document.getElementById(id).getBoundingClientRect();
        return { canvas: box('canvas').toJSON(), numbers: box('teach-numbers').toJSON(), code: box('teach-code-section').toJSON() };
      });
      assert.deepEqual([layout.canvas.width, layout.canvas.height], [400, 400]);
      assert.ok(layout.numbers.left >= layout.canvas.right && layout.numbers.top < layout.canvas.bottom, 'numbers beside');
      assert.ok(layout.code.left >= layout.numbers.right && layout.code.top < layout.canvas.bottom, 'code beside');
      // The plot has drawn something in the line's colour.
      const plot = decodePng(Buffer.from(await (await page.$('#teach-plot')).screenshot()));
      let inked = 0;
      for (let i = 0; i < plot.width * plot.height; ++i)
        if (plot.rgb[i * 3 + 2] > plot.rgb[i * 3] + 40) ++inked;
      assert.ok(inked > 50, `the plot shows the height (${inked} pixels of its line)`);
      await shot(page, 'desktop');
    });

    // The body moves only in a substep, the drawn ball every tick: tick 25 takes no substep
    // (README, "The tick"), so the body's pose stays tick 24's to the bit while the drawn one moves.
    test('the body and the drawn ball side by side: at tick 25 the body stands still, the drawn ball moves', async () => {
      const { page, errors } = await open();
      await runToTick(page, 20);
      await page.click('#teach-play');
      while (await tick(page) < 24) await page.click('#teach-step');
      assert.match(await page.$eval('#teach-try', (p) => (p.offsetParent ? p.textContent : '')), /tick 25.*body stands still.*drawn ball still moves/);
      const poses = async () => {
        const got = await values(page, ['bodyX', 'bodyY', 'bodyZ', 'drawnX', 'drawnY', 'drawnZ']);
        return { body: got.slice(0, 3).map(bits), drawn: got.slice(3).map(bits) };
      };
      const fromTool = (n) => ({ body: tool.get(n).slice(1, 4), drawn: tool.get(n).slice(13, 16) });
      const key = () => page.$eval('#teach-key', (k) => ({ body: k.querySelector('#teach-key-body').textContent,
        drawn: k.querySelector('#teach-key-drawn').textContent, text: k.textContent }));
      const at24 = await poses();
      assert.deepEqual(at24, fromTool(24));
      assert.deepEqual([asFloat(at24.drawn[1]).toFixed(4), asFloat(at24.body[1]).toFixed(4)], ['6.3088', '6.2487']);
      const shown24 = await key();
      assert.match(shown24.text, /Bullet's own, at the last substep.*motion state's, interpolated/);
      assert.match(shown24.body, /^6\.2487, moved −0\.\d{4} since the tick before$/);
      assert.match(shown24.drawn, /^6\.3088, moved −0\.\d{4} since the tick before$/);
      await page.click('#teach-step');
      const at25 = await poses();
      assert.deepEqual(at25, fromTool(25));
      assert.deepEqual(at25.body, at24.body, 'no substep: the body\'s pose is tick 24\'s, bit for bit');
      assert.notDeepEqual(at25.drawn[1], at24.drawn[1], 'the drawn ball moved');
      const shown25 = await key();
      assert.equal(shown25.body, '6.2487, has not moved since the tick before');
      assert.match(shown25.drawn, /^6\.\d{4}, moved −0\.\d{4} since the tick before$/);
      // The strip: the ticks so far, those whose body did not move in the tool's run marked.
      const strip = await page.$$eval('#teach-strip li:not([hidden])', (all) => all.map((li) =>
        [Number(li.dataset.tick), li.dataset.substep, li.getBoundingClientRect().height > 0]));
      const still = (n) => n === 1 || tool.get(n).slice(1, 4).join() === tool.get(n - 1).slice(1, 4).join();
      assert.deepEqual(strip, Array.from({ length: 25 }, (_, i) => [i + 1, still(i + 1) ? '0' : '1', true]));
      assert.deepEqual(strip.filter(([, s]) => s === '0').map(([n]) => n), [1, 25]);
      assert.equal(await page.$eval('#teach-strip-note', (p) => p.textContent), 'No substep at tick 1, 25.');
      // Thirty ticks on, only the last 30 are in it.
      for (let i = 0; i < 30; ++i) await page.click('#teach-step');
      const ticks = await page.$$eval('#teach-strip li:not([hidden])', (all) => all.map((li) => Number(li.dataset.tick)));
      assert.deepEqual(ticks, Array.from({ length: 30 }, (_, i) => 26 + i));
      assert.deepEqual(errors, []);
    });
  });

  async function shot(page, name) {
    if (!shots) return;
    fs.mkdirSync(shots, { recursive: true });
    await page.screenshot({ path: path.join(shots, `${engine}-teach-${name}.png`), fullPage: true });
  }
}
