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
    set('restitution', last ? `${fixed(value('restitution'), 2)} = ball ${fixed(value('ballRestitution'), 1)} × ${fixed(value('otherRestitution'), 1)}` : '-');
    set('friction', last ? `${fixed(value('friction'), 2)} = ball ${fixed(value('ballFriction'), 1)} × ${fixed(value('otherFriction'), 1)}` : '-');
    set('bounces', String(value('bounces')));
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
  // The plot of the height over the last 10 s of simulated time
  //----------------------------------------------------------------------------------------------
  const plotCanvas = make('canvas', { className: 'teach-plot', id: 'teach-plot', width: 320, height: 120 });
  plotCanvas.setAttribute('role', 'img');
  plotCanvas.setAttribute('aria-label', 'A plot of the bottom of the ball\'s height above the floor over the last 10 s of simulated time');
  const plot = { points: [], span: 10, top: 7, from: 0, drawnTo: 0 };
  const context = plotCanvas.getContext('2d');
  numbers.append(make('h3', { textContent: 'Height above the floor, units, over 10 s' }), plotCanvas, readOut, spoken);

  function plotScale() {
    const ratio = devicePixelRatio || 1;
    const width = Math.round(plotCanvas.clientWidth * ratio) || 320;
    const height = Math.round(plotCanvas.clientHeight * ratio) || 120;
    if (plotCanvas.width !== width || plotCanvas.height !== height) [plotCanvas.width, plotCanvas.height] = [width, height];
  }
  const plotX = (t) => ((t - plot.from) / plot.span) * plotCanvas.width;
  const plotY = (h) => plotCanvas.height * (1 - 0.05 - (0.9 * h) / plot.top);
  function plotColours() {
    const style = getComputedStyle(plotCanvas);
    return { line: style.color, axis: style.borderTopColor };
  }
  // The whole plot again: on a new 10 s window, a replay, a pause or a new size.
  function plotNow() {
    plotScale();
    const { line, axis } = plotColours();
    context.clearRect(0, 0, plotCanvas.width, plotCanvas.height);
    context.strokeStyle = axis;
    context.lineWidth = 1;
    context.beginPath();
    context.moveTo(0, plotY(0));
    context.lineTo(plotCanvas.width, plotY(0));
    context.stroke();
    context.strokeStyle = line;
    context.lineWidth = 2 * (devicePixelRatio || 1);
    context.beginPath();
    plot.points.forEach(([t, h], i) => (i ? context.lineTo(plotX(t), plotY(h)) : context.moveTo(plotX(t), plotY(h))));
    context.stroke();
    plot.drawnTo = plot.points.length;
  }
  // draw: false while the page steps to a tick, which draws the plot once it is there.
  function plotTick(draw = true) {
    const t = value('tick') * 0.016;
    if (value('tick') === 1) plot.points.length = 0;
    plot.points.push([t, value('height')]);
    if (t > plot.from + plot.span || t < plot.from) {
      plot.from = Math.floor(t / plot.span) * plot.span;
      plot.points = plot.points.filter(([u]) => u >= plot.from - 0.016);
      if (draw) plotNow();
      return;
    }
    if (!draw) return;
    // Only the newest segments, four ticks' at a time while it plays (a stroke costs about as
    // much for one segment as for four), at once while paused.
    const n = plot.points.length;
    if (plot.drawnTo < 1 || plot.drawnTo > n) return plotNow();
    if (n - plot.drawnTo < 4 && !paused()) return;
    context.beginPath();
    context.moveTo(plotX(plot.points[plot.drawnTo - 1][0]), plotY(plot.points[plot.drawnTo - 1][1]));
    for (let i = plot.drawnTo; i < n; ++i) context.lineTo(plotX(plot.points[i][0]), plotY(plot.points[i][1]));
    context.stroke();
    plot.drawnTo = n;
  }
  new ResizeObserver(() => plotNow()).observe(plotCanvas);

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
