// SPDX-License-Identifier: MIT
// The page's pictures in docs/: on a desktop, paused after a step at the first contact, and on a
// phone; paused at tick 24, the body's own pose ringed apart from the drawn ball, and at tick 25,
// where they coincide, on both; the still frame a visitor who asks for reduced motion gets; and
// the timeline at its last tick. Each at a tick of the page's own clock, so that nothing is
// picked by the wall clock.
//   npm run shots [-- DIRECTORY]   (default: docs/ at the top of the tree)
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { launch, serve, pageClock, waitFor, runToTick } from './browser.mjs';

const out = path.resolve(process.argv[2] ?? path.join(path.dirname(fileURLToPath(import.meta.url)), '../../docs'));
const server = await serve();
const browser = await launch('chromium');
async function open(viewport, scale, { reduce = false } = {}) {
  const page = await browser.newPage();
  await page.setViewport({ ...viewport, deviceScaleFactor: scale });
  if (reduce) await page.emulateMediaFeatures([{ name: 'prefers-reduced-motion', value: 'reduce' }]);
  await page.evaluateOnNewDocument(pageClock);
  await page.goto(server.url);
  await waitFor(page, () => document.getElementById('stage')?.dataset.state === 'running' && !document.getElementById('teach-play').hidden);
  await waitFor(page, () => document.querySelectorAll('#teach-code .teach-line').length > 0);
  return page;
}
let page = await open({ width: 1400, height: 900 }, 1);
await runToTick(page, 150);
await page.screenshot({ path: path.join(out, 'page-desktop.png') });
await page.click('#replay');
await runToTick(page, 58);
await page.click('#teach-play');
await page.click('#teach-step');
await page.evaluate(() => window.testClock.runTo(window.testClock.now + 100));
await page.screenshot({ path: path.join(out, 'page-paused.png') });
page = await open({ width: 390, height: 844 }, 2);
await runToTick(page, 120);
await page.screenshot({ path: path.join(out, 'page-phone.png') });
const drawn = () => page.evaluate(() => window.testClock.runTo(window.testClock.now + 100));
const tick = () => page.$eval('#teach-tick', (d) => parseInt(d.textContent, 10));
for (const [name, viewport, scale] of [['page', { width: 1400, height: 900 }, 1], ['page-phone', { width: 390, height: 844 }, 2]]) {
  page = await open(viewport, scale);
  await runToTick(page, 20);
  await page.click('#teach-play');
  for (const at of [24, 25]) {
    while (await tick() < at) await page.click('#teach-step');
    await drawn();
    await page.screenshot({ path: path.join(out, `${name}-tick-${at}.png`) });
  }
}
page = await open({ width: 1400, height: 900 }, 1, { reduce: true });
await drawn();
await page.screenshot({ path: path.join(out, 'page-reduced-motion.png') });
await page.$eval('#teach-goto', (box) => {
  box.value = '1250';
  box.dispatchEvent(new Event('change', { bubbles: true }));
});
await drawn();
await page.screenshot({ path: path.join(out, 'page-tick-1250.png') });
await browser.close();
server.close();
