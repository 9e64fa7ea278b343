// SPDX-License-Identifier: MIT
// "What if?" (web/teach/whatif.js, the glue's teach_whatif_* and what_if.h) in one engine, from
// the visitor's side: each number offered with its unit, its range and the program's own; a
// changed run is the desktop determinism tool's with the same --set, bit for bit, at every tick
// reached, and the code shows each changed value beside its line; bad input is refused in words
// beside it, by the page and by the glue alone, and the running world keeps its numbers; the
// address carries the numbers and the tick, and a bad one opens with the program's numbers and
// says what it ignored; the program's numbers again give the tool's run without --set. With
// changed numbers the plots show the program's run dashed at every tick of the changed one, the
// tool's, in a colour that stands out; each body's coefficients are shown in full.
// chromium.test.mjs and firefox.test.mjs run it, one engine each; webkit.test.mjs runs
// whatIfInWebKit. With SHOTS=DIRECTORY it saves a changed run and the program's own at the same
// tick (200), as ENGINE-whatif-changed.png and ENGINE-whatif-program.png, and the plots with the
// program's run dashed: ENGINE-whatif-plots-light.png, -plots-dark.png, -energy-light.png,
// -energy-dark.png, and the energy at the timeline's end and past it, -energy-sought.png and
// -energy-played.png.
import { beforeEach, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';
import { browserSession, frameTime, pageClock, runToTick, waitFor } from './browser.mjs';
import { teachValues } from './glue.mjs';
import { bits, compared, toolLines } from './teach.mjs';
import { channels, colours, contrast, plotImage } from './teach-contact.mjs';

const top = fileURLToPath(new URL('../..', import.meta.url));
const determinismTool = path.resolve(process.env.DETERMINISM ?? path.join(top, 'build/determinism'));
const toolTicks = 1250; // the page's timeline reaches this tick
const asFloat = (hex) => new DataView(Uint32Array.of(parseInt(hex, 16)).buffer).getFloat32(0, true);

// The tool's lines by tick for a run with these numbers ({ name: text }, as --set takes them),
// to tick `ticks`, each run once.
const runs = new Map();
export function toolRun(numbers = {}, ticks = toolTicks) {
  const args = Object.entries(numbers).flatMap(([name, value]) => ['--set', `${name}=${value}`]);
  const key = [...args, ticks].join(' ');
  if (!runs.has(key)) {
    runs.set(key, promisify(execFile)(determinismTool, [...args, String(ticks)], { maxBuffer: 64 << 20 }).then(({ stdout }) => toolLines(stdout)));
  }
  return runs.get(key);
}

// The ball's state the glue has after the last tick against the tool's line for that tick; page
// has puppeteer's evaluate(function, argument).
export async function assertToolBits(page, numbers, where) {
  const [n] = await teachValues(page, ['tick']);
  const line = (await toolRun(numbers)).get(n);
  assert.ok(line, `the tool printed tick ${n}`);
  const got = await teachValues(page, compared.map((c) => c.value));
  const differences = compared.filter((c, i) => bits(got[i]) !== line[c.column])
    .map((c) => `${c.name} ${bits(got[compared.indexOf(c)])} against ${line[c.column]}`);
  assert.deepEqual(differences, [], `${where}: tick ${n} with ${JSON.stringify(numbers)}`);
}

// A changed run that meets all four bodies differently: the ball falls slower, smaller, from
// further right, onto a second board that bounces less, the first board flatter and the floor
// rougher.
export const changes = { gravity: '-4.9', ballX: '-1.5', ballRadius: '0.3', firstBoardTilt: '30',
                         secondBoardRestitution: '0.5', floorFriction: '0.6' };

export function whatIfSuite(engine) {
  const shots = process.env.SHOTS ? path.resolve(process.env.SHOTS) : null;
  const session = browserSession(engine, () => toolRun(), () => toolRun(changes));
  const { opened, setUp, setUpOptions } = session;

  async function open(query = '') {
    const page = await session.browser.newPage();
    opened.push(page);
    const errors = [];
    page.on('pageerror', (e) => errors.push(e.message));
    await page.setViewport({ width: 1400, height: 900 });
    await page.evaluateOnNewDocument(pageClock);
    await page.goto(`${session.server.url}${query}`);
    await waitFor(page, () => document.getElementById('stage')?.dataset.state === 'running' &&
      window.Module?.calledRun && !document.getElementById('whatif-run')?.disabled, null, { what: 'the program and its panel' });
    return { page, errors };
  }

  const tick = async (page) => (await teachValues(page, ['tick']))[0];
  const isPaused = (page) => page.evaluate(() => window.Module._teach_paused() === 1);
  // The glue's numbers (kind 2: the program's; 3: in use), by the glue's names.
  const glueNumbers = (page, kind = 3) => page.evaluate((kind) => {
    const glue = window.Module;
    const numbers = {};
    for (let i = 0; i < glue._teach_whatif_count(); ++i) {
      let name = '';
      for (let c; (c = glue._teach_whatif_text(0, i, name.length));) name += String.fromCharCode(c);
      numbers[name] = glue._teach_whatif_number(kind, i);
    }
    return numbers;
  }, kind);
  const inUse = (page) => glueNumbers(page);
  const fill = (page, values) => page.evaluate((values) => {
    for (const [name, text] of Object.entries(values)) document.getElementById(`whatif-${name}`).value = text;
  }, values);
  const errorsShown = (page) => page.$$eval('.whatif-error', (all) => Object.fromEntries(all.filter((e) => e.textContent)
    .map((e) => [e.id.replace(/^whatif-|-error$/g, ''), e.textContent])));
  const yours = (page) => page.$$eval('.whatif-yours', (all) => all.map((e) => [e.parentElement.id, e.parentElement.firstChild.data, e.textContent]));
  const search = (page) => page.evaluate(() => location.search);

  describe(`${engine}: what if?`, () => {
    beforeEach(setUp, setUpOptions);

    test('every number with its unit, its range and the program\'s own, read from the program', async () => {
      const { page, errors } = await open();
      assert.equal(await page.$eval('#whatif', (d) => d.open), false, 'the panel starts closed');
      const rows = await page.$$eval('.whatif-row', (all) => all.map((row) => ({
        name: row.querySelector('input').name, label: row.querySelector('label').textContent,
        value: row.querySelector('input').value, help: row.querySelector('.whatif-help').textContent,
        described: row.querySelector('input').getAttribute('aria-describedby'),
      })));
      assert.equal(rows.length, 19);
      for (const row of rows) {
        assert.match(row.help, /^(?:[^,]+, )?−?[\d.]+ to −?[\d.]+; the program's: (−?[\d.]+)$/, row.name);
        assert.equal(row.help.split('the program\'s: ')[1].replace('−', '-'), row.value, `${row.name} starts at the program's`);
        assert.equal(row.described, `whatif-${row.name}-help whatif-${row.name}-error`);
      }
      const help = Object.fromEntries(rows.map((row) => [row.name, row.help]));
      // main.cpp's own: its variables, its gravity, its coefficients, its boards' rotations.
      assert.equal(help.gravity, 'units/s², −30 to 0; the program\'s: −9.8');
      assert.equal(help.ballX, 'units, −4.5 to 4.5; the program\'s: −2');
      assert.equal(help.ballY, 'units, 0 to 15; the program\'s: 7');
      assert.equal(help.ballRadius, 'units, 0.05 to 2; the program\'s: 0.5');
      assert.equal(help.ballMass, 'mass units, 0.01 to 100; the program\'s: 1');
      assert.equal(help.firstBoardY, 'units, 1 to 8; the program\'s: 2');
      assert.equal(help.secondBoardX, 'units, −4 to 4; the program\'s: −2');
      for (const board of ['first', 'second']) assert.match(help[`${board}BoardTilt`], /^degrees, −80 to 80; the program's: 45\.028/);
      assert.deepEqual(['ball', 'floor', 'firstBoard', 'secondBoard'].map((body) => [help[`${body}Restitution`], help[`${body}Friction`]]
        .map((text) => text.split(': ')[1])), [['1', '0.2'], ['0.7', '0.2'], ['0.7', '0.2'], ['0.9', '0.5']]);
      assert.deepEqual(errors, []);
    });

    // From the keyboard: the panel opened, values typed, Enter runs them.
    test('a changed run is the determinism tool\'s with --set, bit for bit, and the code shows each value beside its line', async () => {
      const { page, errors } = await open();
      await runToTick(page, 30);
      await page.focus('#whatif summary');
      await page.keyboard.press('Enter');
      assert.equal(await page.$eval('#whatif', (d) => d.open), true, 'Enter opens the panel');
      for (const [name, text] of Object.entries(changes)) {
        await page.$eval(`#whatif-${name}`, (input) => { input.value = ''; });
        await page.type(`#whatif-${name}`, text);
      }
      await page.keyboard.press('Enter');
      assert.equal(await tick(page), 1, 'the program started again');
      assert.equal(await isPaused(page), false, 'and plays on');
      assert.deepEqual(await errorsShown(page), {});
      assert.match(await page.$eval('#whatif-status', (p) => p.textContent), /^Running with your numbers: gravity −4\.9, ballX −1\.5, /);
      await assertToolBits(page, changes, 'at the start');
      for (const n of [59, 120, 400]) {
        await runToTick(page, n);
        await assertToolBits(page, changes, 'played');
      }
      // Another engine's bits, not the program's own.
      const program = (await toolRun()).get(await tick(page));
      assert.notEqual(bits((await teachValues(page, ['bodyY']))[0]), program[2], 'not the program\'s run');
      await page.click('#teach-play');
      for (let i = 0; i < 3; ++i) {
        await page.click('#teach-step');
        await assertToolBits(page, changes, 'stepped');
      }
      await page.click('#teach-back');
      await assertToolBits(page, changes, 'a tick back, replayed from the start with the same numbers');
      await page.click('#replay');
      await page.click('#teach-step');
      assert.equal(await tick(page), 2);
      await assertToolBits(page, changes, 'Replay keeps the numbers');
      // Each value beside the line it replaces; a line that holds more than one says which.
      const source = fs.readFileSync(path.join(top, 'main.cpp'), 'utf8').split('\n');
      const marks = (await yours(page)).map(([id, text, note]) => [source[Number(id.split('-')[1]) - 1], text, note]);
      for (const [line, text] of marks) assert.equal(text, line, 'the line\'s own text is unchanged');
      assert.deepEqual(marks.map(([line, , note]) => [line.trim().replace(/\s*\/\/.*/, ''), note]).sort(), [
        ['btQuaternion(0.924f, 0.383f, 0, 0), 0, 0.2f, 0.7f, firstPlatformMotionState);', 'your value: tilt 30°'],
        ['btQuaternion(0.924f, -0.383f, 0, 0), 0, 0.5f, 0.9f, secondPlatformMotionState);', 'your value: restitution 0.5'],
        ['btScalar sphereRadius = 0.5f;', 'your value: 0.3'],
        ['btScalar spherePosX = -2.0f;', 'your value: −1.5'],
        ['world->setGravity(btVector3(0, -9.8f, 0));', 'your value: −4.9'],
        ['0, 0.2f, 0.7f, floorMotionState);', 'your value: friction 0.6'],
      ].sort());
      // Changed again, from a changed run: the world is built from the newest numbers, not from
      // those the last run left in the program's variables.
      const again = { ...changes, ballX: '-1' };
      await page.$eval('#whatif-ballX', (input) => { input.value = ''; });
      await page.type('#whatif-ballX', again.ballX);
      await page.keyboard.press('Enter');
      assert.equal(await tick(page), 1, 'the program started again');
      await assertToolBits(page, again, 'changed again');
      assert.deepEqual(errors, []);
    });

    // Each case from a changed run that plays: the glue's numbers, the tick and the bits go on
    // as they were.
    const refusals = [
      { values: { gravity: 'abc' }, beside: 'gravity', words: /not a number/ },
      { values: { gravity: 'NaN' }, beside: 'gravity', words: /not a number/ },
      { values: { gravity: '-Infinity' }, beside: 'gravity', words: /not a number/ },
      { values: { gravity: '-1e999' }, beside: 'gravity', words: /not a number/ },
      { values: { gravity: '0x10' }, beside: 'gravity', words: /not a number/ },
      { values: { gravity: '' }, beside: 'gravity', words: /not a number/ },
      { values: { gravity: '5' }, beside: 'gravity', words: /outside the range.*\(−30 to 0\)/ },
      { values: { ballRadius: '0' }, beside: 'ballRadius', words: /more than 0/ },
      { values: { ballMass: '-1' }, beside: 'ballMass', words: /more than 0/ },
      { values: { secondBoardTilt: '90' }, beside: 'secondBoardTilt', words: /outside the range/ },
      { values: { ballY: '0.4' }, beside: 'ballY', words: /in or below the floor/, scene: true },
      { values: { ballX: '2', ballY: '2' }, beside: 'ballX', words: /inside the first board/, scene: true },
      { values: { ballX: '-2', ballY: '2.2', ballRadius: '0.3' }, beside: 'ballRadius', words: /inside the second board/, scene: true },
    ];
    test('bad input is refused in words beside it, and the running world keeps its numbers', async () => {
      const { page, errors } = await open(`?gravity=${changes.gravity}`);
      const used = await inUse(page);
      assert.equal(used.gravity, -4.9);
      for (const { values, beside, words, scene } of refusals) {
        await runToTick(page, (await tick(page)) + 5);
        await fill(page, values);
        const before = await tick(page);
        await page.click('#whatif-run');
        const shown = await errorsShown(page);
        assert.match(shown[beside] ?? '', words, `${JSON.stringify(values)}: beside ${beside}`);
        assert.match(await page.$eval('#whatif-status', (p) => p.textContent), scene ? /did not take them.*keeps its numbers/ : /refused.*keeps its numbers/);
        assert.equal(await page.$eval(`#whatif-${beside}`, (input) => input.getAttribute('aria-invalid')), 'true');
        assert.equal(await tick(page), before, 'the world was not started again');
        assert.deepEqual(await inUse(page), used, 'the glue keeps the numbers it had');
        await runToTick(page, before + 3);
        await assertToolBits(page, { gravity: changes.gravity }, `after ${JSON.stringify(values)}`);
        await fill(page, Object.fromEntries(Object.keys(values).map((name) => [name, String(used[name])])));
      }
      assert.deepEqual(errors, []);
    });

    // Straight to the glue, past the page's own checks: it refuses, says why, and keeps what
    // it had, so that nothing it refuses reaches Bullet.
    test('the glue refuses on its own what the page would refuse, and keeps its numbers', async () => {
      const { page, errors } = await open();
      await runToTick(page, 50);
      const got = await page.evaluate(() => {
        const glue = window.Module;
        const index = {};
        for (let i = 0; i < glue._teach_whatif_count(); ++i) {
          let name = '';
          for (let c; (c = glue._teach_whatif_text(0, i, name.length));) name += String.fromCharCode(c);
          index[name] = i;
        }
        const numbers = () => Array.from({ length: glue._teach_whatif_count() }, (_, i) => glue._teach_whatif_number(3, i));
        const before = numbers();
        const cases = [['gravity', NaN], ['gravity', Infinity], ['gravity', 1], ['gravity', -31], ['ballRadius', 0],
                       ['ballRadius', -0.5], ['ballMass', 0], ['ballY', 16], ['firstBoardTilt', 81], ['floorFriction', -0.1]];
        const refused = cases.map(([name, value]) => {
          const alone = glue._teach_whatif_propose(index[name], value);
          glue._teach_whatif_propose(index.ballX, -1); // a good value beside it is refused with it
          return [name, value, alone, glue._teach_whatif_use()];
        });
        refused.push(['no such input', 0, glue._teach_whatif_propose(-1, 0), glue._teach_whatif_use()]);
        refused.push(['past the last', 0, glue._teach_whatif_propose(glue._teach_whatif_count(), 0), glue._teach_whatif_use()]);
        // A scene no single value makes: each value fine, the ball inside the first board.
        const scene = [glue._teach_whatif_propose(index.ballX, 2), glue._teach_whatif_propose(index.ballY, 2), glue._teach_whatif_use()];
        const words = (problem) => {
          let text = '';
          for (let c; (c = glue._teach_whatif_text(2, problem, text.length));) text += String.fromCharCode(c);
          return text;
        };
        return { refused, scene, words: [1, 2, 3, 4, 5, 6, 7].map(words), same: JSON.stringify(numbers()) === JSON.stringify(before) };
      });
      for (const [name, value, alone, use] of got.refused) {
        assert.ok(alone > 0, `${name} = ${value} refused (${alone})`);
        assert.equal(use, alone, `${name} = ${value}: the proposal refused with it`);
      }
      assert.deepEqual(got.scene, [0, 0, 4], 'each value fine, the scene refused: inside the first board');
      assert.ok(got.words.every((text) => text.length > 10), 'each problem has its words');
      assert.equal(got.same, true, 'the numbers in use are those it had');
      await page.click('#replay');
      await runToTick(page, 70);
      await assertToolBits(page, {}, 'replayed after the refusals');
      assert.deepEqual(errors, []);
    });

    test('the address carries the numbers and the tick, and opens the same run at that tick', async () => {
      const first = await open();
      await first.page.click('#whatif summary');
      await fill(first.page, changes);
      await first.page.click('#whatif-run');
      await runToTick(first.page, 130);
      await first.page.click('#teach-play');
      for (let i = 0; i < 7; ++i) await first.page.click('#teach-step');
      const query = await search(first.page);
      const asked = new URLSearchParams(query);
      assert.equal(asked.get('tick'), '137');
      assert.deepEqual(Object.fromEntries([...asked].filter(([name]) => name !== 'tick')), changes, 'only the numbers changed');
      await first.page.click('#teach-play');
      assert.equal(new URLSearchParams(await search(first.page)).has('tick'), false, 'playing, no tick');
      const { page, errors } = await open(query);
      assert.equal(await tick(page), 137);
      assert.equal(await isPaused(page), true);
      await assertToolBits(page, changes, 'opened from the link');
      assert.equal(await page.$eval('#whatif', (d) => d.open), true, 'the panel open on the numbers');
      assert.equal(await page.$eval('#whatif-gravity', (input) => input.value), '-4.9');
      assert.equal((await yours(page)).length, 6);
      assert.equal(await search(page), query);
      assert.deepEqual(errors, []);
    });

    // A link's bad values are left at the program's numbers and named; those the program can
    // take are used, unless together they make a scene it cannot.
    const links = [
      { query: '?gravity=abc&ballRadius=-1&nope=3&tick=99999&ballX=-1.5&firstBoardTilt=NaN', used: { ballX: '-1.5' }, tick: null,
        said: [/gravity=abc \(gravity is not a number/, /ballRadius=-1 \(ballRadius must be more than 0/, /nope=3 \(nope is not one of/,
               /tick=99999 \(a tick is a whole number from 1 to 1250/, /firstBoardTilt=NaN/] },
      { query: '?ballX=2&ballY=2&tick=40', used: {}, tick: 40, said: [/ballX=2, ballY=2, \(together, the scene puts the ball inside the first board/] },
      { query: '?gravity=-4.9&tick=1.5', used: { gravity: '-4.9' }, tick: null, said: [/tick=1\.5/] },
    ];
    for (const link of links) {
      test(`a link with values the program cannot take opens with its numbers for those and says so: ${link.query}`, async () => {
        const { page, errors } = await open(link.query);
        const said = await page.$eval('#whatif-status', (p) => p.textContent);
        assert.match(said, /The address asked for numbers the program cannot take, so it ignored them: /);
        for (const pattern of link.said) assert.match(said, pattern);
        const [used, program] = [await inUse(page), await glueNumbers(page, 2)];
        assert.deepEqual(Object.fromEntries(Object.keys(used).filter((name) => used[name] !== program[name])
          .map((name) => [name, String(used[name])])), link.used);
        if (link.tick) {
          assert.equal(await tick(page), link.tick);
          assert.equal(await isPaused(page), true);
        } else {
          await runToTick(page, 45);
        }
        await assertToolBits(page, link.used, 'opened from the link');
        assert.deepEqual(errors, []);
      });
    }

    // A program that stopped answers no call: the panel offers none.
    test('once the program has stopped, the panel\'s buttons are off', async () => {
      const { page } = await open();
      await runToTick(page, 20);
      await page.evaluate((t) => {
        window.Module.ctx.clear = () => { throw new Error('the graphics call failed'); };
        // From a timer of the page's, so that the page meets the error uncaught.
        const id = setInterval(() => {
          clearInterval(id);
          window.testClock.runTo(t);
        }, 0);
      }, frameTime(40));
      await waitFor(page, () => document.getElementById('stage').dataset.state !== 'running', null, { what: 'the program to stop' });
      assert.deepEqual(await page.$$eval('#whatif-run, #whatif-reset', (all) => all.map((b) => b.disabled)), [true, true]);
    });

    test('the program\'s numbers reset every one, and the bits are the tool\'s without --set', async () => {
      const { page, errors } = await open(`?${new URLSearchParams(changes)}`);
      await runToTick(page, 200);
      await page.click('#teach-play');
      await shot(page, 'changed');
      await page.click('#whatif-reset');
      assert.equal(await tick(page), 1);
      const rows = await page.$$eval('.whatif-row', (all) => all.map((row) => [row.querySelector('input').value,
        row.querySelector('.whatif-help').textContent.split('the program\'s: ')[1].replace('−', '-')]));
      for (const [value, programs] of rows) assert.equal(value, programs);
      assert.deepEqual(await yours(page), [], 'no value marked in the code');
      assert.equal(await search(page), '?tick=1', 'the address holds only the tick');
      assert.match(await page.$eval('#whatif-status', (p) => p.textContent), /the program's own numbers/);
      await assertToolBits(page, {}, 'reset');
      await page.click('#teach-play');
      for (const n of [59, 200]) {
        await runToTick(page, n);
        await assertToolBits(page, {}, 'after the reset');
      }
      await page.click('#teach-play');
      await shot(page, 'program');
      // A run with every number typed as the program's is the program's own too.
      await page.click('#whatif-run');
      assert.deepEqual(await page.$$eval('.whatif-yours', (all) => all.length), 0);
      assert.equal(await tick(page), 1);
      await page.click('#teach-play');
      await runToTick(page, 200);
      await assertToolBits(page, {}, 'run with the program\'s numbers as shown');
      assert.deepEqual(errors, []);
    });

    // The height's samples against the tool's drawn ball, less its radius: what stays is the
    // floor's top, the same at every tick of both runs (neither moves the floor).
    test('with changed numbers the plots show the program\'s run dashed under the changed one, both the tool\'s; reset drops it', async () => {
      const { page, errors } = await open();
      await runToTick(page, 300);
      await page.$eval('#whatif', (d) => { d.open = true; });
      await fill(page, changes);
      await page.click('#whatif-run');
      await runToTick(page, 250);
      await page.click('#teach-play');
      const [programs, changed] = await Promise.all([toolRun(), toolRun(changes)]);
      const lines = await page.evaluate(() => window.teachPage.plotted());
      assert.equal(lines.yours.length, 250, 'the changed run\'s line, one sample a tick');
      assert.deepEqual(lines.programs.map(([n]) => n), lines.yours.map(([n]) => n), 'the program\'s line at the same ticks');
      const floors = [];
      for (const [line, tool, radius] of [[lines.programs, programs, 0.5], [lines.yours, changed, Number(changes.ballRadius)]])
        for (const [n, height] of line) floors.push(height + radius - asFloat(tool.get(n)[14]));
      const far = floors.filter((floor) => Math.abs(floor - floors[0]) > 1e-5);
      assert.deepEqual(far, [], `every sample the tool's (the floor's top ${floors[0]})`);
      assert.notDeepEqual(lines.programs.slice(-1), lines.yours.slice(-1), 'two runs, not one');
      // Both lines drawn, told apart by the key as well as by colour.
      const drawn = () => page.evaluate(() => {
        const style = getComputedStyle(document.getElementById('teach'));
        const probe = document.createElement('canvas').getContext('2d');
        const counts = {};
        for (const name of ['programs', 'height']) {
          probe.fillStyle = style.getPropertyValue(`--teach-plot-${name}`).trim();
          probe.fillRect(0, 0, 1, 1);
          const want = probe.getImageData(0, 0, 1, 1).data;
          const canvas = document.querySelector('#teach-plot .teach-plot-line');
          const data = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
          counts[name] = 0;
          for (let i = 0; i < data.length; i += 4)
            if ([0, 1, 2].every((c) => Math.abs(data[i + c] - want[c]) < 8) && data[i + 3] > 200) ++counts[name];
        }
        const key = document.getElementById('teach-plot-key');
        return { ...counts, key: key.hidden ? '' : key.textContent };
      });
      const both = await drawn();
      assert.ok(both.programs > 50 && both.height > 50, `both lines drawn: ${JSON.stringify(both)}`);
      assert.equal(both.key, 'your numbers (solid) the program\'s numbers (dashed)');
      await shot(page, 'plots');
      await page.click('#whatif-reset');
      await page.click('#teach-play');
      await runToTick(page, 100);
      await page.click('#teach-play');
      const one = await page.evaluate(() => window.teachPage.plotted());
      assert.deepEqual([one.yours.length, one.programs.length], [0, 100], 'one line, the program\'s');
      for (const [n, height] of one.programs) assert.ok(Math.abs(height + 0.5 - asFloat(programs.get(n)[14]) - floors[0]) <= 1e-5, `tick ${n}`);
      const reset = await drawn();
      assert.deepEqual([reset.programs, reset.key], [0, ''], 'no dashed line and no key');
      assert.deepEqual(errors, []);
    });

    // Changed at the program's tick 20: the program's run is the glue's, not what the page saw
    // of it, at the timeline's end (reached by a seek) and past it (played), where the glue runs
    // it further. Each sample against the tool's program run: the height as the floor's top, the
    // same at every tick, and the energy from the tool's velocity, spin and height.
    test('the program\'s dashed line covers every tick of the changed one, the tool\'s run, to the timeline\'s end and past it', async () => {
      const { page, errors } = await open();
      await runToTick(page, 20);
      await page.$eval('#whatif', (d) => { d.open = true; });
      await fill(page, changes);
      await page.click('#whatif-run');
      const far = toolTicks + 200;
      const [programs, changed] = await Promise.all([toolRun({}, far), toolRun(changes, far)]);
      const [mass, radius, gravity] = [1, 0.5, -9.8]; // main.cpp's
      const dot = (a) => a.reduce((sum, x) => sum + x * x, 0);
      // The floor's top, from a sample's height and the tool's drawn ball.
      const floor = (line, n, tool = programs, r = radius) => asFloat(tool.get(n)[14]) - line[1] - r;
      let floorTop = null;
      for (const [how, to] of [['sought', toolTicks], ['played', far]]) {
        if (how === 'sought') {
          await page.$eval('#teach-goto', (box, n) => {
            box.value = String(n);
            box.dispatchEvent(new Event('change', { bubbles: true }));
          }, to);
        } else {
          await page.click('#teach-play');
          await runToTick(page, to);
          await page.click('#teach-play');
        }
        assert.equal(await tick(page), to, how);
        const lines = await page.evaluate(() => window.teachPage.plotted());
        assert.ok(lines.yours.length > 600 && lines.yours.at(-1)[0] === to, `${how}: the changed run's last 10 s (${lines.yours.length} samples)`);
        assert.deepEqual(lines.programs.map(([n]) => n), lines.yours.map(([n]) => n), `${how}: the program's line at every tick of the changed one`);
        floorTop ??= floor(lines.programs[0], lines.programs[0][0]);
        const wrong = [];
        for (const line of lines.programs) {
          const [n, , energy] = line;
          const tool = programs.get(n).map(asFloat);
          const expected = 0.5 * mass * dot(tool.slice(25, 28)) + 0.2 * mass * radius * radius * dot(tool.slice(28, 31)) -
            mass * gravity * (tool[2] - floorTop - radius);
          if (Math.abs(floor(line, n) - floorTop) > 1e-5 || Math.abs(energy - expected) > 1e-4 * Math.max(1, expected))
            wrong.push(`tick ${n}: height ${line[1]}, energy ${energy} against ${expected}`);
        }
        assert.deepEqual(wrong.slice(0, 5), [], `${how}: every sample the tool's program run (the floor's top ${floorTop})`);
        // Fallen off the floor, far below it, the changed ball's height keeps fewer of its digits.
        const off = lines.yours.filter((line) => Math.abs(floor(line, line[0], changed, Number(changes.ballRadius)) - floorTop) > 1e-5 * Math.max(1, Math.abs(line[1])));
        assert.deepEqual(off.slice(0, 5), [], `${how}: the changed line the tool's changed run`);
        await shot(page, `energy-${how}`, '#teach-energy-plot');
      }
      assert.deepEqual(errors, []);
    });

    // As teach-contact.mjs holds the other lines: at least 3:1 against the page behind the plot,
    // and drawn in that colour (Firefox's scheme follows the system's alone).
    test('the program\'s dashed line stands out from the plot, light and dark', async () => {
      const { page, errors } = await open();
      await page.$eval('#whatif', (d) => { d.open = true; });
      await fill(page, changes);
      await page.click('#whatif-run');
      await runToTick(page, 300);
      await page.click('#teach-play');
      const schemes = engine === 'chromium' ? ['light', 'dark'] : ['light'];
      for (const scheme of schemes) {
        if (engine === 'chromium') await page.emulateMediaFeatures([{ name: 'prefers-color-scheme', value: scheme }]);
        await waitFor(page, (dark) => matchMedia('(prefers-color-scheme: dark)').matches === dark, scheme === 'dark', { what: `the ${scheme} scheme` });
        const colour = await colours(page);
        const ratio = contrast(colour.programs, colour.background);
        assert.ok(ratio >= 3, `${scheme}: the program's line's contrast, ${ratio.toFixed(2)}:1 against ${colour.background}`);
        const plot = await plotImage(page, 'teach-plot');
        let drawn = 0;
        for (let x = Math.ceil(plot.left) + 2; x < plot.right; ++x)
          for (let y = Math.ceil(plot.top); y < plot.bottom; ++y) if (plot.like(x, y, channels(colour.programs), 24)) ++drawn;
        assert.ok(drawn > 100, `${scheme}: the program's line drawn in its colour (${drawn} pixels of ${colour.programs})`);
        await shot(page, `plots-${scheme}`, '#teach-plot');
        await shot(page, `energy-${scheme}`, '#teach-energy-plot');
      }
      if (engine === 'chromium') await page.emulateMediaFeatures([{ name: 'prefers-color-scheme', value: 'light' }]);
      assert.deepEqual(errors, []);
    });

    // A coefficient is shown as the program has it, never rounded: as the address writes it.
    test('each body\'s restitution and friction are shown in full, as the address has them', async () => {
      const { page, errors } = await open();
      const mine = { ballRestitution: '0.55', floorFriction: '0.125', firstBoardFriction: '0.125', secondBoardFriction: '0.125' };
      await page.$eval('#whatif', (d) => { d.open = true; });
      await fill(page, mine);
      await page.click('#whatif-run');
      await runToTick(page, 100);
      await page.click('#teach-play');
      const shown = await page.evaluate(() => Object.fromEntries(['touched', 'restitution', 'friction'].map((name) =>
        [name, document.getElementById(`teach-${name}`).textContent])));
      const query = new URLSearchParams(await search(page));
      assert.deepEqual(Object.keys(mine).map((name) => query.get(name)), Object.values(mine), 'the address');
      const restitutions = { 'the floor': '0.7', 'the first board': '0.7', 'the second board': '0.9' };
      assert.ok(restitutions[shown.touched], `the ball has met a body (${shown.touched})`);
      assert.match(shown.restitution, new RegExp(` = ball 0\\.55 × ${restitutions[shown.touched].replace('.', '\\.')}$`));
      assert.match(shown.friction, / = ball 0\.2 × 0\.125$/);
      assert.deepEqual(errors, []);
    });
  });

  // The page, or the element matching selector.
  async function shot(page, name, selector = null) {
    if (!shots) return;
    fs.mkdirSync(shots, { recursive: true });
    await page.evaluate(() => document.querySelector('.whatif-yours, #teach-fn-initPhysics')?.scrollIntoView({ block: 'center' }));
    await page.evaluate(() => window.testClock.painted());
    const file = path.join(shots, `${engine}-whatif-${name}.png`);
    if (selector) await (await page.$(selector)).screenshot({ path: file });
    else await page.screenshot({ path: file, fullPage: true });
  }
}
