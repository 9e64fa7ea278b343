import { launch, serve, waitFor } from './browser.mjs';
const engine = process.argv[2] ?? 'chromium';
const server = await serve({ isolated: true });
const browser = await launch(engine);
const page = await browser.newPage();
await page.setViewport({ width: 1400, height: 900 });
await page.goto(server.url);
await waitFor(page, () => document.getElementById('stage')?.dataset.state === 'running' && window.teachPage && !document.getElementById('teach-play').hidden);
const r = await page.evaluate(() => {
  const M = window.Module; M._teach_pause();
  const ctx = document.getElementById('teach-plot').getContext('2d');
  let a = performance.now();
  for (let i = 0; i < 1000; ++i) for (let j = 0; j < 25; ++j) M._teach_value(j);
  const reads = (performance.now() - a);
  a = performance.now();
  for (let i = 0; i < 1000; ++i) { ctx.beginPath(); ctx.moveTo(i % 300, 10); ctx.lineTo(i % 300 + 1, 20); ctx.stroke(); }
  const strokes = (performance.now() - a);
  a = performance.now();
  const dd = document.getElementById('teach-tick');
  for (let i = 0; i < 1000; ++i) dd.textContent = String(i);
  const texts = (performance.now() - a);
  a = performance.now();
  for (let i = 0; i < 200; ++i) M._teach_step();
  const steps = (performance.now() - a) / 200;
  return { readsPerTick: reads, strokeEach: strokes, textEach: texts, stepEach: steps * 1000 };
});
console.log(engine, 'us:', r);
await browser.close(); server.close();
