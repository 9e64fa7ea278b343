// SPDX-License-Identifier: MIT
// The page's last contact and energy in WebKit, through WebDriver: every tick's, as the glue
// reads them from Bullet, against the desktop determinism tool's ball, as teach-contact.mjs
// checks them in Chromium and Firefox; and the plots' now marker at the newest sample.
// webkit.test.mjs runs it with its browser and server.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { waitFor } from './browser.mjs';
import { checkContacts, checkEnergy, recordTicks } from './teach-contact.mjs';

// get() gives { browser, server, tool } once the suite's before hook has them.
export function contactInWebKit(get) {
  const page = {
    evaluate: (fn, arg) => get().browser.run(`return (${fn})(arguments[0])`, arg ?? null),
  };

  test('the last contact and the energy are Bullet\'s at every tick, and the now marker is at the newest sample', async () => {
    await get().browser.url(get().server.url);
    await waitFor(page, () => document.getElementById('stage')?.dataset.state === 'running' &&
      window.Module?.calledRun && !document.getElementById('teach-play').hidden, null, { what: 'the program to run' });
    await get().browser.click('#teach-play');
    const ticks = await recordTicks(page, 1250);
    checkContacts(ticks, get().tool);
    checkEnergy(ticks, get().tool);
    const marker = await page.evaluate(() => [...document.querySelectorAll('.teach-plot')].map((box) => {
      const [left, , right] = box.dataset.area.split(' ').map(Number);
      return { left, right, from: Number(box.dataset.from),
               x: box.querySelector('.teach-plot-now').getBoundingClientRect().left - box.getBoundingClientRect().left };
    }));
    for (const { left, right, from, x } of marker) {
      assert.ok(Math.abs(from - (1250 * 0.016 - 10)) <= 10 / (right - left), `the window is the last 10 s (from ${from})`);
      assert.ok(Math.abs(x - (left + ((1250 * 0.016 - from) / 10) * (right - left))) <= 1, `the now marker at ${x}`);
    }
  });
}
