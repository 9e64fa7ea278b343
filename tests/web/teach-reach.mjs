// SPDX-License-Identifier: MIT
// Who can reach the page's controls and numbers, and how (web/teach/): on a phone either way up
// and a laptop, the scene, the controls and the tick, the ball and its velocity in the first
// screen, and on the laptop the code view's mark of what ran; the keys listed, working wherever
// the focus is but where a key is the control's own, and turned off for the visit; a step said
// in one sentence through the status; the numbers read out from beside the controls; the code
// box a labelled region, its line numbers readable; what the page works out itself told apart
// from what it reads from Bullet. chromium.test.mjs and firefox.test.mjs run it, one engine
// each. Needs what teach.mjs needs.
import { beforeEach, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { browserSession, pageClock, runToTick, waitFor } from './browser.mjs';
import { teachValues } from './glue.mjs';
import { determinism } from './teach.mjs';

const asFloat = (hex) => new DataView(Uint32Array.of(parseInt(hex, 16)).buffer).getFloat32(0, true);
const rounded = (x) => x.toFixed(3).replace(/^-(0\.0*)$/, '$1');

// Run in the page: the contrast of a colour over the first opaque background behind an element,
// as WCAG reckons it (the colour's alpha and the element's opacity blended in).
function contrastIn(element, colour, opacity) {
  const parse = (text) => {
    const [r, g, b, a = 1] = text.match(/[\d.]+/g).map(Number);
    return { rgb: [r, g, b], a };
  };
  let behind = null;
  for (let e = element; e && !behind; e = e.parentElement) {
    const background = parse(getComputedStyle(e).backgroundColor);
    if (background.a > 0) behind = background.rgb;
  }
  behind ??= [255, 255, 255];
  const front = parse(colour);
  const alpha = front.a * opacity;
  const shown = front.rgb.map((c, i) => c * alpha + behind[i] * (1 - alpha));
  const luminance = (rgb) => {
    const [r, g, b] = rgb.map((c) => {
      const s = c / 255;
      return s <= 0.04045 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
    });
    return 0.2126 * r + 0.7152 * g + 0.0722 * b;
  };
  const [l1, l2] = [luminance(shown), luminance(behind)].sort((a, b) => b - a);
  return (l1 + 0.05) / (l2 + 0.05);
}

export function teachReachSuite(engine) {
  let tool;
  const session = browserSession(engine, () => determinism().then((t) => { tool = t; }));
  const { opened, setUp, setUpOptions } = session;

  // A running page on the test's clock (mobile: laid out as a phone does, where the driver can
  // ask for it: Chromium's; dark: a dark colour scheme, where it can emulate one).
  async function open({ viewport = { width: 1400, height: 900 }, mobile = false, dark = false } = {}) {
    const page = await session.browser.newPage();
    opened.push(page);
    const errors = [];
    page.on('pageerror', (e) => errors.push(e.message));
    await page.setViewport({ ...viewport, deviceScaleFactor: mobile ? 3 : 1, isMobile: mobile, hasTouch: mobile });
    if (dark) await page.emulateMediaFeatures([{ name: 'prefers-color-scheme', value: 'dark' }]);
    await page.evaluateOnNewDocument(pageClock);
    await page.goto(session.server.url);
    await running(page);
    return { page, errors };
  }
  const running = (page) => waitFor(page, () => document.getElementById('stage')?.dataset.state === 'running' &&
    window.Module?.calledRun && !document.getElementById('teach-play').hidden, null, { what: 'the program to run' });

  const tick = async (page) => (await teachValues(page, ['tick']))[0];
  const isPaused = (page) => page.evaluate(() => window.Module._teach_paused() === 1);
  const status = (page) => page.$eval('#teach-status', (s) => s.textContent);
  const focusOn = (page, id) => page.$eval(`#${id}`, (e) => e.focus());

  describe(`${engine}: the first screen on a phone and a laptop`, () => {
    beforeEach(setUp, setUpOptions);
    // What must show without scrolling: the scene and the controls everywhere; the tick, the
    // ball's position and its velocity (in the numbers, or in the glance where the numbers are
    // further down); on the laptop, the code view's mark of the function that ran last.
    const screens = [
      { width: 390, height: 844, mobile: true, what: 'a phone', numbers: true },
      { width: 844, height: 390, mobile: true, what: 'a phone held sideways', numbers: true },
      { width: 568, height: 320, mobile: true, what: 'a small phone held sideways', numbers: true },
      { width: 1280, height: 800, mobile: false, what: 'a laptop', mark: true },
    ];
    for (const { width, height, mobile, what, numbers, mark } of screens) {
      test(`${what}, ${width} x ${height}: the scene, the controls${numbers ? ', the tick, position and velocity' : ''}` +
           `${mark ? ' and the code\'s mark' : ''} in the first screen`, async () => {
        const { page, errors } = await open({ viewport: { width, height }, mobile });
        await runToTick(page, 120);
        await page.click('#teach-play');
        await page.click('#teach-step');
        await waitFor(page, () => Boolean(document.querySelector('.teach-function[data-state="last"]')), null, { what: 'the code' });
        const seen = await page.evaluate(() => {
          const box = (element) => element && element.getBoundingClientRect().toJSON();
          const shown = (element) => element && element.getClientRects().length > 0 &&
            getComputedStyle(element).visibility === 'visible';
          const glanceOr = (name) => [`teach-now-${name}`, `teach-${name}`].map((id) => document.getElementById(id))
            .filter(shown).map((element) => ({ id: element.id, box: box(element), text: element.textContent }));
          const last = document.querySelector('.teach-function[data-state="last"] .teach-mark');
          return {
            inner: [innerWidth, innerHeight], sideways: document.documentElement.scrollWidth - innerWidth, scrolled: scrollY,
            scene: box(document.getElementById('canvas')),
            controls: ['teach-play', 'teach-step', 'replay', 'teach-read'].map((id) => ({ id, box: box(document.getElementById(id)) })),
            numbers: ['tick', 'position', 'velocity'].map((name) => ({ name, at: glanceOr(name) })),
            mark: last && { box: box(last), text: last.textContent, code: box(document.getElementById('teach-code')) },
          };
        });
        const [w, h] = seen.inner;
        assert.deepEqual([w, seen.sideways, seen.scrolled], [width, 0, 0], 'laid out at the screen\'s width, nothing sideways, not scrolled');
        const inView = (b) => b && b.width > 0 && b.height > 0 && b.left >= 0 && b.top >= 0 && b.right <= w + 0.5 && b.bottom <= h + 0.5;
        assert.ok(inView(seen.scene), `the scene at ${JSON.stringify(seen.scene)}`);
        for (const { id, box } of seen.controls) assert.ok(inView(box), `${id} at ${JSON.stringify(box)}`);
        if (numbers) {
          const n = await tick(page);
          for (const { name, at } of seen.numbers) {
            const first = at.find((a) => inView(a.box));
            assert.ok(first, `the ${name} in the first screen: ${JSON.stringify(at)}`);
            if (name === 'tick') assert.match(first.text, new RegExp(`^${n}\\b`));
            if (name === 'position') {
              const expected = [13, 14, 15].map((c) => rounded(asFloat(tool.get(n)[c])));
              assert.equal(first.text, `(${expected.join(', ')}) units`);
            }
          }
        }
        if (mark) {
          assert.ok(seen.mark, 'a function is marked');
          assert.match(seen.mark.text, /^ran last: tick \d+/);
          assert.ok(inView(seen.mark.box), `the mark at ${JSON.stringify(seen.mark.box)}`);
          assert.ok(seen.mark.box.top >= seen.mark.code.top && seen.mark.box.bottom <= seen.mark.code.bottom,
                    'and shown in the code\'s box, not scrolled out of it');
          assert.ok(inView(seen.mark.code), `the code's box in the first screen too, to scroll without the page: ${JSON.stringify(seen.mark.code)}`);
        }
        assert.deepEqual(errors, []);
      });
    }
  });

  describe(`${engine}: keys, what a step says, and the numbers read out`, () => {
    beforeEach(setUp, setUpOptions);
    test('the keys are listed beside the controls, and each listed key does what it says', async () => {
      const { page } = await open();
      await runToTick(page, 30);
      const listed = await page.evaluate(() => {
        const keys = document.getElementById('teach-keys');
        keys.open = true;
        return { shown: keys.getClientRects().length > 0 && !keys.hidden,
                 keys: [...keys.querySelectorAll('dt kbd')].map((k) => k.textContent) };
      });
      assert.ok(listed.shown);
      assert.deepEqual(listed.keys, ['k or space', '.', ',', 'r', 'g', 's', 'h', 'n']);
      // The button that reads the numbers out comes next after the controls, in the row itself.
      const next = await page.evaluate(() => {
        const row = document.getElementById('teach-controls');
        const buttons = [...row.querySelectorAll('button')].map((b) => b.id);
        return buttons;
      });
      assert.deepEqual(next, ['teach-play', 'teach-step', 'replay', 'teach-read']);
      await page.evaluate(() => document.activeElement.blur());
      await page.keyboard.press('n');
      assert.match(await page.$eval('#teach-spoken', (s) => s.textContent), /^Tick: 30 .*Bounces so far: 0\. .*Energy the last bounce took: no bounce yet\.$/, 'n reads them out');
    });

    // The keys work wherever the focus is, but where the key is the control's own.
    test('the keys work while a control has focus, but for the control\'s own keys', async () => {
      const { page } = await open();
      await runToTick(page, 40);
      await page.click('#teach-play');
      // Enter on One tick, then the page's key for it with the focus still there.
      await focusOn(page, 'teach-step');
      await page.keyboard.press('Enter');
      assert.equal(await tick(page), 41, 'Enter on One tick steps');
      await page.keyboard.press('.');
      assert.equal(await tick(page), 42, '. steps with One tick focused');
      await page.keyboard.press(' ');
      assert.equal(await tick(page), 43, 'space on One tick is the button\'s: one step');
      assert.equal(await isPaused(page), true, 'and no play besides');
      // keys: where the focus is, what is pressed, the tick after it and whether it is paused.
      const cases = [
        { on: 'teach-timeline', key: '.', tick: 44, paused: true, what: '. on the slider steps' },
        { on: 'teach-timeline', key: 'ArrowLeft', tick: 43, paused: true, what: 'an arrow on the slider is the slider\'s' },
        { on: 'teach-speed', key: ',', tick: 42, paused: true, what: ', on the speed list goes back' },
        { on: 'teach-goto', key: '.', tick: 42, paused: true, what: '. in the tick box is typed, not a step' },
        { on: 'teach-goto', key: 'k', tick: 42, paused: true, what: 'k in the tick box is typed, not a play' },
        { on: 'teach-hold', key: ' ', tick: 42, paused: true, what: 'space on the checkbox is the checkbox\'s' },
        { on: 'teach-hold', key: 'k', tick: 42, paused: false, what: 'k on the checkbox plays' },
        { on: 'replay', key: 'k', tick: null, paused: true, what: 'k on Replay pauses' },
      ];
      for (const c of cases) {
        await focusOn(page, c.on);
        await page.keyboard.press(c.key);
        if (c.tick !== null) assert.equal(await tick(page), c.tick, c.what);
        assert.equal(await isPaused(page), c.paused, c.what);
        assert.equal(await page.evaluate(() => document.activeElement.id), c.on, `${c.what}: the focus stays`);
      }
      assert.equal(await page.$eval('#teach-hold', (b) => b.checked), true, 'the checkbox took its space');
    });

    test('single-key shortcuts turn off, and stay off for the visit', async () => {
      const { page } = await open();
      await runToTick(page, 20);
      await page.evaluate(() => { document.getElementById('teach-keys').open = true; });
      await page.click('#teach-single-keys');
      await page.evaluate(() => document.activeElement.blur());
      for (const key of ['k', ' ', '.', 'n']) await page.keyboard.press(key);
      assert.equal(await isPaused(page), false, 'no key paused it');
      assert.equal(await page.$eval('#teach-spoken', (s) => s.textContent), '', 'nor read the numbers out');
      await page.reload();
      await running(page);
      assert.equal(await page.$eval('#teach-single-keys', (b) => b.checked), false, 'off after a reload');
      await page.evaluate(() => document.activeElement.blur());
      await page.keyboard.press('k');
      assert.equal(await isPaused(page), false, 'still off');
      await page.evaluate(() => { document.getElementById('teach-keys').open = true; });
      await page.click('#teach-single-keys');
      await page.evaluate(() => document.activeElement.blur());
      await page.keyboard.press('k');
      assert.equal(await isPaused(page), true, 'on again');
    });

    // The status says what the tick changed: whether Bullet took a substep, where the body is,
    // where the ball is drawn, in the tool's numbers.
    test('each step and step back says in one sentence what changed, through the status', async () => {
      const { page } = await open();
      await runToTick(page, 20);
      await page.click('#teach-play');
      assert.equal(await page.$eval('#teach-status', (s) => s.getAttribute('role')), 'status');
      while (await tick(page) < 24) await page.click('#teach-step');
      const y = (n, column) => rounded(asFloat(tool.get(n)[column]));
      const expected = (n, moved) => `Tick ${n}: ${moved ? 'a substep; the body moved to' : 'no substep; the body stayed at'} ` +
        `y ${y(n, 2)}; drawn at ${y(n, 14)}.`;
      assert.equal(await status(page), expected(24, true));
      await page.click('#teach-step');
      assert.equal(await status(page), expected(25, false));
      await page.evaluate(() => document.activeElement.blur());
      await page.keyboard.press('.');
      assert.equal(await status(page), expected(26, true));
      await page.keyboard.press(',');
      assert.equal(await status(page), expected(25, false), 'a step back too');
      // The first contact, with the second board, on tick 59.
      await page.$eval('#teach-goto', (box) => {
        box.value = '59';
        box.dispatchEvent(new Event('change', { bubbles: true }));
      });
      assert.match(await status(page), /^Tick 59: a substep; .*; the second board pushed it\.$/);
      // A pause says only where it paused.
      await page.click('#teach-play');
      await page.click('#teach-play');
      assert.match(await status(page), /^Paused at tick \d+\.$/);
    });
  });

  describe(`${engine}: the code box, its line numbers, and where each number comes from`, () => {
    beforeEach(setUp, setUpOptions);
    test('the code box is a labelled region to scroll from the keyboard, its line numbers at 4.5:1', async () => {
      const schemes = engine === 'chromium' ? [false, true] : [false];
      for (const dark of schemes) {
        const { page } = await open({ dark });
        await runToTick(page, 10);
        await page.click('#teach-play');
        await waitFor(page, () => Boolean(document.querySelector('.teach-function[data-state="last"]')), null, { what: 'the code' });
        const region = await page.$('::-p-aria([role="region"][name="main.cpp, the code that is running"])');
        assert.ok(region, 'a region named for main.cpp');
        assert.deepEqual(await region.evaluate((e) => [e.id, e.tabIndex]), ['teach-code', 0]);
        const contrasts = await page.evaluate((contrast) => {
          const measure = (line) => {
            const style = getComputedStyle(line, '::before');
            return (0, eval)(`(${contrast})`)(line, style.color, Number(style.opacity));
          };
          const plain = document.querySelector('#teach-code > .teach-line');
          const marked = document.querySelector('.teach-function[data-state="last"] .teach-line');
          return [measure(plain), measure(marked)];
        }, contrastIn.toString());
        for (const [i, where] of ['a plain line', 'a line of the marked function'].entries())
          assert.ok(contrasts[i] >= 4.5, `${dark ? 'dark' : 'light'}: ${where}'s number at ${contrasts[i].toFixed(2)}:1`);
      }
    });

    test('what the page counts itself says so and links to no line of main.cpp; what Bullet gives says so', async () => {
      const { page } = await open();
      await runToTick(page, 61);
      const terms = await page.evaluate(() => Object.fromEntries(
        ['tick', 'position', 'body', 'velocity', 'height', 'touched', 'restitution', 'friction', 'bounces'].map((name) => {
          const term = document.getElementById(`teach-${name}`).previousElementSibling;
          return [name, { text: term.textContent, link: term.querySelector('a')?.getAttribute('href') ?? null }];
        })));
      for (const name of ['touched', 'bounces']) {
        assert.match(terms[name].text, /counted by this page: /, name);
        assert.equal(terms[name].link, null, `${name} links to no line of main.cpp`);
      }
      for (const name of ['tick', 'height']) assert.match(terms[name].text, /by this page/, name);
      for (const name of ['position', 'body', 'velocity', 'restitution', 'friction']) {
        assert.match(terms[name].text, /read from Bullet/, name);
        assert.match(terms[name].link ?? '', /^#main\.cpp-\d+$/, `${name} links to its line`);
      }
    });
  });
}
