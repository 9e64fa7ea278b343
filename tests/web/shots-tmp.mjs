import { launch, serve, pageClock, waitFor, runToTick } from './browser.mjs';
const server = await serve();
const browser = await launch('chromium');
async function open(viewport, scale) {
  const page = await browser.newPage();
  await page.setViewport({ ...viewport, deviceScaleFactor: scale });
  await page.evaluateOnNewDocument(pageClock);
  await page.goto(server.url);
  await waitFor(page, () => document.getElementById('stage')?.dataset.state === 'running' && !document.getElementById('teach-play').hidden);
  await waitFor(page, () => document.querySelectorAll('#teach-code .teach-line').length > 0);
  return page;
}
let page = await open({ width: 1400, height: 900 }, 1);
await runToTick(page, 150);
await page.screenshot({ path: '/work/wt/teach/docs/page-desktop.png' });
await page.click('#replay');
await runToTick(page, 58);
await page.click('#teach-play');
await page.click('#teach-step');
await page.evaluate(() => window.testClock.runTo(window.testClock.now + 100));
await page.screenshot({ path: '/work/wt/teach/docs/page-paused.png' });
page = await open({ width: 390, height: 844 }, 2);
await runToTick(page, 120);
await page.screenshot({ path: '/work/wt/teach/docs/page-phone.png' });
await browser.close(); server.close();
