// SPDX-License-Identifier: MIT
// What axe-core, the accessibility checker, finds wrong with the page (index.html, page.js and
// web/teach/) in one engine: nothing, on a desktop window and on a phone, in the light colour
// scheme and, where the driver can ask for it (Chromium's), the dark one, while the program runs,
// and paused at tick 49 (the ball in view, the ghost of the body's pose and its legend shown)
// with the What if? panel and the keys list open.
// chromium.test.mjs and firefox.test.mjs run it, one engine each; webkit.test.mjs runs
// axeInWebKit (webkit-axe.mjs) on a desktop window, light.
import { beforeEach, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { browserSession, pageClock, runToTick, waitFor } from './browser.mjs';
import { teachValues } from './glue.mjs';

// axe-core's own file, as package-lock.json pins it, read once.
let source;
export const axeSource = () => (source ??= fs.readFileSync(new URL('node_modules/axe-core/axe.min.js', import.meta.url), 'utf8'));

// Run in the page, once axe is in it: axe's violations, each as { id, impact, help, count,
// targets, summary } (the first few elements' selectors, and what is wrong with the first).
// axe moves from one rule to the next on setTimeout, which is the test's clock here: it is fired
// at the clock's present moment, a real task at a time, until axe is done, so no tick comes due.
export function axeViolations() {
  let done = false;
  const channel = new MessageChannel();
  channel.port1.onmessage = () => {
    if (done) return;
    window.testClock.runTo(window.testClock.now);
    channel.port2.postMessage(0);
  };
  channel.port2.postMessage(0);
  return window.axe.run(document, { resultTypes: ['violations'] }).then((results) => results.violations.map((v) => ({
    id: v.id, impact: v.impact, help: v.help, count: v.nodes.length,
    targets: v.nodes.slice(0, 3).map((node) => node.target.join(' ')),
    summary: (v.nodes[0]?.failureSummary ?? '').replace(/\s+/g, ' ').trim(),
  }))).finally(() => {
    done = true;
    channel.port1.close();
  });
}

// What axe found, a line each, for a reader who has to fix it.
export const describeViolations = (found) => found.map((v) =>
  `  ${v.id} (${v.impact}): ${v.help}; ${v.count} element${v.count === 1 ? '' : 's'}, ${v.targets.join(', ')}` +
  `${v.summary ? `\n    ${v.summary}` : ''}`).join('\n');

// What axe finds on a running page with axe in it (page has puppeteer's evaluate(function,
// argument)): playing, and then paused at tick 49, the ghost of the body's pose shown beside the
// drawn ball, with the What if? panel and the keys list open; pause() presses the page's pause.
// Gives what it found in each, for describing, and how long axe took in each.
export async function axeFinds(page, pause) {
  const found = [];
  const times = [];
  const check = async (state) => {
    const start = Date.now();
    const violations = await page.evaluate(axeViolations);
    times.push(`${state} ${((Date.now() - start) / 1e3).toFixed(2)} s`);
    if (violations.length) found.push(`${state}:\n${describeViolations(violations)}`);
  };
  await check('running');
  await runToTick(page, 49);
  await pause();
  // WebKit's driver may answer a click before the page has handled it.
  await waitFor(page, () => window.Module._teach_paused() === 1, null, { what: 'the pause' });
  await page.evaluate(() => {
    for (const id of ['whatif', 'teach-keys']) document.getElementById(id).open = true;
  });
  assert.deepEqual(await teachValues(page, ['tick']), [49]);
  assert.deepEqual(await page.evaluate(() => [...['whatif', 'teach-keys'].map((id) => document.getElementById(id).open),
    !document.getElementById('teach-ghost-legend').hidden]), [true, true, true], 'the panel and the keys open, the ghost\'s legend shown');
  await check('paused at tick 49, everything open');
  return { found, times, version: await page.evaluate(() => window.axe.version) };
}

export const assertNothingFound = ({ found, version }) =>
  assert.equal(found.length, 0, `axe-core ${version} found:\n${found.join('\n')}`);

export function axeSuite(engine) {
  const session = browserSession(engine);
  const { opened, setUp, setUpOptions } = session;

  // A running page on the test's clock, laid out as a phone does where the driver can ask for it
  // (Chromium's: Firefox's only sizes the window), in the scheme asked for.
  async function open({ viewport, mobile, scheme }) {
    const page = await session.browser.newPage();
    opened.push(page);
    const errors = [];
    page.on('pageerror', (e) => errors.push(e.message));
    await page.setViewport({ ...viewport, deviceScaleFactor: mobile ? 3 : 1, isMobile: mobile, hasTouch: mobile });
    if (engine === 'chromium') await page.emulateMediaFeatures([{ name: 'prefers-color-scheme', value: scheme }]);
    await page.evaluateOnNewDocument(pageClock);
    await page.goto(session.server.url);
    await waitFor(page, () => document.getElementById('stage')?.dataset.state === 'running' &&
      window.Module?.calledRun && !document.getElementById('teach-play').hidden &&
      !document.getElementById('whatif-run')?.disabled, null, { what: 'the program and its panel' });
    assert.equal(await page.evaluate(() => matchMedia('(prefers-color-scheme: dark)').matches), scheme === 'dark', `the ${scheme} scheme`);
    await page.evaluate(axeSource());
    return { page, errors };
  }

  // Firefox's driver can emulate no colour scheme, and another browser for it alone would
  // cost a start; the page's dark style is checked in Chromium.
  const schemes = engine === 'chromium' ? ['light', 'dark'] : ['light'];
  const cases = [
    { what: 'a desktop window', viewport: { width: 1280, height: 800 }, mobile: false },
    { what: 'a phone', viewport: { width: 390, height: 844 }, mobile: true },
  ].flatMap((c) => schemes.map((scheme) => ({ ...c, scheme })));

  describe(`${engine}: what axe-core finds`, () => {
    beforeEach(setUp, setUpOptions);
    for (const c of cases) {
      test(`axe: nothing on ${c.what}, ${c.scheme}, running and paused with everything open`, async (t) => {
        const { page, errors } = await open(c);
        const axe = await axeFinds(page, () => page.click('#teach-play'));
        t.diagnostic(`axe's runs: ${axe.times.join(', ')}`);
        assertNothingFound(axe);
        assert.deepEqual(errors, []);
      });
    }
  });
}
