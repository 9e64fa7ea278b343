// SPDX-License-Identifier: MIT
// What axe-core finds wrong with the page in WebKit, through WebDriver: nothing, on the test's
// window (a desktop's), light, while the program runs and paused at tick 49 with the What if?
// panel and the keys list open, as teach-axe.mjs checks it in Chromium and Firefox on desktops
// and phones, light and dark. webkit.test.mjs runs it with its browser and server.
import { test } from 'node:test';
import { waitFor } from './browser.mjs';
import { assertNothingFound, axeFinds, axeSource } from './teach-axe.mjs';

// get() gives { browser, server } once the suite's before hook has them.
export function axeInWebKit(get) {
  const page = {
    evaluate: (fn, arg) => get().browser.run(`return (${fn})(arguments[0])`, arg ?? null),
  };

  test('axe: nothing on a desktop window, light, running and paused with everything open', async (t) => {
    await get().browser.url(get().server.url);
    await waitFor(page, () => document.getElementById('stage')?.dataset.state === 'running' &&
      window.Module?.calledRun && !document.getElementById('teach-play').hidden &&
      !document.getElementById('whatif-run')?.disabled, null, { what: 'the program and its panel' });
    await get().browser.run(`${axeSource()}\nreturn typeof window.axe`);
    const axe = await axeFinds(page, () => get().browser.click('#teach-play'));
    t.diagnostic(`axe's runs: ${axe.times.join(', ')}`);
    assertNothingFound(axe);
  });
}
