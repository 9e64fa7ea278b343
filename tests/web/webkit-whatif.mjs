// SPDX-License-Identifier: MIT
// "What if?" in WebKit, through WebDriver: a link with changed numbers and a tick opens that run
// at that tick, the determinism tool's with the same --set to the bit; a bad value is refused
// beside its input while the world keeps its numbers; the program's numbers give the tool's
// run without --set again. teach-whatif.mjs has the whole of it in Chromium and Firefox;
// webkit.test.mjs runs this with its browser and server.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { runToTick, waitFor } from './browser.mjs';
import { teachValues } from './glue.mjs';
import { assertToolBits } from './teach-whatif.mjs';

// get() gives { browser, server } once the suite's before hook has them.
export function whatIfInWebKit(get) {
  const page = {
    evaluate: (fn, arg) => get().browser.run(`return (${fn})(arguments[0])`, arg ?? null),
  };
  const tick = async () => (await teachValues(page, ['tick']))[0];

  test('what if: a link opens its run at its tick, bad input is refused, the program\'s numbers come back', async () => {
    const numbers = { gravity: '-4.9', ballX: '-1.5' };
    await get().browser.url(`${get().server.url}?${new URLSearchParams({ ...numbers, tick: '120' })}`);
    await waitFor(page, () => document.getElementById('stage')?.dataset.state === 'running' &&
      window.Module?.calledRun && !document.getElementById('whatif-run')?.disabled, null, { what: 'the program and its panel' });
    assert.equal(await tick(), 120);
    await assertToolBits(page, numbers, 'opened from the link');
    assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll('.whatif-yours')].map((e) => e.textContent)),
      ['your value: −1.5', 'your value: −4.9']);
    await page.evaluate(() => { document.getElementById('whatif-gravity').value = 'abc'; });
    await get().browser.click('#whatif-run');
    // WebKit's driver may answer a click before the page has handled it.
    await waitFor(page, () => document.getElementById('whatif-gravity-error').textContent !== '', null, { what: 'the refusal' });
    assert.match(await page.evaluate(() => document.getElementById('whatif-gravity-error').textContent), /not a number/);
    assert.equal(await tick(), 120, 'the world keeps its numbers and its tick');
    // The refusal moved the focus to the refused value, and WebKit scrolls it into view in its
    // own time: a click the driver aims before the page has painted lands where the button was.
    // What the page made of the click is kept, to say why, should it not do what it should.
    await page.evaluate(() => {
      const replace = history.replaceState.bind(history);
      window.testReset = { clicks: 0, addressErrors: [] };
      document.getElementById('whatif-reset').addEventListener('click', () => { window.testReset.clicks += 1; });
      history.replaceState = (...args) => {
        try {
          return replace(...args);
        } catch (error) {
          window.testReset.addressErrors.push(`${error.name}: ${error.message}`);
          throw error;
        }
      };
      return window.testClock.painted();
    });
    await get().browser.click('#whatif-reset');
    await waitFor(page, () => location.search === '?tick=1', null, { what: 'the program\'s numbers again' }).catch(async (error) => {
      const seen = await page.evaluate(() => JSON.stringify({ address: location.search, ...window.testReset,
        said: document.getElementById('whatif-status').textContent, focus: document.activeElement?.id }));
      throw new Error(`${error.message}: ${seen}`);
    });
    assert.equal(await tick(), 1);
    assert.equal(await page.evaluate(() => location.search), '?tick=1');
    await get().browser.click('#teach-play');
    await runToTick(page, 80);
    await assertToolBits(page, {}, 'the program\'s numbers again');
  });
}
