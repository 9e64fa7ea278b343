// SPDX-License-Identifier: MIT
// The page's last contact, energy and plots (web/teach/) in one engine. The contact the glue
// reads from Bullet's manifolds is checked against the ball as the desktop determinism tool has
// it: its point on the ball's surface, at the radius from where the centre was when Bullet found
// it, its normal a unit along that radius from the other body to the ball, and, at the first
// contact with each body, that body's face. The energy is the tool's velocity, spin and height
// with main.cpp's mass, radius and gravity; it never rises from tick to tick, and each bounce's
// loss is the energy before its first impulse less the energy after its last. The plots scroll
// over the last 10 s, with the now marker at the newest sample, in colours of at least 3:1
// against the page (4.5:1 for their labels), light and dark. chromium.test.mjs and
// firefox.test.mjs run it, one engine each.
import { beforeEach, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { browserSession, decodePng, mainSource, pageClock, waitFor } from './browser.mjs';
import { teachIndices } from './glue.mjs';
import { determinism } from './teach.mjs';

const lastTick = 1250; // the page's timeline's end, to which the tool is run

const asFloat = (hex) => new DataView(Uint32Array.of(parseInt(hex, 16)).buffer).getFloat32(0, true);

// main.cpp's own numbers, as the float the program holds each in.
function programNumbers() {
  const source = fs.readFileSync(mainSource, 'utf8');
  const number = (pattern) => {
    const found = pattern.exec(source);
    assert.ok(found, `main.cpp has ${pattern}`);
    return Math.fround(Number(found[1]));
  };
  const floorY = /btScalar floorPosY = ([-\d.]+)f;/.exec(source);
  return {
    mass: number(/btScalar sphereMass = ([-\d.]+)f;/),
    radius: number(/btScalar sphereRadius = ([-\d.]+)f;/),
    gravity: number(/setGravity\(btVector3\(0, (-[\d.]+)f, 0\)\)/),
    floorTop: Math.fround(floorY ? Number(floorY[1]) : 0) + number(/btScalar floorHeight = ([-\d.]+)f;/) / 2,
  };
}

const sub = (a, b) => a.map((x, i) => x - b[i]);
const dot = (a, b) => a.reduce((sum, x, i) => sum + x * b[i], 0);
const length = (a) => Math.sqrt(dot(a, a));

// WCAG's relative luminance and contrast ratio, from a computed rgb() or rgba() colour.
export const channels = (colour) => colour.match(/[\d.]+/g).slice(0, 3).map(Number);
function luminance(colour) {
  const [r, g, b] = channels(colour).map((c) => {
    const s = c / 255;
    return s <= 0.04045 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
  });
  return 0.2126 * r + 0.7152 * g + 0.0722 * b;
}
export const contrast = (a, b) => {
  const [x, y] = [luminance(a), luminance(b)].sort((p, q) => q - p);
  return (x + 0.05) / (y + 0.05);
};

// The plot's drawing as the page has it: its area in CSS pixels, its window, its pixels.
export async function plotImage(page, id) {
  const info = await page.$eval(`#${id}`, (box) => ({ ...box.dataset,
    nowX: box.querySelector('.teach-plot-now').getBoundingClientRect().left - box.getBoundingClientRect().left }));
  const [left, top, right, bottom] = info.area.split(' ').map(Number);
  const image = decodePng(Buffer.from(await (await page.$(`#${id}`)).screenshot()));
  const x = (t) => left + ((t - Number(info.from)) / 10) * (right - left);
  const pixel = (px, py) => {
    const i = (Math.round(py) * image.width + Math.round(px)) * 3;
    return [image.rgb[i], image.rgb[i + 1], image.rgb[i + 2]];
  };
  const like = (px, py, colour, by = 48) => pixel(px, py).every((c, i) => Math.abs(c - colour[i]) <= by);
  return { ...info, left, top, right, bottom, image, x, pixel, like, from: Number(info.from), scale: Number(info.top), step: 10 / (right - left) };
}
// The plot's colours as the style gives them, in rgb(), and the page's background behind it.
export const colours = (page) => page.evaluate(() => {
  const probe = document.createElement('span');
  document.getElementById('teach').append(probe);
  const resolve = (name) => {
    probe.style.color = `var(${name})`;
    return getComputedStyle(probe).color;
  };
  const out = Object.fromEntries(['axis', 'now', 'height', 'energy', 'programs'].map((name) => [name, resolve(`--teach-plot-${name}`)]));
  probe.remove();
  let element = document.getElementById('teach-plot');
  while (element && /rgba\(0, 0, 0, 0\)|transparent/.test(getComputedStyle(element).backgroundColor)) element = element.parentElement;
  out.background = element ? getComputedStyle(element).backgroundColor : 'rgb(255, 255, 255)';
  out.text = getComputedStyle(document.body).color;
  return out;
});

// Every tick's values as the glue has them, from the first to the tick end: the page, paused,
// replayed and stepped there through its own tick box. page is puppeteer's, or anything with its
// evaluate(function, argument).
export async function recordTicks(page, end) {
  const indices = await page.evaluate(teachIndices);
  const ticks = await page.evaluate(({ indices, end }) => {
    const names = Object.keys(indices);
    const seen = [];
    const ticked = window.teachPage.ticked;
    window.teachPage.ticked = function () {
      seen.push(Object.fromEntries(names.map((name) => [name, window.Module._teach_value(indices[name])])));
      return ticked.call(this);
    };
    document.getElementById('replay').click();
    const box = document.getElementById('teach-goto');
    box.value = String(end);
    box.dispatchEvent(new Event('change', { bubbles: true }));
    window.teachPage.ticked = ticked;
    return seen;
  }, { indices, end });
  assert.deepEqual(ticks.map((t) => t.tick), Array.from({ length: end }, (_, i) => i + 1), 'every tick recorded');
  return ticks;
}

// The contact at each tick that has one, against the tool's ball (tool: the tool's lines by tick).
export function checkContacts(ticks, tool) {
  const { radius } = programNumbers();
  const centre = (n) => tool.get(n).slice(1, 4).map(asFloat);
  const axes = (t, prefix) => ['X', 'Y', 'Z'].map((axis) => t[`${prefix}${axis}`]);
  const contacts = ticks.filter((t) => t.contactTick === t.tick);
  assert.ok(contacts.length > 100, `a contact at many ticks (${contacts.length})`);
  for (const t of contacts) {
    const where = `tick ${t.tick}, with body ${t.contactWith}`;
    const [ball, other, normal] = [axes(t, 'contactBall'), axes(t, 'contactOther'), axes(t, 'contactNormal')];
    // Bullet finds contacts before the step moves the ball: the centre then is the tick
    // before's, a tick taking one substep at most.
    const then = centre(t.tick - 1);
    assert.ok(Math.abs(length(normal) - 1) < 1e-5, `${where}: the normal is a unit (${length(normal)})`);
    assert.ok(Math.abs(length(sub(ball, then)) - radius) < 1e-4, `${where}: the point is on the ball's surface (${length(sub(ball, then))} from its centre)`);
    assert.ok(length(sub(normal, sub(then, ball).map((x) => x / radius))) < 1e-3, `${where}: the normal runs along the radius to the centre`);
    assert.ok(dot(sub(then, other), normal) > 0, `${where}: the normal points from the other body to the ball`);
    assert.ok(length(sub(ball, other.map((x, i) => x + normal[i] * t.contactDistance))) < 1e-4,
      `${where}: the two points are the distance apart along the normal`);
    assert.ok(t.contactImpulse > 0 && t.contactWith >= 1 && t.contactWith <= 3, `${where}: it pushed the ball`);
  }
  // The first time the ball meets each body it meets a face: the floor's top and the
  // boards' upper faces, each tilted 45 degrees into the V.
  const half = Math.SQRT1_2;
  for (const [body, face] of [[1, [0, 1, 0]], [2, [-half, half, 0]], [3, [half, half, 0]]]) {
    const first = contacts.find((t) => t.contactWith === body);
    assert.ok(first, `the ball meets body ${body}`);
    assert.ok(length(sub(axes(first, 'contactNormal'), face)) < 2e-3, `tick ${first.tick}: body ${body}'s face normal`);
  }
}

// The energy at each tick against the tool's ball with main.cpp's numbers, and each bounce's loss.
export function checkEnergy(ticks, tool) {
  const last = ticks.at(-1).tick;
  const { mass, radius, gravity, floorTop } = programNumbers();
  const inertia = 0.4 * mass * radius * radius; // a solid sphere's
  const near = (got, expected, what) =>
    assert.ok(Math.abs(got - expected) <= 1e-5 * Math.max(1, Math.abs(expected)), `${what}: ${got} against ${expected}`);
  for (const t of ticks) {
    const line = tool.get(t.tick).map(asFloat);
    const [velocity, spin] = [line.slice(25, 28), line.slice(28, 31)];
    near(t.linearEnergy, 0.5 * mass * dot(velocity, velocity), `tick ${t.tick}: kinetic`);
    near(t.rotationalEnergy, 0.5 * inertia * dot(spin, spin), `tick ${t.tick}: rotational`);
    near(t.potentialEnergy, -mass * gravity * (line[2] - floorTop - radius), `tick ${t.tick}: potential`);
    near(t.energy, t.linearEnergy + t.rotationalEnergy + t.potentialEnergy, `tick ${t.tick}: the sum`);
  }
  const rises = ticks.slice(1).filter((t, i) => t.energy > ticks[i].energy + 1e-5).map((t) => t.tick);
  assert.deepEqual(rises, [], 'the energy never rises from one tick to the next');
  // Each bounce: before it, the energy of the tick before its first; after it, that of one of
  // its own few ticks, never more than before.
  const starts = ticks.filter((t, i) => i && t.bounces > ticks[i - 1].bounces);
  assert.ok(starts.length >= 10, `bounces (${starts.length})`);
  const energyAt = new Map(ticks.map((t) => [t.tick, t.energy]));
  starts.forEach((start, k) => {
    const end = ticks[(starts[k + 1]?.tick ?? last + 1) - 2];
    const where = `the bounce at tick ${start.tick}`;
    assert.equal(start.bounceTick, start.tick, `${where}: its tick`);
    assert.equal(end.bounceBefore, energyAt.get(start.tick - 1), `${where}: the energy before it`);
    const afterTick = [0, 1, 2, 3, 4].map((d) => start.tick + d).find((n) => energyAt.get(n) === end.bounceAfter);
    assert.ok(afterTick, `${where}: the energy after it is one of its first ticks' (${end.bounceAfter})`);
    assert.equal(end.bounceLoss, end.bounceBefore - end.bounceAfter, `${where}: the loss`);
    assert.ok(end.bounceLoss > 0, `${where}: takes energy (${end.bounceLoss} J)`);
  });
}

export function contactSuite(engine) {
  let tool;
  const session = browserSession(engine, () => determinism().then((t) => { tool = t; }));
  const { opened, setUp, setUpOptions } = session;

  // One page for the group, paused, with every tick's values as the glue has them recorded:
  // the program replayed and stepped to the timeline's end through the page's own tick box.
  let shared;
  const recorded = () => (shared ??= (async () => {
    const page = await session.browser.newPage();
    opened.push(page);
    const errors = [];
    page.on('pageerror', (e) => errors.push(e.message));
    await page.setViewport({ width: 1400, height: 1000 });
    await page.evaluateOnNewDocument(pageClock);
    await page.goto(session.server.url);
    await waitFor(page, () => document.getElementById('stage')?.dataset.state === 'running' &&
      window.Module?.calledRun && !document.getElementById('teach-play').hidden, null, { what: 'the program to run' });
    await page.click('#teach-play');
    const ticks = await recordTicks(page, lastTick);
    return { page, errors, ticks };
  })());

  describe(`${engine}: the last contact and the energy`, () => {
    beforeEach(setUp, setUpOptions);

    test('the last contact is Bullet\'s, on the ball where it was, its normal from the other body to the ball', async () => {
      const { ticks, errors } = await recorded();
      checkContacts(ticks, tool);
      assert.deepEqual(errors, []);
    });

    test('the energy is the tool\'s velocity, spin and height with main.cpp\'s numbers, never rises, and each bounce\'s loss is its own', async () => {
      const { page, ticks, errors } = await recorded();
      checkEnergy(ticks, tool);
      // What the numbers say, at the timeline's end, where the page is.
      const last = ticks.at(-1);
      const shown = await page.evaluate(() => Object.fromEntries(['contact', 'normal', 'energy', 'loss'].map((name) =>
        [name, document.getElementById(`teach-${name}`).textContent])));
      const bodies = ['nothing', 'the floor', 'the first board', 'the second board'];
      assert.match(shown.contact, new RegExp(`^with ${bodies[last.contactWith]}, at tick ${last.contactTick}: on the ball \\(.*\\) units, on ${bodies[last.contactWith]} \\(.*\\) units$`));
      assert.match(shown.normal, /^\(-?\d\.\d{3}, -?\d\.\d{3}, -?\d\.\d{3}\), (overlap|gap) \d\.\d{3} units, impulse \d+\.\d{3} N s$/);
      assert.match(shown.energy, /^-?\d+\.\d{2} J = \d+\.\d{2} \+ \d+\.\d{2} \+ -?\d+\.\d{2} J$/);
      const loss = (last.bounceLoss).toFixed(2);
      const share = ((100 * last.bounceLoss) / last.bounceBefore).toFixed(1);
      assert.equal(shown.loss, `${loss} J, ${share} % of ${last.bounceBefore.toFixed(2)} J, off ${bodies[last.bounceWith]} at tick ${last.bounceTick}`);
      assert.deepEqual(errors, []);
    });
  });

  describe(`${engine}: the plots`, () => {
    beforeEach(setUp, setUpOptions);

    // rgb(r, g, b) as [r, g, b].
    const rgb = (colour) => channels(colour);
    // How many rows of the plot's area the colour fills in the column at x (a pixel either side).
    const columnShare = (plot, x, colour) => {
      let rows = 0;
      for (let y = plot.top + 1; y < plot.bottom; ++y)
        if ([-1, 0, 1].some((d) => plot.like(x + d, y, colour))) ++rows;
      return rows / (plot.bottom - plot.top - 1);
    };

    test('the plots scroll over the last 10 s, the now marker at the newest sample, the old data gone', async () => {
      const { page, errors, ticks } = await recorded();
      const { floorTop, radius } = programNumbers();
      const colour = await colours(page);
      const heightAt = (n) => asFloat(tool.get(n)[14]) - floorTop - radius;
      // tick: before 10 s the window starts at 0 and the now marker moves; after, it scrolls.
      for (const n of [300, 700, 1000]) {
        await page.$eval('#teach-goto', (box, to) => {
          box.value = String(to);
          box.dispatchEvent(new Event('change', { bubbles: true }));
        }, n);
        const t = n * 0.016;
        for (const [id, line] of [['teach-plot', colour.height], ['teach-energy-plot', colour.energy]]) {
          const plot = await plotImage(page, id);
          const where = `${id} at tick ${n}`;
          assert.ok(Math.abs(plot.from - Math.max(0, t - 10)) <= plot.step, `${where}: the window is the last 10 s (from ${plot.from})`);
          assert.ok(Math.abs(plot.nowX - plot.x(t)) <= 1, `${where}: the now marker at the newest sample (${plot.nowX} against ${plot.x(t).toFixed(1)})`);
          const share = columnShare(plot, plot.nowX, rgb(colour.now));
          assert.ok(share > 0.6, `${where}: the now marker stands at the newest sample (${(100 * share).toFixed(0)} % of its column)`);
          // Nothing drawn after the newest sample but the marker's label; nothing left of the
          // value axis but labels.
          let late = 0;
          for (let x = Math.ceil(plot.nowX) + 5; x < plot.right; ++x)
            for (let y = plot.top + 14; y < plot.bottom - 2; ++y) if (plot.like(x, y, rgb(line), 24)) ++late;
          assert.equal(late, 0, `${where}: no line after now`);
        }
        // The height's line where the tool has the ball, at the window's left edge too: the old
        // data scrolled there, not cleared away.
        const plot = await plotImage(page, 'teach-plot');
        for (const at of [Math.max(1, n - 600), n - 50]) {
          const x = plot.x(at * 0.016);
          const y = plot.bottom - (heightAt(at) / plot.scale) * (plot.bottom - plot.top);
          let found = false;
          for (let dx = -2; dx <= 2 && !found; ++dx)
            for (let dy = -3; dy <= 3 && !found; ++dy) found = plot.like(x + dx, y + dy, rgb(colour.height));
          assert.ok(found, `tick ${n}: the height's line at tick ${at} (${x.toFixed(0)}, ${y.toFixed(0)})`);
        }
      }
      // At 16 s the energy's scale is the window's, not that of the drop from 62 J long gone.
      const energy = await plotImage(page, 'teach-energy-plot');
      const most = Math.max(...ticks.filter((t) => t.tick <= 1000 && t.tick * 0.016 >= energy.from).map((t) => t.energy));
      assert.ok(energy.scale >= most && energy.scale <= 2 * most,
        `the energy's scale is the window's: up to ${energy.scale} J for at most ${most.toFixed(3)} J`);
      assert.deepEqual(errors, []);
    });

    test('each line, axis and label of the plots stands out from the page, light and dark', async () => {
      const { page, errors } = await recorded();
      const schemes = engine === 'chromium' ? ['light', 'dark'] : ['light'];
      for (const scheme of schemes) {
        if (engine === 'chromium') await page.emulateMediaFeatures([{ name: 'prefers-color-scheme', value: scheme }]);
        await waitFor(page, (dark) => matchMedia('(prefers-color-scheme: dark)').matches === dark, scheme === 'dark', { what: `the ${scheme} scheme` });
        const colour = await colours(page);
        for (const name of ['axis', 'now', 'height', 'energy'])
          assert.ok(contrast(colour[name], colour.background) >= 3, `${scheme}: the ${name} line's contrast, ${contrast(colour[name], colour.background).toFixed(2)}:1`);
        assert.ok(contrast(colour.text, colour.background) >= 4.5, `${scheme}: the labels' contrast`);
        // Drawn in those colours: the now marker, and the floor's line under the resting ball.
        await page.click('#teach-step');
        const plot = await plotImage(page, 'teach-plot');
        assert.ok(columnShare(plot, plot.nowX, rgb(colour.now)) > 0.6, `${scheme}: the now marker in its colour`);
        assert.ok(plot.like(plot.nowX - 5 / plot.step, plot.bottom - 1, rgb(colour.height)), `${scheme}: the height's line in its colour (${plot.pixel(plot.nowX - 5 / plot.step, plot.bottom - 1)} against ${colour.height})`);
        assert.ok(plot.like(plot.left, (plot.top + plot.bottom) / 2, rgb(colour.axis)), `${scheme}: the value axis in its colour`);
      }
      if (engine === 'chromium') await page.emulateMediaFeatures([{ name: 'prefers-color-scheme', value: 'light' }]);
      assert.deepEqual(errors, []);
    });
  });
}
