// SPDX-License-Identifier: MIT
// The page's controls around the program (pause, play, one tick, replay), its numbers read
// from the running program after each tick, a plot of the ball's height, and main.cpp with the
// function the program last ran marked.
//
// Deferred, and run before the program's script (page.js starts it only after the deferred
// scripts), as window.teachPage: the page's glue in the program (state.cpp) asks it at the first
// tick whether to start paused and tells it what ran; it asks the glue (Module._teach_*) to
// hold, fire or restart the program's timer and for the state after each tick. Nothing here computes the simulation: every number is the program's own.
'use strict';
(() => {
  const root = document.getElementById('teach');
  const controls = document.getElementById('teach-controls');
  const replay = document.getElementById('replay');
  const stage = document.getElementById('stage');
  if (!root || !controls || !replay || !stage) return;

  const bodies = ['nothing', 'the floor', 'the first board', 'the second board'];
  const program = () => window.Module;
  // The glue's values by the names state.cpp gives them, each name read a character at a time,
  // once the program runs (a name it does not have reads as 0, as teach_value's -1 does).
  const indices = new Map();
  function readNames() {
    for (let i = 0; ; ++i) {
      let name = '';
      for (let c; (c = program()._teach_value_name(i, name.length));) name += String.fromCharCode(c);
      if (!name) return;
      indices.set(name, i);
    }
  }
  const value = (name) => program()._teach_value(indices.get(name) ?? -1);

  const make = (tag, props = {}, ...children) => {
    const element = Object.assign(document.createElement(tag), props);
    element.append(...children);
    return element;
  };

  //----------------------------------------------------------------------------------------------
  // Controls
  //----------------------------------------------------------------------------------------------
  const playButton = make('button', { type: 'button', id: 'teach-play', hidden: true });
  const stepButton = make('button', {
    type: 'button', id: 'teach-step', hidden: true, textContent: 'One tick',
    title: 'Run the program\'s timer once and draw its frame (key: .)',
  });
  stepButton.setAttribute('aria-label', 'One tick forward');
  const backButton = make('button', {
    type: 'button', id: 'teach-back', textContent: 'One tick back',
    title: 'Go back one tick: the program replayed from its start to the tick before (key: ,)',
  });
  replay.title = 'Start again from the first tick (key: r)';
  const status = make('p', { className: 'teach-status', id: 'teach-status' });
  status.setAttribute('role', 'status');
  controls.prepend(playButton, stepButton);

  // Back a tick, and any tick from the first to lastTick, each reached the same way: the program
  // started again and its own ticks stepped to there.
  const lastTick = 1250;
  const timeline = make('p', { className: 'teach-time', id: 'teach-time-controls', hidden: true });
  const slider = make('input', { type: 'range', id: 'teach-timeline', min: 1, max: lastTick, step: 1, value: 1,
                                 title: 'Go to any tick (key: g goes to the number box)' });
  slider.setAttribute('aria-label', 'Tick');
  const tickBox = make('input', { type: 'number', id: 'teach-goto', min: 1, max: lastTick, step: 1, value: 1,
                                  title: 'Go to this tick (key: g)' });
  const speed = make('select', { id: 'teach-speed', title: 'How fast the ticks come while it plays (key: s)' },
    ...[[1, 'full speed'], [2, '1/2 speed'], [4, '1/4 speed']].map(([times, text]) => make('option', { value: times, textContent: text })));
  const hold = make('input', { type: 'checkbox', id: 'teach-hold' });
  timeline.append(backButton, ' ', make('label', { htmlFor: 'teach-goto', textContent: 'Tick ' }), slider, ' ', tickBox, ' ',
                  make('label', { htmlFor: 'teach-speed', textContent: 'Play at ' }), speed, ' ',
                  make('label', { title: 'Keep the numbers as they are while it plays (key: h)' }, hold, ' Hold the numbers (h)'));
  controls.after(timeline, status);

  let ready = false; // the program runs and its glue answers
  let reason = ''; // why the page paused by itself
  // Playing, what the glue's clock last said: that the ticks fell too far behind the wall clock
  // to catch up, and it started again from then (the ticks are the same; only when they ran).
  let behind = '';
  let restarts = 0;
  let news = ''; // what the last step or seek changed, said in the status while paused there
  const reducedMotion = matchMedia('(prefers-reduced-motion: reduce)');

  const paused = () => ready && program()._teach_paused() === 1;
  function showControls() {
    const held = paused();
    playButton.textContent = held ? 'Play' : 'Pause';
    playButton.title = `${held ? 'Play' : 'Pause'} (key: k or space)`;
    playButton.setAttribute('aria-label', held ? 'Play' : 'Pause');
    const tick = ready ? value('tick') : 0;
    status.textContent = !held ? behind : reason ? `${reason} Paused at tick ${tick}.` : news || `Paused at tick ${tick}.`;
    root.dataset.playing = String(!held);
  }

  function pause(why = '') {
    if (!ready) return;
    program()._teach_pause();
    reason = why;
    news = '';
    showAll();
    showControls();
    showCode();
    plotNow();
    showGhost();
  }
  function play() {
    if (!ready) return;
    reason = '';
    behind = '';
    news = '';
    program()._teach_play();
    showControls();
    showCode();
    showGhost();
  }
  function step() {
    if (!ready) return;
    if (!paused()) pause();
    reason = '';
    program()._teach_step();
    news = tickNews();
    showControls();
  }
  // Paused at tick n: from the start again through the program's own cleanUp, initPhysics and
  // first timer when n is behind, then its armed timer called tick by tick, each shown at the end.
  let seeking = false;
  function seek(n) {
    if (!ready || !Number.isFinite(n)) return;
    const to = Math.min(lastTick, Math.max(1, Math.round(n)));
    if (!paused()) pause();
    reason = '';
    seeking = true;
    try {
      if (to < value('tick')) {
        behind = '';
        program()._teach_replay();
      }
      while (value('tick') < to && program()._teach_step());
    } finally {
      seeking = false;
    }
    tickBox.value = String(value('tick')); // a tick past the timeline's end reads as its end
    showAll();
    plotNow();
    news = tickNews();
    showControls();
    showCode();
  }
  const back = () => ready && value('tick') > 1 && seek(value('tick') - 1);
  function slow(times) {
    speed.value = String(times);
    if (ready) program()._teach_slow(times);
  }
  function restart() {
    if (!ready) return false;
    reason = '';
    behind = '';
    news = '';
    plot.points.length = 0;
    plot.mine = whatIfChanged();
    plot.own.length = 0;
    program()._teach_replay();
    showAll();
    showControls();
    showCode();
    plotNow();
    return true;
  }

  playButton.addEventListener('click', () => (paused() ? play() : pause()));
  stepButton.addEventListener('click', step);
  backButton.addEventListener('click', back);
  slider.addEventListener('input', () => seek(slider.valueAsNumber));
  tickBox.addEventListener('change', () => seek(tickBox.valueAsNumber));
  speed.addEventListener('change', () => slow(Number(speed.value)));
  hold.addEventListener('change', () => hold.checked || showAll());
  // The program starts again in the page, through its own cleanUp and initPhysics; the page's
  // reload, the Replay button's other listener, stays for when the program cannot (it stopped,
  // or this glue is missing).
  replay.addEventListener('click', (event) => {
    if (restart()) event.stopImmediatePropagation();
  }, { capture: true });

  // The page's keys, wherever the focus is, but where the key is the focused control's own: every
  // key in a box that takes text (the tick box), and space on any control (a button, the
  // checkbox, the list, the code's scrolling box), which it presses or scrolls; arrows are never
  // the page's. None at all once the visitor turns single keys off (a speech input's words
  // would fire them). The list the page shows is this one.
  const shortcuts = [
    [['k', ' '], 'k or space', 'Pause or play', () => (paused() ? play : pause)()],
    [['.'], '.', 'One tick forward', () => step()],
    [[','], ',', 'One tick back', () => back()],
    [['r'], 'r', 'Replay from the first tick', () => restart()],
    [['g'], 'g', 'Go to the tick box, to type a tick', () => tickBox.focus()],
    [['s'], 's', 'Play at the next speed: full, 1/2, 1/4', () => slow(Number(speed.value) === 1 ? 2 : Number(speed.value) === 2 ? 4 : 1)],
    [['h'], 'h', 'Hold the numbers while it plays, or let them go', () => {
      hold.checked = !hold.checked;
      if (!hold.checked) showAll();
    }],
    [['n'], 'n', 'Read the numbers out', () => readOut.click()],
  ];
  const takesText = (element) => element.isContentEditable || element.tagName === 'TEXTAREA' ||
    (element.tagName === 'INPUT' && !['checkbox', 'radio', 'range', 'button', 'submit', 'reset'].includes(element.type));
  function keyIsTheControls(target, key) {
    if (!(target instanceof Element)) return false;
    if (takesText(target)) return true;
    const page = target === document.body || target === document.documentElement ||
      target === program().canvas || target === stage;
    return key === ' ' && !page;
  }
  document.addEventListener('keydown', (event) => {
    if (!ready || !singleKeys.checked || event.ctrlKey || event.metaKey || event.altKey) return;
    const key = event.key.toLowerCase();
    const shortcut = shortcuts.find(([keys]) => keys.includes(key));
    if (!shortcut || keyIsTheControls(event.target, key)) return;
    shortcut[3]();
    event.preventDefault();
  });

  // A hidden tab would leave the ball crawling at the browser's background timer rate.
  document.addEventListener('visibilitychange', () => {
    if (document.visibilityState === 'hidden' && ready && !paused())
      pause('Paused while this tab was in the background: press Play to go on.');
  });

  //----------------------------------------------------------------------------------------------
  // Numbers
  //----------------------------------------------------------------------------------------------
  const numbers = make('section', { className: 'teach-numbers', id: 'teach-numbers' });
  numbers.setAttribute('aria-labelledby', 'teach-numbers-title');
  const list = make('dl');
  const fields = new Map();
  // name, what it is, where main.cpp does it: a pattern of the code of the line the link goes
  // to, its comment left out, so that rewording a comment moves no link.
  const rows = [
    ['tick', 'Tick', /\bworld->stepSimulation\(/],
    ['time', 'Simulated time', /\bworld->stepSimulation\(/],
    ['substep', 'This tick took a substep', /\bstepSimulation\(/],
    ['position', 'Ball\'s centre, as drawn (the motion state\'s, between substeps)', /\bgetMotionState\(\)->getWorldTransform\(/],
    ['body', 'Body\'s own centre (Bullet\'s, at its last substep)', /\bworld->stepSimulation\(/],
    ['velocity', 'Ball\'s velocity', /\bsetGravity\(/],
    ['height', 'Bottom of the ball above the floor', /\bfloorHeight\b/],
    ['touched', 'Last pushed by', /\bsetRestitution\(/],
    ['restitution', 'That contact\'s restitution', /\bsetRestitution\(/],
    ['friction', 'That contact\'s friction', /\bsetFriction\(/],
    ['bounces', 'Bounces so far', /\bsetRestitution\(/],
    ['contact', 'Last contact, where Bullet found it at the start of its substep', /\bnew btSphereShape\(/],
    ['normal', 'That contact\'s normal, from the other body to the ball', /\bbtQuaternion\(/],
    ['energy', 'Ball\'s energy: kinetic + rotational + potential', /\bsphereMass\b/],
    ['loss', 'Energy the last bounce took', /\bsetRestitution\(/],
  ];
  for (const [name, label, line] of rows) {
    const term = make('dt', {}, make('a', { href: '#teach-code', textContent: label }));
    term.firstChild.dataset.line = line.source;
    const detail = make('dd', { id: `teach-${name}` });
    // A text node of its own, whose data is replaced each tick: cheaper than new text.
    const node = document.createTextNode('');
    detail.append(node);
    fields.set(name, { node, text: '' });
    list.append(term, detail);
  }
  const readOut = make('button', { type: 'button', id: 'teach-read', textContent: 'Read the numbers out' });
  const spoken = make('p', { className: 'teach-spoken', id: 'teach-spoken' });
  spoken.setAttribute('aria-live', 'polite');
  // The body Bullet steps against the ball the program draws: one moves only in a substep, the
  // other every tick, the motion state's pose carried on by the time left over.
  const key = make('div', { className: 'teach-key', id: 'teach-key' });
  const keyBody = make('dd', { id: 'teach-key-body' });
  const keyDrawn = make('dd', { id: 'teach-key-drawn' });
  const strip = make('ol', { className: 'teach-strip', id: 'teach-strip' });
  strip.setAttribute('aria-label', 'The last ticks: each bar is the time left over after it; a marked one took no substep');
  const stripLength = 30;
  const stripNote = make('p', { className: 'teach-note', id: 'teach-strip-note' });
  key.append(make('h3', { textContent: 'The body and the drawn ball' }),
             make('p', { className: 'teach-try', id: 'teach-try', textContent: 'Try: step to tick 25. No substep runs, the body stands still, and the drawn ball still moves.' }),
             make('dl', {}, make('dt', { textContent: 'Body, Bullet\'s own, at the last substep: y' }), keyBody,
                  make('dt', { textContent: 'Drawn, the motion state\'s, interpolated: y' }), keyDrawn),
             make('h3', { textContent: `Substeps and time left over, last ${stripLength} ticks` }), strip, stripNote);
  numbers.append(make('h2', { id: 'teach-numbers-title', textContent: 'The program\'s numbers' }),
                 make('p', { className: 'teach-note', textContent: 'Read from the running program after each tick. Each name links to the line of main.cpp behind it.' }),
                 key, list);

  // No "-0.000" for a value that rounds to nothing.
  const fixed = (x, digits = 3) => {
    const text = x.toFixed(digits);
    return text.charCodeAt(0) === 45 && Number(text) === 0 ? text.slice(1) : text;
  };
  // A body's restitution or friction as the program has it, a single-precision number: the
  // shortest text that reads back as it (what the address writes, so 0.55 and 0.125 in full),
  // with at least one decimal, as main.cpp writes its coefficients.
  const coefficient = (x) => {
    let text = String(x);
    for (let digits = 1; digits < 9; ++digits) {
      const shorter = String(Number(x.toPrecision(digits)));
      if (Math.fround(Number(shorter)) === Math.fround(x)) {
        text = shorter;
        break;
      }
    }
    return /[.e]/.test(text) ? text : `${text}.0`;
  };
  const vector = (x, y, z, unit) => `(${fixed(x)}, ${fixed(y)}, ${fixed(z)}) ${unit}`;
  function set(name, text) {
    const field = fields.get(name);
    if (field.text === text) return;
    field.text = text;
    field.node.data = text;
  }

  // Everything after a tick, from the glue.
  function showNumbers() {
    const tick = value('tick');
    const fixedStep = value('fixedStep') || 1 / 60;
    const substeps = value('substeps');
    const leftOver = value('leftOver');
    set('tick', `${tick} (each steps the world by 0.016 s)`);
    set('time', `${fixed(substeps * fixedStep + leftOver)} s: ${substeps} substeps of 1/60 s and ${fixed(leftOver * 1000, 1)} ms left over`);
    set('substep', value('tookSubstep') ? 'yes' : `no: the ${fixed(leftOver * 1000, 1)} ms left over is short of a substep`);
    set('position', vector(value('drawnX'), value('drawnY'), value('drawnZ'), 'units'));
    set('body', vector(value('bodyX'), value('bodyY'), value('bodyZ'), 'units'));
    const [vx, vy, vz] = [value('velocityX'), value('velocityY'), value('velocityZ')];
    set('velocity', `${vector(vx, vy, vz, 'units/s')}, speed ${fixed(Math.hypot(vx, vy, vz))}`);
    set('height', `${fixed(value('height'))} units`);
    const last = value('lastTouched');
    const now = value('touching');
    set('touched', last ? `${bodies[last]}${now ? ' (in this substep)' : ''}` : 'nothing yet');
    set('restitution', last ? `${fixed(value('restitution'), 2)} = ball ${coefficient(value('ballRestitution'))} × ${coefficient(value('otherRestitution'))}` : '-');
    set('friction', last ? `${fixed(value('friction'), 2)} = ball ${coefficient(value('ballFriction'))} × ${coefficient(value('otherFriction'))}` : '-');
    set('bounces', String(value('bounces')));
    showContactAndEnergy();
  }

  // The last contact and the energy, as the glue read them from Bullet's manifolds and the
  // ball's body: positions in the program's units, energies in J for a unit taken as a metre.
  function showContactAndEnergy() {
    const axes = (prefix) => ['X', 'Y', 'Z'].map((axis) => value(`${prefix}${axis}`));
    const tick = value('contactTick');
    if (tick) {
      const other = bodies[value('contactWith')];
      set('contact', `with ${other}, at tick ${tick}: on the ball ${vector(...axes('contactBall'), 'units')}, ` +
          `on ${other} ${vector(...axes('contactOther'), 'units')}`);
      const distance = value('contactDistance');
      set('normal', `${vector(...axes('contactNormal'), '').trim()}, ` +
          `${distance < 0 ? `overlap ${fixed(-distance)}` : `gap ${fixed(distance)}`} units, impulse ${fixed(value('contactImpulse'))} N s`);
    } else {
      set('contact', 'none yet');
      set('normal', '-');
    }
    set('energy', `${fixed(value('energy'), 2)} J = ${fixed(value('linearEnergy'), 2)} + ${fixed(value('rotationalEnergy'), 2)} + ` +
        `${fixed(value('potentialEnergy'), 2)} J`);
    const before = value('bounceBefore');
    set('loss', value('bounceTick') && before > 0
      ? `${fixed(value('bounceLoss'), 2)} J, ${fixed((100 * value('bounceLoss')) / before, 1)} % of ${fixed(before, 2)} J, ` +
        `off ${bodies[value('bounceWith')]} at tick ${value('bounceTick')}`
      : 'no bounce yet');
  }

  // The last ticks as they ran, for the strip and for how far each pose moved since the tick
  // before: kept every tick, shown at the numbers' pace.
  let history = [];
  function remember() {
    if (value('tick') === 1) history = [];
    history.push({ tick: value('tick'), took: value('tookSubstep'), leftOver: value('leftOver'),
                   bodyY: value('bodyY'), drawnY: value('drawnY') });
    if (history.length > stripLength + 1) history.shift();
  }
  const moved = (now, then) => {
    if (!then) return '';
    if (now === then) return ', has not moved since the tick before';
    const d = now - then;
    return `, moved ${d < 0 ? '−' : '+'}${Math.abs(d).toFixed(4)} since the tick before`;
  };
  for (let i = 0; i < stripLength; ++i) strip.append(make('li', { hidden: true }, make('span')));
  function showKey() {
    const [now, then] = [history.at(-1), history.at(-2)];
    if (!now) return;
    keyBody.textContent = `${fixed(now.bodyY, 4)}${moved(now.bodyY, then?.bodyY)}`;
    keyDrawn.textContent = `${fixed(now.drawnY, 4)}${moved(now.drawnY, then?.drawnY)}`;
    const shown = history.slice(-stripLength);
    const fixedStep = value('fixedStep') || 1 / 60;
    [...strip.children].forEach((cell, i) => {
      const at = shown[i];
      cell.hidden = !at;
      if (!at) return;
      const none = !at.took;
      cell.dataset.tick = String(at.tick);
      cell.dataset.substep = none ? '0' : '1';
      cell.className = none ? 'teach-none' : '';
      cell.title = `Tick ${at.tick}: ${none ? 'no substep' : 'a substep'}, ${fixed(at.leftOver * 1000, 1)} ms left over`;
      cell.firstChild.style.height = `${Math.min(100, (100 * at.leftOver) / fixedStep).toFixed(1)}%`;
    });
    const none = shown.filter((at) => !at.took).map((at) => at.tick);
    stripNote.textContent = none.length ? `No substep at tick ${none.join(', ')}.` : 'A substep at every one.';
  }

  // Everything the numbers show, with the timeline on the tick they are of.
  function showAll() {
    showNumbers();
    showKey();
    showGlance();
    const tick = value('tick');
    slider.value = String(Math.min(tick, lastTick));
    if (document.activeElement !== tickBox) tickBox.value = String(tick);
    shownAt = performance.now();
  }
  // Playing, the numbers change a few times a second, slow enough to read, or not at all while
  // held; paused, every tick's are shown.
  const readablePace = 250;
  let shownAt = -Infinity;

  readOut.addEventListener('click', () => {
    if (!ready) return;
    if (!hold.checked || paused()) showAll();
    spoken.textContent = [...fields.values()].map((field, i) => `${rows[i][1]}: ${field.text}.`).join(' ');
  });

  //----------------------------------------------------------------------------------------------
  // The plots of the height and of the energy over the last 10 s of simulated time
  //----------------------------------------------------------------------------------------------
  // One sample a tick, [time, height, energy], the oldest dropped once it is more than 10 s
  // behind the newest, so that the plots scroll rather than start again every 10 s. Each bounce
  // is kept with them as { t, tick, lost, before }, its loss as the glue has it so far (final
  // once its last substep has run, a tick or two after it began).
  const plot = { points: [], bounces: [], span: 10, heights: null, energies: null, waited: 0, own: [], mine: false, extending: false };
  const plotNote = make('p', { className: 'teach-note', id: 'teach-plot-note',
    textContent: 'Taking a unit as a metre and the ball\'s mass as kilograms, heights are in m and energies in J. ' +
      'Each line ends at the newest tick, marked "now"; the energy\'s dashed lines are bounces, each with the share of the energy it took.' });
  // Each plot is a box of three layers: the axes and the value labels, drawn once for each size,
  // scheme and scale; the line, on a canvas twice the window's width that slides left under a
  // window cut to the axes, each sample drawn onto it once (redrawing a line of 600 segments
  // costs the software rasteriser most of a millisecond), and drawn again whole only when it has
  // slid its window's width; and the now marker, an element moved to the newest sample.
  function makePlot(id, title, label, value, unit, top = null) {
    const box = make('div', { className: 'teach-plot', id });
    box.setAttribute('role', 'img');
    box.setAttribute('aria-label', label);
    const back = make('canvas', { className: 'teach-plot-back', width: 320, height: 140 });
    const canvas = make('canvas', { className: 'teach-plot-line', width: 640, height: 140 });
    const clip = make('div', { className: 'teach-plot-clip' }, canvas);
    const dot = make('span', { className: 'teach-plot-dot' });
    const now = make('div', { className: 'teach-plot-now' }, dot, make('span', { textContent: 'now' }));
    box.append(back, clip, now);
    numbers.append(make('h3', { textContent: title }), box);
    return { box, back, canvas, clip, now, dot, context: canvas.getContext('2d'), value, unit, fixedTop: top, top: top ?? 1,
             area: null, pixel: 1, base: 0, from: 0, drawnTo: 0, bouncesDrawn: 0, labelAt: -Infinity };
  }
  numbers.append(plotNote);
  const plotKey = makePlotKey();
  numbers.append(plotKey);
  plot.heights = makePlot('teach-plot', 'Height of the ball\'s bottom above the floor, m, last 10 s',
    'A plot of the height of the bottom of the ball above the floor over the last 10 s of simulated time',
    (point) => point[1], 'm', 7);
  plot.energies = makePlot('teach-energy-plot', 'The ball\'s energy, kinetic, rotational and potential, J, last 10 s',
    'A plot of the ball\'s energy over the last 10 s of simulated time, each bounce and its loss marked',
    (point) => point[2], 'J');
  plot.heights.colour = 'heights';
  plot.energies.colour = 'energies';
  plot.energies.bounces = true;
  const plots = [plot.heights, plot.energies];
  numbers.append(readOut, spoken);

  // The colours from the style, so that the scheme and the contrast are the style's to keep.
  let plotColours = null;
  function readPlotColours() {
    const style = getComputedStyle(root);
    const get = (name) => style.getPropertyValue(name).trim();
    plotColours = { text: getComputedStyle(document.body).color, axis: get('--teach-plot-axis'),
                    heights: get('--teach-plot-height'), energies: get('--teach-plot-energy'), programs: get('--teach-plot-programs') };
  }
  matchMedia('(prefers-color-scheme: dark)').addEventListener('change', () => {
    readPlotColours();
    plotNow();
  });

  const ratio = () => devicePixelRatio || 1;
  // A step of 1, 2 or 5 times a power of ten giving about four lines up the value axis.
  const niceStep = (top) => {
    const rough = top / 4;
    const power = 10 ** Math.floor(Math.log10(rough));
    return [1, 2, 5, 10].map((m) => m * power).find((s) => s >= rough);
  };
  // Device pixels on the line's canvas, from its start (base), and in the box, inside the axes.
  const lineX = (p, t) => (t - p.base) / p.pixel;
  const plotY = (p, v) => p.area.bottom - (Math.max(0, v) / p.top) * (p.area.bottom - p.area.top);
  // Where the window starts for the newest sample at t: 10 s before it, in whole pixels, so that
  // the line slides by whole pixels.
  const windowFrom = (p, t) => Math.max(0, Math.ceil((t - plot.span) / p.pixel - 1e-9) * p.pixel);
  const font = () => `${Math.round(11 * ratio())}px sans-serif`;

  // The box's size and the area inside the axes, measured only when the plots are drawn whole:
  // read after the numbers changed, a size would lay the page out again within the tick.
  function plotMeasure(p) {
    const r = ratio();
    const width = Math.round(p.box.clientWidth * r) || 320;
    const height = Math.round(p.box.clientHeight * r) || 140;
    p.area = { left: Math.round(40 * r), right: width - Math.round(10 * r), top: Math.round(12 * r), bottom: height - Math.round(20 * r) };
    p.pixel = plot.span / (p.area.right - p.area.left);
    if (p.back.width !== width || p.back.height !== height) [p.back.width, p.back.height] = [width, height];
    const lineWidth = 2 * (p.area.right - p.area.left) + Math.round(40 * r);
    if (p.canvas.width !== lineWidth || p.canvas.height !== height) [p.canvas.width, p.canvas.height] = [lineWidth, height];
    p.canvas.style.width = `${lineWidth / r}px`;
    p.clip.style.left = `${p.area.left / r}px`;
    p.clip.style.width = `${(p.area.right - p.area.left + 1) / r}px`;
    p.now.style.top = `${p.area.top / r}px`;
    p.now.style.height = `${(p.area.bottom - p.area.top) / r}px`;
    p.box.dataset.area = [p.area.left, p.area.top, p.area.right, p.area.bottom].map((v) => (v / r).toFixed(1)).join(' ');
  }
  // The energy's scale, from what the window holds, in steps that keep its lines few: whether it
  // changed, and the plot must be drawn whole.
  function plotScale(p) {
    if (p.fixedTop !== null) return false;
    let most = 0;
    for (const point of plot.points) {
      most = Math.max(most, p.value(point));
      const own = plot.mine && ownAt(point[3]);
      if (own) most = Math.max(most, p.value(own));
    }
    const step = niceStep(Math.max(most, 1e-3) * 1.05);
    const top = Math.ceil((most * 1.05) / step) * step || step;
    if (top === p.top) return false;
    p.top = top;
    return true;
  }

  // The axes and the value labels, with a dotted line at each.
  function plotBack(p) {
    const r = ratio();
    const { area } = p;
    const c = p.back.getContext('2d');
    c.clearRect(0, 0, p.back.width, p.back.height);
    c.font = font();
    c.fillStyle = plotColours.text;
    c.strokeStyle = plotColours.axis;
    c.lineWidth = Math.max(1, Math.round(r));
    c.textAlign = 'right';
    c.textBaseline = 'middle';
    const step = niceStep(p.top);
    c.setLineDash([2 * r, 4 * r]);
    c.beginPath();
    for (let v = step; v <= p.top + 1e-9; v += step) {
      const y = Math.round(plotY(p, v)) + 0.5;
      c.moveTo(area.left, y);
      c.lineTo(area.right, y);
    }
    c.stroke();
    c.setLineDash([]);
    for (let v = 0; v <= p.top + 1e-9; v += step)
      c.fillText(`${Number(v.toPrecision(3))}${v === 0 ? ` ${p.unit}` : ''}`, area.left - 4 * r, plotY(p, v));
    // The value axis, and the time axis on the value 0: the floor, in the height's plot.
    c.beginPath();
    c.moveTo(area.left + 0.5, area.top);
    c.lineTo(area.left + 0.5, area.bottom + 0.5);
    c.lineTo(area.right, area.bottom + 0.5);
    c.stroke();
    p.box.dataset.top = String(p.top);
  }

  // The line from sample `from` on, and the bounces from `bounce` up to `last`, onto the line's
  // canvas.
  function plotLine(p, from, bounce, last = plot.bounces.length) {
    const r = ratio();
    const { context: c, area } = p;
    const points = plot.points;
    if (p.bounces && last > bounce) {
      c.strokeStyle = plotColours.axis;
      c.fillStyle = plotColours.text;
      c.lineWidth = Math.max(1, Math.round(r));
      c.font = font();
      c.textAlign = 'right';
      c.textBaseline = 'top';
      for (const b of plot.bounces.slice(bounce, last)) {
        const x = Math.round(lineX(p, b.t)) + 0.5;
        c.setLineDash([3 * r, 3 * r]);
        c.beginPath();
        c.moveTo(x, area.top + 14 * r);
        c.lineTo(x, area.bottom);
        c.stroke();
        c.setLineDash([]);
        // The bounce's share of what the ball had, left of its line (right of it at the very
        // start, which the axis would hide), where there is room.
        if ((b.t - p.labelAt) / p.pixel > 36 * r && b.before > 0) {
          const text = `−${Math.round((100 * b.lost) / b.before)}%`;
          const left = x - 2 * r - c.measureText(text).width < 0;
          c.textAlign = left ? 'left' : 'right';
          c.fillText(text, x + (left ? 2 : -2) * r, area.top - 10 * r);
          p.labelAt = b.t;
        }
      }
    }
    if (plot.mine) plotOwn(p, from);
    c.strokeStyle = plotColours[p.colour];
    c.lineWidth = 2 * r;
    c.lineJoin = 'round';
    c.lineCap = 'round';
    c.beginPath();
    for (let i = Math.max(0, from); i < points.length; ++i) {
      const x = lineX(p, points[i][0]);
      const y = plotY(p, p.value(points[i]));
      if (i > from) c.lineTo(x, y);
      else c.moveTo(x, y);
    }
    c.stroke();
    p.drawnTo = points.length;
    p.bouncesDrawn = Math.max(bounce, last);
  }

  // The line's canvas whole, starting at the window's start: the time axis's ticks and labels
  // (every 2 s) along the whole of it, the bounces and the line.
  function plotAll(p) {
    const r = ratio();
    const t = plot.points.at(-1)?.[0] ?? 0;
    p.base = windowFrom(p, t);
    p.labelAt = -Infinity;
    const { context: c, area } = p;
    c.clearRect(0, 0, p.canvas.width, p.canvas.height);
    c.font = font();
    c.fillStyle = plotColours.text;
    c.strokeStyle = plotColours.axis;
    c.lineWidth = Math.max(1, Math.round(r));
    c.textAlign = 'left';
    c.textBaseline = 'top';
    c.beginPath();
    for (let s = Math.ceil(p.base / 2) * 2; lineX(p, s) < p.canvas.width; s += 2) {
      const x = Math.round(lineX(p, s)) + 0.5;
      c.moveTo(x, area.bottom);
      c.lineTo(x, area.bottom + 4 * r);
      c.fillText(`${s} s`, x + 2 * r, area.bottom + 5 * r);
    }
    c.stroke();
    plotLine(p, 0, 0);
  }

  // The window slid to end at the newest sample, and the now marker moved there; each style
  // and data attribute written only when it changes, as a write costs more than the drawing.
  function plotSlide(p) {
    const r = ratio();
    const newest = plot.points.at(-1);
    if (!newest) return;
    p.from = windowFrom(p, newest[0]);
    const x = Math.round((newest[0] - p.from) / p.pixel);
    const y = Math.round(plotY(p, p.value(newest)) - p.area.top);
    const written = p.written ?? (p.written = {});
    const write = (key, text, apply) => {
      if (written[key] === text) return;
      written[key] = text;
      apply(text);
    };
    write('line', `translateX(${(-lineX(p, p.from) / r).toFixed(3)}px)`, (text) => { p.canvas.style.transform = text; });
    write('from', String(p.from), (text) => { p.box.dataset.from = text; });
    write('now', `translateX(${((p.area.left + x) / r).toFixed(3)}px)`, (text) => { p.now.style.transform = text; });
    write('dot', `translateY(${(y / r).toFixed(3)}px)`, (text) => { p.dot.style.transform = text; });
    write('left', String(x < 30 * r), (text) => p.now.classList.toggle('teach-plot-now-left', text === 'true'));
  }

  // Both plots whole: after a replay, a pause, a jump, a new size or scheme.
  function plotNow() {
    if (!plotColours) readPlotColours();
    if (plotKey.hidden === plot.mine) plotKey.hidden = !plot.mine;
    for (const p of plots) {
      plotMeasure(p);
      plotScale(p);
      plotBack(p);
      plotAll(p);
      plotSlide(p);
    }
  }
  // draw: false while the page steps to a tick, which draws the plots once it is there.
  function plotTick(draw = true) {
    const tick = value('tick');
    const t = tick * 0.016;
    if (tick === 1 || (plot.points.length && t <= plot.points.at(-1)[0])) {
      plot.points.length = 0;
      plot.bounces.length = 0;
    }
    const sample = [t, value('height'), value('energy'), tick];
    plot.points.push(sample);
    if (plot.mine) ownAhead(tick);
    let dropped = 0;
    while (plot.points.length > 2 && plot.points[1][0] < t - plot.span) {
      plot.points.shift();
      ++dropped;
    }
    let gone = 0;
    while (plot.bounces.length && plot.bounces[0].t < t - plot.span) {
      plot.bounces.shift();
      ++gone;
    }
    if (value('bounceTick') > 0) {
      const at = value('bounceTick') * 0.016;
      let bounce = plot.bounces.at(-1);
      if ((!bounce || bounce.tick !== value('bounceTick')) && at >= t - plot.span)
        plot.bounces.push(bounce = { t: at, tick: value('bounceTick') });
      if (bounce?.tick === value('bounceTick')) [bounce.lost, bounce.before] = [value('bounceLoss'), value('bounceBefore')];
    }
    for (const p of plots) {
      p.drawnTo = Math.max(1, p.drawnTo - dropped);
      p.bouncesDrawn = Math.max(0, p.bouncesDrawn - gone);
    }
    if (!draw) return;
    if (!plotColours || !plots[0].area) return plotNow();
    // Playing, every fourth tick: the first drawing on a canvas, or the first style written,
    // after the browser has shown the last costs a tenth of a millisecond or more however little
    // it draws (the browser copies what it showed), and four ticks move the line by 2 pixels.
    if (!paused() && ++plot.waited < 4) return;
    plot.waited = 0;
    for (const p of plots) {
      // Slid its own width, or on a new scale, the line is drawn whole; else only its newest
      // samples, and the bounces whose loss is final.
      if (plotScale(p)) plotBack(p);
      else if (lineX(p, t) < p.canvas.width - 2 && p.drawnTo <= plot.points.length) {
        const settled = plot.bounces.findIndex((b) => b.t > t - 0.1);
        const bounces = settled < 0 ? plot.bounces.length : settled;
        plotLine(p, p.drawnTo - 1, Math.min(p.bouncesDrawn, bounces), bounces);
        plotSlide(p);
        continue;
      }
      plotAll(p);
      plotSlide(p);
    }
  }
  new ResizeObserver(() => plotNow()).observe(plot.heights.box);

  //----------------------------------------------------------------------------------------------
  // The plots with changed numbers: the program's own run beside the changed one, dashed
  //----------------------------------------------------------------------------------------------
  // The program's run is the glue's: it runs the program's own numbers in a world of their own
  // beside the changed one, to the timeline's end when the change is made and further as the
  // changed run nears where it has got to, and keeps the height and energy after each tick.
  // Read here a tick at a time as drawn, and kept, as they never change.
  const ahead = 200; // ticks: more than a busy page plays before a timeout comes round
  const chunk = 625; // ticks: the plots' 10 s, a few milliseconds of the glue's time
  function ownAt(tick) {
    let own = plot.own[tick];
    if (own) return own;
    const height = program()._teach_whatif_beside(indices.get('height'), tick);
    if (Number.isNaN(height)) return null;
    // No time of its own: it is drawn at the changed run's sample for the same tick.
    own = plot.own[tick] = [null, height, program()._teach_whatif_beside(indices.get('energy'), tick), tick];
    return own;
  }
  // Run further off the tick, once the changed run comes near the end of the program's, and the
  // plots drawn again if it got there first.
  function ownAhead(tick) {
    if (plot.extending || ownAt(tick + ahead)) return;
    plot.extending = true;
    setTimeout(() => {
      plot.extending = false;
      if (!plot.mine || !ready) return;
      const before = program()._teach_whatif_beside_ticks(0);
      program()._teach_whatif_beside_ticks(chunk);
      if ((plot.points.at(-1)?.[3] ?? 0) > before) plotNow();
    });
  }
  function whatIfChanged() {
    const glue = program();
    if (typeof glue?._teach_whatif_count !== 'function') return false;
    for (let i = 0; i < glue._teach_whatif_count(); ++i)
      if (Math.fround(glue._teach_whatif_number(3, i)) !== Math.fround(glue._teach_whatif_number(2, i))) return true;
    return false;
  }
  function makePlotKey() {
    const key = make('p', { className: 'teach-plot-key', id: 'teach-plot-key', hidden: true });
    const swatch = (kind) => make('span', { className: `teach-plot-swatch teach-plot-swatch-${kind}` });
    key.append(make('span', {}, swatch('height'), swatch('energy'), 'your numbers (solid)'), ' ',
               make('span', {}, swatch('programs'), 'the program\'s numbers (dashed)'));
    return key;
  }
  // Under the changed run's line from sample `from` on: the program's at the same ticks, with
  // gaps where it has none, its dashes carried on from where the last piece ended.
  function plotOwn(p, from) {
    const r = ratio();
    const c = p.context;
    const points = plot.points;
    c.strokeStyle = plotColours.programs;
    c.lineWidth = 2 * r;
    c.setLineDash([6 * r, 4 * r]);
    c.beginPath();
    let drawing = false;
    for (let i = Math.max(0, from); i < points.length; ++i) {
      const own = ownAt(points[i][3]);
      if (!own) {
        drawing = false;
        continue;
      }
      const x = lineX(p, points[i][0]);
      const y = plotY(p, p.value(own));
      if (drawing) c.lineTo(x, y);
      else {
        c.lineDashOffset = x;
        c.moveTo(x, y);
      }
      drawing = true;
    }
    c.stroke();
    c.setLineDash([]);
    c.lineDashOffset = 0;
  }
  //----------------------------------------------------------------------------------------------
  // main.cpp, the file beside the page, with the function that ran last marked
  //----------------------------------------------------------------------------------------------
  const code = make('section', { className: 'teach-code', id: 'teach-code-section' });
  code.setAttribute('aria-labelledby', 'teach-code-title');
  const codeNote = make('p', { className: 'teach-note', id: 'teach-code-note' });
  const codeBox = make('pre', { className: 'teach-source', id: 'teach-code', tabIndex: 0 });
  codeBox.setAttribute('role', 'region');
  codeBox.setAttribute('aria-label', 'main.cpp, the code that is running');
  const jumps = make('p', { className: 'teach-jumps' });
  code.append(make('h2', { id: 'teach-code-title' }, 'The code that is running: ', make('a', { href: 'main.cpp', textContent: 'main.cpp' })),
              codeNote, jumps, codeBox);
  root.append(numbers, code);

  const functions = new Map(); // name -> { element, label }
  const phases = [null, 'initPhysics', 'timer', 'draw'];
  let trail = []; // what ran since the tick began, in order; initPhysics too after a start
  let lineElements = [];

  function loadCode() {
    if (location.protocol === 'file:') {
      codeNote.textContent = 'Opened from disk, the page cannot read main.cpp to show it here; open it from the link above.';
      return;
    }
    codeNote.textContent = 'Loading main.cpp…';
    fetch('main.cpp').then((response) => {
      if (!response.ok) throw new Error(`the server answered ${response.status}`);
      return response.text();
    }).then(showSource, (error) => {
      codeNote.textContent = `main.cpp could not be shown here (${error.message}); open it from the link above.`;
    });
  }

  // Each line its own element, numbered by the style; the three functions the program runs
  // from its start and its tick each in a block of their own, found by their definitions.
  function showSource(text) {
    const lines = text.replace(/\n$/, '').split('\n');
    const fragment = document.createDocumentFragment();
    let block = null;
    lineElements = lines.map((line, i) => {
      const definition = /^void (initPhysics|timer|draw)\(/.exec(line);
      if (definition) {
        block = make('span', { className: 'teach-function', id: `teach-fn-${definition[1]}` });
        block.dataset.function = definition[1];
        const label = make('span', { className: 'teach-mark' });
        block.append(label);
        functions.set(definition[1], { element: block, label });
        fragment.append(block);
      }
      const element = make('span', { className: 'teach-line', id: `main.cpp-${i + 1}`, textContent: `${line}\n` });
      (block ?? fragment).append(element);
      if (block && line === '}') block = null;
      return element;
    });
    codeBox.replaceChildren(fragment);
    codeNote.textContent = 'The same main.cpp the page links to. The function the program ran last is marked; ' +
      'while it plays, timer and then draw run every tick.';
    for (const name of ['initPhysics', 'timer', 'draw']) {
      if (!functions.has(name)) continue;
      const link = make('a', { href: `#teach-fn-${name}`, textContent: name });
      link.addEventListener('click', (event) => {
        event.preventDefault();
        reveal(functions.get(name).element, 'start');
      });
      jumps.append(link, ' ');
    }
    // The numbers' links go to their lines, found in the code alone: a line's // comment is cut
    // off, though not a // inside a string or a character.
    const code = lines.map((line) => line.replace(/("(?:\\.|[^"\\])*"|'(?:\\.|[^'\\])*')|\/\/.*/g, (all, literal) => literal ?? ''));
    for (const link of list.querySelectorAll('a[data-line]')) {
      const pattern = new RegExp(link.dataset.line);
      const at = code.findIndex((line) => pattern.test(line));
      if (at < 0) continue;
      link.href = `#main.cpp-${at + 1}`;
      link.addEventListener('click', (event) => {
        event.preventDefault();
        code.scrollIntoView({ block: 'nearest' });
        reveal(lineElements[at], 'center');
        lineElements[at].classList.add('teach-target');
        setTimeout(() => lineElements[at].classList.remove('teach-target'), 2000);
      });
    }
    showCode();
    // For what else marks lines of the code (whatif.js): each line's code, and its element.
    root.dispatchEvent(new CustomEvent('teach-source', { detail: { code, lines: lineElements } }));
  }

  // Scrolls the code's own box, not the page, to an element in it.
  function reveal(element, where) {
    const box = codeBox.getBoundingClientRect();
    const at = element.getBoundingClientRect();
    const offset = at.top - box.top + codeBox.scrollTop;
    codeBox.scrollTop = where === 'center' ? offset - (codeBox.clientHeight - at.height) / 2 : offset - 8;
  }

  // While it plays every tick runs timer and then draw, marked steadily (no flashing); paused,
  // the order the functions last ran in is shown, the last one as the one the program is in.
  function showCode() {
    if (!functions.size) return;
    const playing = ready && !paused();
    root.dataset.ran = trail.join(' ');
    for (const [name, { element, label }] of functions) {
      const at = trail.lastIndexOf(name);
      let mark = '';
      let state = '';
      if (playing && name !== 'initPhysics') {
        state = 'ticking';
        mark = name === 'timer' ? 'runs every tick, first' : 'runs every tick, after timer';
      } else if (!playing && at >= 0) {
        state = at === trail.length - 1 ? 'last' : 'earlier';
        mark = state === 'last' ? `ran last: tick ${value('tick')}` : `ran before ${trail[at + 1]}`;
      }
      if (element.dataset.state !== state) element.dataset.state = state;
      if (label.textContent !== mark) label.textContent = mark;
    }
    // Scrolled to what ran; playing, to draw, which main.cpp has just above timer, so that the
    // tick's two functions show together.
    const shown = functions.get(playing ? 'draw' : trail.at(-1));
    if (shown) reveal(shown.element, 'start');
  }

  //----------------------------------------------------------------------------------------------
  // The ghost: paused, the body's own pose drawn as a ring over the scene where the drawn ball is
  // not, on a canvas of its own above the program's, so that the program's frame stays its own
  //----------------------------------------------------------------------------------------------
  const ghost = make('canvas', { className: 'teach-ghost', id: 'teach-ghost', width: 400, height: 400 });
  ghost.setAttribute('aria-hidden', 'true');
  const ghostLegend = make('p', { className: 'teach-ghost-legend', id: 'teach-ghost-legend', hidden: true },
    make('span', { className: 'teach-ghost-swatch' }), 'the body\'s own pose');
  ghostLegend.title = 'Bullet\'s body where its last substep left it; the ball is drawn on its way there from the pose before, by the time left over';
  const ghostContext = ghost.getContext('2d');
  stage.append(ghost, ghostLegend);
  let ghostShown = false;

  // Where the glue projected the body at the last frame, through the program's camera, while
  // the page is paused; less than a pixel from the drawn ball, the ring would only outline it.
  function ghostAt() {
    if (!paused()) return null;
    const [x, y] = [value('bodyScreenX'), value('bodyScreenY')];
    if (Math.hypot(x - value('drawnScreenX'), y - value('drawnScreenY')) < 1) return null;
    return { x, y, radius: value('ballScreenRadius') };
  }
  function showGhost() {
    const at = ready ? ghostAt() : null;
    if (!at && !ghostShown) return;
    const canvas = program().canvas;
    if (ghost.width !== canvas.width || ghost.height !== canvas.height) [ghost.width, ghost.height] = [canvas.width, canvas.height];
    ghostContext.clearRect(0, 0, ghost.width, ghost.height);
    ghostShown = !!at;
    ghostLegend.hidden = !at;
    root.dataset.ghost = at ? `${at.x.toFixed(1)} ${at.y.toFixed(1)}` : '';
    if (!at) return;
    // White inside black, to show on the dark background, the ball and the boards alike;
    // OpenGL counts rows from the bottom, the canvas from the top.
    const ratio = devicePixelRatio || 1;
    ghostContext.beginPath();
    ghostContext.arc(at.x, ghost.height - at.y, at.radius, 0, 2 * Math.PI);
    ghostContext.strokeStyle = '#000';
    ghostContext.lineWidth = 4 * ratio;
    ghostContext.stroke();
    ghostContext.strokeStyle = '#fff';
    ghostContext.lineWidth = 2 * ratio;
    ghostContext.stroke();
  }

  //----------------------------------------------------------------------------------------------
  // Near the controls: the numbers read out, the keys, what a step changed, and the tick, the
  // ball and its velocity at a glance where the numbers are out of sight (a phone)
  //----------------------------------------------------------------------------------------------
  readOut.title = 'Say the numbers, for a screen reader (key: n)';
  controls.append(readOut);

  // The tick, the drawn ball and its velocity, for a screen too small to show the numbers beside
  // the scene; the style shows it only there.
  const glance = make('dl', { className: 'teach-now', id: 'teach-now' });
  const glanceFields = ['tick', 'position', 'velocity'].map((name) => {
    const detail = make('dd', { id: `teach-now-${name}` });
    glance.append(make('dt', { textContent: { tick: 'Tick', position: 'Ball at', velocity: 'Velocity' }[name] }), detail);
    return detail;
  });
  controls.after(glance);
  // Each waits for the program, in its place, as the buttons do.
  for (const element of [readOut, glance]) element.hidden = true;
  function showGlance() {
    const [drawn, velocity] = [['drawnX', 'drawnY', 'drawnZ'], ['velocityX', 'velocityY', 'velocityZ']].map((names) => names.map(value));
    const text = [String(value('tick')), vector(...drawn, 'units'), vector(...velocity, 'units/s')];
    glanceFields.forEach((field, i) => {
      if (field.textContent !== text[i]) field.textContent = text[i];
    });
  }

  // One short sentence for the status after a step or a seek: the tick, whether Bullet took a
  // substep in it, where that left the body and where the ball is drawn.
  function tickNews() {
    const body = value('tookSubstep') ? 'a substep; the body moved to' : 'no substep; the body stayed at';
    const touching = value('touching');
    const pushed = touching ? `; ${bodies[touching]} pushed it` : '';
    return `Tick ${value('tick')}: ${body} y ${fixed(value('bodyY'))}; drawn at ${fixed(value('drawnY'))}${pushed}.`;
  }

  // The keys, listed from the table the keyboard handler reads, and single keys turned off for
  // the rest of the visit.
  const keys = make('details', { className: 'teach-keys', id: 'teach-keys' });
  const singleKeys = make('input', { type: 'checkbox', id: 'teach-single-keys', checked: true });
  const remembered = 'bouncing-ball-single-keys';
  try {
    singleKeys.checked = sessionStorage.getItem(remembered) !== 'off';
  } catch {
    // Storage refused (a private mode, a file's page): the keys are on, for this page only.
  }
  singleKeys.addEventListener('change', () => {
    try {
      sessionStorage.setItem(remembered, singleKeys.checked ? 'on' : 'off');
    } catch {
      // As above: remembered until the page is left.
    }
    keys.dataset.singleKeys = singleKeys.checked ? 'on' : 'off';
  });
  keys.dataset.singleKeys = singleKeys.checked ? 'on' : 'off';
  const keyList = make('dl');
  for (const [, shown, what] of shortcuts) keyList.append(make('dt', {}, make('kbd', { textContent: shown })), make('dd', { textContent: what }));
  keys.append(make('summary', { textContent: 'Keys' }),
              make('p', { className: 'teach-note', textContent: 'Single keys work wherever the focus is, but in the tick box, where they are typed, and space on a control, which presses it.' }),
              keyList,
              make('p', {}, make('label', {}, singleKeys, ' Single-key shortcuts (turn them off if they get in the way, as with speech input; remembered for this visit)')));
  keys.hidden = true;
  status.after(keys);

  //----------------------------------------------------------------------------------------------
  // Where each number comes from: read from Bullet, or worked out by this page's glue, which
  // main.cpp knows nothing of (those link to no line of main.cpp: none does what they do)
  //----------------------------------------------------------------------------------------------
  const bullet = 'read from Bullet';
  const readings = {
    tick: ['counted by this page: the calls of main.cpp\'s timer'],
    time: ['counted by this page from Bullet\'s clock: its substeps and its time left over'],
    substep: ['this page\'s reading of Bullet\'s clock: its time left over shrank'],
    position: [bullet],
    body: [bullet],
    velocity: [bullet],
    height: ['worked out by this page: the drawn centre\'s y less the floor\'s top and the radius'],
    touched: ['counted by this page: the last body whose contact Bullet gave an impulse on the ball', 'no line'],
    restitution: [`${bullet}: its combined value for the contact, from each body's own`],
    friction: [`${bullet}: its combined value for the contact, from each body's own`],
    bounces: ['counted by this page: each substep in which a body pushes the ball with an impulse above 0.5 and did not in the substep before', 'no line'],
    contact: [`${bullet}: the point of its contact manifolds that pushed the ball hardest`],
    normal: [`${bullet}: that point's normal`],
    energy: ['worked out by this page from Bullet\'s velocities, the program\'s mass and the world\'s gravity'],
    loss: ['worked out by this page: the energy before and after each bounce it counts', 'no line'],
  };
  for (const [name, [from, noLine]] of Object.entries(readings)) {
    const term = document.getElementById(`teach-${name}`)?.previousElementSibling;
    if (!term) continue;
    const link = term.querySelector('a[data-line]');
    if (noLine && link) link.replaceWith(link.textContent);
    term.append(make('span', { className: from === bullet || from.startsWith(`${bullet}:`) ? 'teach-from teach-bullet' : 'teach-from teach-page',
                                textContent: `, ${from}` }));
  }

  //----------------------------------------------------------------------------------------------
  // When the program cannot run: page.js marks the stage failed and says why in the scene's
  // place; the controls and the numbers, which would answer nothing, go
  //----------------------------------------------------------------------------------------------
  function showFailed() {
    const failed = stage.dataset.failed === 'true';
    if ((root.dataset.failed === 'true') === failed) return;
    root.dataset.failed = String(failed);
    for (const element of [numbers, glance, keys, readOut]) element.hidden = failed;
    if (failed) status.textContent = '';
  }
  new MutationObserver(showFailed).observe(stage, { attributes: true, attributeFilter: ['data-failed'] });
  showFailed();

  //----------------------------------------------------------------------------------------------
  // What the glue calls
  //----------------------------------------------------------------------------------------------
  window.teachPage = {
    // At the first tick: start paused, on the first frame, for a visitor who asks for less
    // motion.
    startsHeld() {
      if (!reducedMotion.matches) return false;
      reason = 'reduced motion';
      return true;
    },
    phase(index) {
      const name = phases[index];
      if (name === 'initPhysics' || (name === 'timer' && trail.includes('timer'))) trail = [];
      trail.push(name);
      if (ready && !seeking && paused()) showCode();
    },
    ticked() {
      if (!ready) return;
      remember();
      plotTick(!seeking);
      if (seeking) return;
      if (paused() || (!hold.checked && performance.now() - shownAt >= readablePace)) showAll();
      const now = program()._teach_clock_restarts?.() ?? 0;
      if (now !== restarts) {
        restarts = now;
        behind = `Fell behind the clock before tick ${value('tick')} and went on from there.`;
        showControls();
      } else if (paused()) showControls();
    },
    drawn() {
      if (ready && paused()) showCode();
      showGhost();
    },
  };

  // For the other parts of the page (whatif.js): the program started again, a tick gone to.
  window.teachPage.controls = { restart, seek, paused, tick: () => value('tick'), lastTick };
  // For the tests and the other parts of the page: what each line holds, tick by tick.
  window.teachPage.plotted = () => ({
    yours: plot.mine ? plot.points.map((point) => [point[3], point[1], point[2]]) : [],
    programs: (plot.mine ? plot.points.map((point) => ownAt(point[3])).filter(Boolean) : plot.points)
      .map((point) => [point[3], point[1], point[2]]),
  });

  // A visitor who asks for less motion gets one still frame, with the ball in it: the program's
  // own ticks, stepped at once to where the ball falls past the middle of the view (it starts
  // above it, and comes into view about tick 10), the same bits as a run that played there.
  const stillTick = 40;
  function showStill() {
    while (value('tick') < stillTick && program()._teach_step());
    reason = 'This device asks for reduced motion, so the page shows one still frame: press Play to go on.';
  }

  // Ready once the program runs: the page's own state says so.
  function follow() {
    const running = stage.dataset.state === 'running' && typeof program()?._teach_paused === 'function';
    if (running === ready) return;
    ready = running;
    root.dataset.ready = String(ready);
    for (const element of [playButton, stepButton, timeline, readOut, glance, keys]) element.hidden = !ready;
    if (ready) {
      if (!indices.size) readNames();
      if (reason === 'reduced motion') showStill();
      if (history.at(-1)?.tick !== value('tick')) remember();
      showAll();
      plotTick();
      showControls();
      showCode();
    } else {
      status.textContent = '';
    }
  }
  new MutationObserver(follow).observe(stage, { attributes: true, attributeFilter: ['data-state'] });
  loadCode();
})();
