// SPDX-License-Identifier: MIT
// What the page costs in a browser, for docs/performance.md: its download (every file of the
// page, gzipped, the program's WebAssembly and script the most), the time from opening it
// to its first frame, the cost of a tick and of a frame, the page's own share of a tick, a jump
// along the timeline to its last tick and how often a host that lets the browser keep nothing
// (Cache-Control: no-store) sends index.js and index.wasm, each against its budget: the run fails, after
// printing every figure, when one is over. It runs on the browser test's
// support and its pinned driver (tests/web: browser.mjs, package.json), installed once there.
// Run after scripts/build-web, from tests/web:
//   npm ci && npm run bench -- [chromium|firefox]    (Chromium if not named; about a minute)
// With pace instead of an engine, it plays the page on the real clock for 10 s in Chromium,
// Firefox and WebKit, each on an idle page of its own, and gives each engine's mean and worst
// period between ticks and the share of the wall-clock time simulated (16 ms a tick):
//   npm run bench -- pace
// With a number of minutes after the engine, it instead runs one page on the real clock for that
// long and samples the browser's memory every 10 s (printed each minute): each process's
// resident size (the renderer's and the GPU process's, read from /proc) and the page's
// JavaScript heap, to see whether they level off:
//   npm run bench -- chromium 30
import fs from 'node:fs';
import path from 'node:path';
import zlib from 'node:zlib';
// The browser test's support, with the browser driver it installs (tests/web/node_modules).
import { launch, serve, waitFor, webDir } from '../tests/web/browser.mjs';
import { launchWebKit } from '../tests/web/webdriver.mjs';
import { teachIndices } from '../tests/web/glue.mjs';

const engine = process.argv[2] ?? 'chromium';
const memoryMinutes = Number(process.argv[3] ?? 0);
const loads = 5;
const ticksPerLoad = 625; // 10 s of simulated time

// Times every 16 ms timer callback (a tick) and every animation frame (a frame, finished
// with gl.finish so that SwiftShader's rasterising is counted, as glFinish does on the
// desktop), with the real clock; and, within a tick, the browser's own share: the calls that
// ask for the next frame and arm the next tick.
function instrument() {
  const now = performance.now.bind(performance);
  const cost = (window.cost = { ticks: [], scheduling: [], frames: [], firstFrame: null });
  let scheduling = 0;
  const timed = (call) => {
    const start = now();
    try {
      return call();
    } finally {
      scheduling += now() - start;
    }
  };
  // The page's glue arms each tick for when it is due on the wall clock, 0 to 16 ms ahead; a
  // callback is a tick when the program's tick count moved in it.
  // The glue names its values (teach_value_name); the tick's is looked up once the program runs.
  let tickIndex;
  const ticks = () => {
    const program = window.Module;
    if (typeof program?._teach_value_name !== 'function') return 0;
    for (let i = 0; tickIndex === undefined; ++i) {
      let name = '';
      for (let c; (c = program._teach_value_name(i, name.length));) name += String.fromCharCode(c);
      if (!name) return 0;
      if (name === 'tick') tickIndex = i;
    }
    return program._teach_value(tickIndex);
  };
  cost.tickStarts = [];
  const setTimeout = window.setTimeout;
  window.setTimeout = function (callback, ms, ...rest) {
    if (typeof callback !== 'function' || !(ms >= 0 && ms <= 16)) return setTimeout.call(this, callback, ms, ...rest);
    const tick = (...args) => {
      scheduling = 0;
      own = 0;
      const before = ticks();
      const start = now();
      callback(...args);
      if (ticks() === before) return;
      cost.ticks.push(now() - start);
      cost.tickStarts.push(start);
      cost.scheduling.push(scheduling);
      cost.ownTicks.push(own);
    };
    return timed(() => setTimeout.call(this, tick, ms, ...rest));
  };
  // The page's own work: the time in teach.js's calls from the glue (what ran, the tick's
  // numbers, the frame's marks), counted per tick and per frame.
  let own = 0;
  cost.ownTicks = [];
  cost.ownFrames = [];
  let page;
  Object.defineProperty(window, 'teachPage', {
    configurable: true,
    get: () => page,
    set(value) {
      page = value;
      for (const name of ['phase', 'ticked', 'drawn']) {
        const call = value[name].bind(value);
        value[name] = (...args) => {
          const start = now();
          try {
            return call(...args);
          } finally {
            own += now() - start;
          }
        };
      }
    },
  });
  const requestAnimationFrame = window.requestAnimationFrame;
  window.requestAnimationFrame = function (callback) {
    const frame = (time) => {
      own = 0;
      const start = now();
      callback(time);
      cost.ownFrames.push(own);
      window.Module?.ctx?.finish();
      const end = now();
      cost.frames.push(end - start);
      // From the start of navigation, which is where the page's clock starts.
      cost.firstFrame ??= end;
    };
    return timed(() => requestAnimationFrame.call(this, frame));
  };
}

const mean = (values) => values.reduce((a, b) => a + b, 0) / values.length;
const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
};

const gzipped = (name) =>
  zlib.gzipSync(fs.readFileSync(path.join(webDir, name)), { level: 9 }).length;
// What a visitor's browser fetches: the page's files but the source it links to (and only
// those, when WEB_DIR names an older build's folder, which holds the build's own files too).
const pageFiles = ['icon.png', 'index.html', 'index.js', 'index.wasm', 'page.css', 'page.js', 'teach.css', 'teach.js', 'whatif.js']
  .filter((name) => fs.existsSync(path.join(webDir, name)));
const download = pageFiles.reduce((sum, name) => sum + gzipped(name), 0);
const program = pageFiles.filter((name) => name.startsWith('index.') && name !== 'index.html')
  .reduce((sum, name) => sum + gzipped(name), 0);

// Resident kB of each of the browser's processes, by the kind Chromium names on its command line
// (--type=renderer, --type=gpu-process; the browser process has none), or by name for Firefox's.
function residentByKind(rootPid) {
  const children = new Map();
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (!children.has(ppid)) children.set(ppid, []);
      children.get(ppid).push(Number(entry));
    } catch {
      // It ended while being read.
    }
  }
  const kinds = {};
  const visit = (pid) => {
    try {
      // Chromium rewrites its command line as one string, arguments joined by spaces.
      const command = fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8').replace(/\0/g, ' ');
      const type = command.match(/--type=(\S+)/)?.[1] ??
        (/-contentproc/.test(command) ? `content-${command.trim().split(' ').at(-1)}` : 'browser');
      const rss = Number(fs.readFileSync(`/proc/${pid}/status`, 'utf8').match(/^VmRSS:\s+(\d+)/m)?.[1] ?? 0);
      kinds[type] = (kinds[type] ?? 0) + rss;
    } catch {
      return;
    }
    for (const child of children.get(pid) ?? []) visit(child);
  };
  visit(rootPid);
  return kinds;
}

// Each tick's time on the page's clock, from the glue's word after every tick (teachPage.ticked),
// over seconds of the real clock; the page paces its ticks itself.
if (engine === 'pace') {
  const seconds = 10;
  const server = await serve();
  const watch = () => {
    const page = window.teachPage;
    const ticked = page.ticked.bind(page);
    window.pace = [];
    page.ticked = () => {
      window.pace.push([performance.now(), window.Module._teach_value(window.benchTick)]);
      ticked();
    };
  };
  const running = () => document.getElementById('stage')?.dataset.state === 'running' &&
    typeof window.Module?._teach_value_name === 'function' && !!window.teachPage;
  // Run in the page: where the glue keeps the tick, by its name.
  const findTick = `() => { window.benchTick = (${teachIndices})().tick; return window.benchTick; }`;
  const rows = [];
  for (const name of ['chromium', 'firefox', 'webkit']) {
    let browser;
    let run;
    if (name === 'webkit') {
      browser = await launchWebKit();
      run = (fn) => browser.run(`return (${fn})()`);
      await browser.url(server.url);
    } else {
      browser = await launch(name);
      const page = await browser.newPage();
      await page.setViewport({ width: 800, height: 700 });
      run = (fn) => page.evaluate(typeof fn === 'string' ? `(${fn})()` : fn);
      await page.goto(server.url);
    }
    try {
      await waitFor({ evaluate: run }, running, null, { what: 'the program to run' });
      // From the second second on: the first ticks run while the page still compiles shaders,
      // and the ticks that fall behind then are caught up in the next few.
      await run(findTick);
      await waitFor({ evaluate: run }, () => window.Module._teach_value(window.benchTick) >= 60, null, { what: 'tick 60' });
      await run(watch);
      // The bench's own span, not a synchronisation: the page plays on its real clock meanwhile.
      await new Promise((resolve) => setTimeout(resolve, seconds * 1e3));
      const ticks = await run(() => window.pace);
      const periods = ticks.slice(1).map(([t], i) => t - ticks[i][0]);
      const simulated = 16 * (ticks.at(-1)[1] - ticks[0][1]);
      rows.push([name, periods.length / ((ticks.at(-1)[0] - ticks[0][0]) / 1e3), mean(periods),
        Math.max(...periods), simulated / (ticks.at(-1)[0] - ticks[0][0])]);
    } finally {
      await browser.close();
    }
  }
  server.close();
  console.log('| engine | ticks a second | mean period | worst period | share of wall-clock time simulated |');
  console.log('|---|---|---|---|---|');
  for (const [name, rate, period, worst, share] of rows)
    console.log(`| ${name} | ${rate.toFixed(1)} | ${period.toFixed(2)} ms | ${worst.toFixed(1)} ms | ${(100 * share).toFixed(1)} % |`);
  process.exit(0);
}

if (memoryMinutes > 0) {
  const server = await serve();
  const browser = await launch(engine);
  const samples = [];
  try {
    const page = await browser.newPage();
    await page.setViewport({ width: 800, height: 700 });
    await page.goto(server.url);
    await waitFor(page, () => document.getElementById('stage')?.dataset.state === 'running', null, { what: 'the program to run' });
    const start = Date.now();
    for (;;) {
      const minutes = (Date.now() - start) / 60e3;
      // puppeteer now and then loses the page's frame over a long run (the page goes on);
      // the heap is then not known for that sample.
      const heap = await page.evaluate(() => performance.memory?.usedJSHeapSize ?? null).catch(() => null);
      samples.push({ minutes, heap, ...residentByKind(browser.process().pid) });
      const last = samples.at(-1);
      if (samples.length % 6 === 1) console.log(`${minutes.toFixed(1).padStart(5)} min: ` + Object.entries(last)
        .filter(([k]) => k !== 'minutes').map(([k, v]) => `${k} ${v === null ? '?' : k === 'heap' ? (v / 1e6).toFixed(1) : (v / 1000).toFixed(1)} MB`).join(', '));
      if (minutes >= memoryMinutes) break;
      // The bench's own pace, not a synchronisation: the page runs on its real clock meanwhile.
      // (Left alone for 30 s, puppeteer loses the page's frame.)
      await new Promise((resolve) => setTimeout(resolve, 10e3));
    }
  } finally {
    await browser.close();
    server.close();
  }
  // Growth per minute over each third of the run: levelling off shows as a smaller last third.
  const third = Math.floor(samples.length / 3);
  for (const kind of Object.keys(samples[0]).filter((k) => k !== 'minutes')) {
    const rate = (a, b) => ((b[kind] - a[kind]) / (kind === 'heap' ? 1e6 : 1000)) / (b.minutes - a.minutes);
    if (kind === 'heap' && samples.some((sample) => sample.heap === null)) continue;
    const parts = [[0, third], [third, 2 * third], [2 * third, samples.length - 1]]
      .map(([a, b]) => rate(samples[a], samples[b]).toFixed(2));
    console.log(`${kind}: ${parts.join(', ')} MB a minute over the first, second and last third`);
  }
  process.exit(0);
}

// The timeline's number box set to its last tick, from its first: the program started again and
// its 1,249 ticks stepped, then the numbers and the plot drawn and the frame of tick 1,250, each
// time from the change to the end of that frame.
async function jumpToTheEnd(page) {
  const times = [];
  for (let i = 0; i < 7; ++i) {
    times.push(await page.evaluate(() => new Promise((resolve) => {
      const box = document.getElementById('teach-goto');
      const go = (n) => {
        box.value = String(n);
        box.dispatchEvent(new Event('change', { bubbles: true }));
      };
      go(1);
      const start = performance.now();
      go(1250);
      // The frame is drawn at the next animation frame; the one after it comes once it is done.
      requestAnimationFrame(() => requestAnimationFrame(() => resolve(performance.now() - start)));
    })));
  }
  // The first jump compiles what the later ones run.
  return times.slice(1);
}

// With changed numbers (What if?) and the plots in view, from where the page is: the change
// itself, from the click to the program started again with them (its own run replayed beside
// them to the timeline's end in the glue, once); the page's own work in each of n played ticks,
// the program's run dashed under the changed one; and a further 10 s of the program's run, as
// the page asks for it off the tick once the changed run nears its end.
const changedNumbers = { gravity: '-4.9', ballX: '-1.5', ballRadius: '0.3', firstBoardTilt: '30' };
async function whatIfCost(page, n) {
  const change = await page.evaluate((numbers) => {
    document.getElementById('teach-plot').scrollIntoView({ block: 'center' });
    document.getElementById('whatif').open = true;
    for (const [name, text] of Object.entries(numbers)) document.getElementById(`whatif-${name}`).value = text;
    const start = performance.now();
    document.getElementById('whatif-run').click();
    const took = performance.now() - start;
    if (window.Module._teach_paused()) document.getElementById('teach-play').click();
    window.cost.whatIfFrom = window.cost.ownTicks.length;
    return took;
  }, changedNumbers);
  await waitFor(page, (n) => window.cost.ownTicks.length - window.cost.whatIfFrom >= n, n, { timeout: 120e3, what: `${n} ticks with changed numbers` });
  const { own, key } = await page.evaluate(() => ({ own: window.cost.ownTicks.slice(window.cost.whatIfFrom),
                                                    key: !document.getElementById('teach-plot-key').hidden }));
  if (!key) throw new Error('the plots do not show the program\'s run beside the changed one');
  const further = await page.evaluate(() => {
    const times = [];
    for (let i = 0; i < 5; ++i) {
      const start = performance.now();
      window.Module._teach_whatif_beside_ticks(625);
      times.push(performance.now() - start);
    }
    return times;
  });
  return { change, own, further };
}

// The most downloads of one of the program's files (index.js, index.wasm, which older builds
// lack) in one visit to a host that lets the browser keep nothing.
async function noStoreDownloads() {
  const host = await serve({ store: false });
  const context = await browser.createBrowserContext();
  try {
    const page = await context.newPage();
    await page.goto(host.url);
    await waitFor(page, () => document.getElementById('stage')?.dataset.state === 'running', null, { what: 'the program to run' });
    return Math.max(host.requests['index.js'], host.requests['index.wasm'] ?? 0);
  } finally {
    await context.close();
    host.close();
  }
}

const server = await serve({ isolated: true });
const browser = await launch(engine);
const firstFrames = [];
const firstPaints = [];
const ticks = [];
// The pace: each period between two ticks' starts, and each load's share of its wall-clock
// time that was simulated (ticks times 16 ms over the time they took).
const periods = [];
const shares = [];
const scheduling = [];
const frames = [];
const ownTicks = [];
const ownFrames = [];
const jumps = [];
let whatIf;
let downloads;
let renderer;
const version = await browser.version();
try {
  for (let load = 0; load < loads; ++load) {
    // A new context each time, so nothing comes from the cache.
    const context = await browser.createBrowserContext();
    const page = await context.newPage();
    await page.setViewport({ width: 800, height: 700 });
    await page.evaluateOnNewDocument(instrument);
    await page.goto(server.url);
    await waitFor(page, (n) => window.cost.ticks.length >= n, ticksPerLoad, { timeout: 120e3, what: `${ticksPerLoad} ticks` });
    if (!(await page.evaluate(() => window.crossOriginIsolated)))
      throw new Error('the page is not cross-origin isolated; its clock is coarse');
    const cost = await page.evaluate(() => window.cost);
    firstFrames.push(cost.firstFrame);
    firstPaints.push(await page.evaluate(() => performance.getEntriesByName('first-contentful-paint')[0]?.startTime ?? NaN));
    ticks.push(...cost.ticks);
    const starts = cost.tickStarts;
    for (let i = 1; i < starts.length; ++i) periods.push(starts[i] - starts[i - 1]);
    shares.push((16 * (starts.length - 1)) / (starts.at(-1) - starts[0]));
    scheduling.push(...cost.scheduling);
    frames.push(...cost.frames);
    ownTicks.push(...cost.ownTicks);
    ownFrames.push(...cost.ownFrames);
    if (load === loads - 1) {
      jumps.push(...await jumpToTheEnd(page));
      whatIf = await whatIfCost(page, ticksPerLoad);
    }
    renderer ??= await page.evaluate(() => {
      const gl = window.Module.ctx;
      const info = gl.getExtension('WEBGL_debug_renderer_info');
      return gl.getParameter(info ? info.UNMASKED_RENDERER_WEBGL : gl.RENDERER);
    });
    await context.close();
  }
  downloads = await noStoreDownloads();
} finally {
  await browser.close();
  server.close();
}

const kB = (bytes) => `${(bytes / 1000).toFixed(1)} kB`;
const us = (ms) => `${(ms * 1000).toFixed(1)} us`;
console.log(`${version}; WebGL renderer: ${renderer}`);
console.log(`download, gzipped:  ${kB(download)} (${pageFiles.join(', ')}), of which ${kB(program)} ` +
            'the program, index.js and index.wasm');
console.log(`first frame:        ${median(firstFrames).toFixed(0)} ms from opening the page ` +
            `(median of ${loads} loads; ${firstFrames.map((t) => t.toFixed(0)).join(', ')})`);
console.log(`first paint:        ${median(firstPaints).toFixed(0)} ms from opening the page, the page's text before ` +
            `its program (median; ${firstPaints.map((t) => t.toFixed(0)).join(', ')})`);
console.log(`tick:               ${us(median(ticks))} median, ${us(mean(ticks))} mean, ` +
            `${us(Math.max(...ticks))} worst of ${ticks.length}`);
console.log(`  of which the browser: ${us(median(scheduling))} median (requestAnimationFrame and ` +
            `setTimeout, called by the toolkit)`);
console.log(`frame:              ${us(median(frames))} median, ${us(mean(frames))} mean, ` +
            `${us(Math.max(...frames))} worst of ${frames.length} (the display callback and gl.finish)`);
console.log(`pace:               ${mean(periods).toFixed(2)} ms mean period, ${Math.max(...periods).toFixed(1)} ms ` +
            `worst of ${periods.length}; ${(100 * mean(shares)).toFixed(1)} % of the wall clock simulated ` +
            `(${shares.map((share) => (100 * share).toFixed(1)).join(', ')} % by load)`);
console.log(`page's own work:    ${us(median(ownTicks))} median a tick, ${us(Math.max(...ownTicks))} worst; ` +
            `${us(median(ownFrames))} median a frame (teach.js's calls from the glue)`);
console.log(`jump to tick 1,250: ${median(jumps).toFixed(1)} ms median, ${Math.max(...jumps).toFixed(1)} ms worst of ` +
            `${jumps.length} (from tick 1, to its frame drawn)`);
console.log(`with changed numbers: ${us(median(whatIf.own))} median, ${us(Math.max(...whatIf.own))} worst of ` +
            `${whatIf.own.length} ticks, the page's own work with the program's run dashed under the changed one; ` +
            `the change ${whatIf.change.toFixed(1)} ms; 10 s more of the program's run ` +
            `${median(whatIf.further).toFixed(1)} ms median (off the tick)`);
console.log(`no-store host:      at most ${downloads} download(s) of index.js or index.wasm`);

// The budgets: each figure against what the page may take, in Chromium on this machine.
const budgets = [
  ['download, gzipped', download / 1000, 300, 'kB'],
  ['jump to tick 1,250, median', median(jumps), 300, 'ms'],
  ['page\'s own work in a tick, median', median(ownTicks) * 1000, 0.02 * 16e3, 'us'],
  ['page\'s own work in a tick with changed numbers, median', median(whatIf.own) * 1000, 0.02 * 16e3, 'us'],
  ['downloads of a file of the program from a no-store host', downloads, 1, ''],
];
console.log('\n| budget | figure | at most | |\n|---|---|---|---|');
for (const [what, figure, limit, unit] of budgets)
  console.log(`| ${what} | ${figure.toFixed(unit ? 1 : 0)} ${unit} | ${limit} ${unit} | ${figure <= limit ? 'within' : 'OVER'} |`);
const over = budgets.filter(([, figure, limit]) => figure > limit);
if (over.length) {
  console.error(`over budget: ${over.map(([what]) => what).join('; ')}`);
  process.exit(1);
}
