// SPDX-License-Identifier: MIT
// "What if?": the scene's numbers (gravity, the ball's start, size and mass, the boards' places
// and tilts, each body's restitution and friction) changed by the visitor, and the same program
// run again with them, through its own cleanUp and initPhysics (teach.js's Replay).
//
// The glue (state.cpp, with what_if.h) holds the names, units and ranges, the program's own
// numbers and the ones in use, checks every value and the scene they make, and writes them into
// the program's variables before initPhysics or onto its world and bodies after it; what it
// refuses never reaches Bullet, and the running world keeps the numbers it had. Here the inputs
// are read as numbers (the same text the determinism tool's --set takes), refused in words
// beside each, shown beside the lines of main.cpp they replace, and kept in the page's address
// with the tick, so that a link opens the same run at the same tick.
'use strict';
(() => {
  const root = document.getElementById('teach');
  const status = document.getElementById('teach-status');
  if (!root || !status || !window.teachPage) return;
  const program = () => window.Module;
  const controls = () => window.teachPage.controls;

  const make = (tag, props = {}, ...children) => {
    const element = Object.assign(document.createElement(tag), props);
    element.append(...children);
    return element;
  };

  // Each input's words, its group, and the line of main.cpp it replaces (a pattern of the
  // line's code, its comment left out), with what to call the value where that line holds more
  // than one. The glue's names; one it lacks is left out.
  const groups = ['The world', 'The ball', 'The first board', 'The second board', 'The floor'];
  const described = {
    gravity: [0, 'Gravity, its y (down is negative)', /\bworld->setGravity\(/, 'gravity'],
    ballX: [1, 'Start, x', /^btScalar spherePosX\b/, 'x'],
    ballY: [1, 'Start, y (its height)', /^btScalar spherePosY\b/, 'y'],
    ballRadius: [1, 'Radius', /^btScalar sphereRadius\b/, 'radius'],
    ballMass: [1, 'Mass', /^btScalar sphereMass\b/, 'mass'],
    ballRestitution: [1, 'Restitution', /\bsphereMotionState\);/, 'restitution'],
    ballFriction: [1, 'Friction', /\bsphereMotionState\);/, 'friction'],
    firstBoardY: [2, 'Height (its centre\'s y)', /^btScalar firstPlatformPosY\b/, 'y'],
    firstBoardX: [2, 'x', /^btScalar firstPlatformPosX\b/, 'x'],
    firstBoardTilt: [2, 'Tilt, rising towards +x', /\bfirstPlatformMotionState\);/, 'tilt'],
    firstBoardRestitution: [2, 'Restitution', /\bfirstPlatformMotionState\);/, 'restitution'],
    firstBoardFriction: [2, 'Friction', /\bfirstPlatformMotionState\);/, 'friction'],
    secondBoardY: [3, 'Height (its centre\'s y)', /^btScalar secondPlatformPosY\b/, 'y'],
    secondBoardX: [3, 'x', /^btScalar secondPlatformPosX\b/, 'x'],
    secondBoardTilt: [3, 'Tilt, rising towards −x', /\bsecondPlatformMotionState\);/, 'tilt'],
    secondBoardRestitution: [3, 'Restitution', /\bsecondPlatformMotionState\);/, 'restitution'],
    secondBoardFriction: [3, 'Friction', /\bsecondPlatformMotionState\);/, 'friction'],
    floorRestitution: [4, 'Restitution', /\bfloorMotionState\);/, 'restitution'],
    floorFriction: [4, 'Friction', /\bfloorMotionState\);/, 'friction'],
  };
  // The problems the glue names (what_if.h's Problem), and the ones only the scene as a whole
  // has, which the ball's start and size are shown beside.
  const problems = { fine: 0, notANumber: 1, notPositive: 2, outOfRange: 3, unknownName: 7 };
  const sceneProblems = new Set([4, 5, 6]);
  // As what_if.h's parse reads text, and the determinism tool with it: digits with an optional
  // sign, point and exponent, nothing around them.
  const numberText = /^[+-]?(?:\d+\.?\d*|\.\d+)(?:[eE][+-]?\d+)?$/;

  //----------------------------------------------------------------------------------------------
  // The panel: made at once, closed, so that the page does not move when the program is ready
  //----------------------------------------------------------------------------------------------
  const panel = make('details', { className: 'whatif', id: 'whatif' });
  const form = make('form', { id: 'whatif-form', noValidate: true });
  const runButton = make('button', { type: 'submit', id: 'whatif-run', textContent: 'Run with these numbers', disabled: true });
  const resetButton = make('button', { type: 'button', id: 'whatif-reset', textContent: 'The program\'s numbers', disabled: true,
                                       title: 'Every number back to main.cpp\'s own, and the program run again from its start' });
  runButton.setAttribute('form', form.id); // below the form, which build() fills
  const said = make('p', { className: 'whatif-said', id: 'whatif-status' });
  said.setAttribute('role', 'status');
  panel.append(make('summary', { textContent: 'What if? Change the scene\'s numbers' }),
               make('p', { className: 'teach-note', textContent: 'The same program, run again from its start with other numbers: ' +
                 'each goes into main.cpp\'s variables before initPhysics builds the world, or onto its world and bodies ' +
                 'right after it. Units are the program\'s own: lengths in units, time in seconds.' }),
               form, make('p', { className: 'whatif-buttons' }, runButton, ' ', resetButton), said);
  status.after(panel);

  const glue = {
    // UTF-8, a byte at a time (a unit may be "units/s²").
    text(kind, index) {
      const bytes = [];
      for (let c; (c = program()._teach_whatif_text(kind, index, bytes.length));) bytes.push(c);
      return new TextDecoder().decode(Uint8Array.from(bytes));
    },
    number: (kind, index) => program()._teach_whatif_number(kind, index),
  };
  let ready = false; // the program runs and its glue answers
  const inputs = []; // { index, name, unit, min, max, programs, element, error, line }
  const byName = new Map();
  const words = (problem) => glue.text(2, problem);

  // The shortest text that reads back as the same single-precision number, the program's.
  function shortest(x) {
    for (let digits = 1; digits < 9; ++digits) {
      const text = String(Number(x.toPrecision(digits)));
      if (Math.fround(Number(text)) === Math.fround(x)) return text;
    }
    return String(x);
  }
  const minus = (text) => text.replace(/^-/, '−');
  const changed = (input) => Math.fround(glue.number(3, input.index)) !== Math.fround(input.programs);

  function build() {
    const count = program()._teach_whatif_count();
    const sets = groups.map((legend) => make('fieldset', { className: 'whatif-group' }, make('legend', { textContent: legend })));
    for (let index = 0; index < count; ++index) {
      const name = glue.text(0, index);
      const description = described[name];
      if (!description) continue;
      const [group, label, line, short] = description;
      const input = { index, name, short, line, unit: glue.text(1, index), min: glue.number(0, index), max: glue.number(1, index),
                      programs: glue.number(2, index), positive: glue.number(4, index) === 1 };
      const id = `whatif-${name}`;
      input.element = make('input', { type: 'text', id, name, inputMode: 'decimal', autocomplete: 'off', spellcheck: false });
      input.error = make('span', { className: 'whatif-error', id: `${id}-error` });
      const help = make('span', { className: 'whatif-help', id: `${id}-help`,
        textContent: `${input.unit ? `${input.unit}, ` : ''}${minus(shortest(input.min))} to ${minus(shortest(input.max))}; ` +
                     `the program's: ${minus(shortest(input.programs))}` });
      input.element.setAttribute('aria-describedby', `${id}-help ${id}-error`);
      sets[group].append(make('div', { className: 'whatif-row' }, make('label', { htmlFor: id, textContent: label }),
                                input.element, help, input.error));
      inputs.push(input);
      byName.set(name, input);
    }
    form.replaceChildren(...sets.filter((set) => set.children.length > 1));
    showInUse();
    runButton.disabled = resetButton.disabled = false;
  }

  // The inputs as the glue has the numbers in use.
  function showInUse() {
    for (const input of inputs) {
      input.element.value = shortest(glue.number(3, input.index));
      refuse(input, 0);
    }
  }

  function refuse(input, problem, detail = '', subject = input.short) {
    const text = problem ? `Not used: ${subject} ${words(problem)}${detail}.` : '';
    if (input.error.textContent !== text) input.error.textContent = text;
    if (problem) input.element.setAttribute('aria-invalid', 'true');
    else input.element.removeAttribute('aria-invalid');
  }

  // A value's text as a number, or its problem: as the tool reads --set, and in the range the
  // glue states (which checks it again).
  function read(input, text) {
    const trimmed = text.trim().replace(/^−/, '-');
    if (!numberText.test(trimmed)) return { problem: problems.notANumber };
    const value = Number(trimmed);
    if (!Number.isFinite(value)) return { problem: problems.notANumber };
    if (input.positive && !(value > 0)) return { problem: problems.notPositive };
    if (!(value >= input.min && value <= input.max))
      return { problem: problems.outOfRange, detail: ` (${minus(shortest(input.min))} to ${minus(shortest(input.max))})` };
    return { value };
  }

  // The values given to the glue, used from the next replay if it takes them all: 0, or the
  // problem it found (each value's is shown beside it).
  function propose(values) {
    let refused = 0;
    for (const [input, value] of values) {
      const problem = program()._teach_whatif_propose(input.index, value);
      if (problem) {
        refuse(input, problem);
        refused ||= problem;
      }
    }
    const problem = program()._teach_whatif_use();
    return refused || problem;
  }

  //----------------------------------------------------------------------------------------------
  // Running with the numbers, and with the program's again
  //----------------------------------------------------------------------------------------------
  function run() {
    const values = [];
    let refused = 0;
    for (const input of inputs) {
      const { value, problem, detail } = read(input, input.element.value);
      refuse(input, problem ?? 0, detail);
      if (problem) refused += 1;
      else values.push([input, value]);
    }
    if (refused) {
      say(`${refused === 1 ? 'One value was' : `${refused} values were`} refused, so the running world keeps its numbers.`);
      inputs.find((input) => input.element.getAttribute('aria-invalid'))?.element.focus();
      return false;
    }
    const problem = propose(values);
    if (problem) {
      if (sceneProblems.has(problem))
        for (const name of ['ballX', 'ballY', 'ballRadius']) if (byName.has(name)) refuse(byName.get(name), problem, '', 'this');
      say(`The program did not take them: the scene ${words(problem)}. The running world keeps its numbers.`);
      return false;
    }
    started();
    return true;
  }

  function reset() {
    program()._teach_whatif_reset();
    showInUse();
    started();
  }

  // The glue has new numbers: the program from its start with them.
  function started() {
    controls().restart();
    const mine = inputs.filter(changed);
    say(mine.length ? `Running with your numbers: ${mine.map((input) => `${input.name} ${minus(shortest(glue.number(3, input.index)))}`).join(', ')}.`
      : 'Running with the program\'s own numbers.');
    root.dataset.whatif = mine.map((input) => input.name).join(' ');
    mark();
    address();
  }

  function say(text) {
    said.textContent = text;
  }

  form.addEventListener('submit', (event) => {
    event.preventDefault();
    if (ready) run();
  });
  resetButton.addEventListener('click', () => ready && reset());

  //----------------------------------------------------------------------------------------------
  // The code view: each changed value beside the line it replaces
  //----------------------------------------------------------------------------------------------
  let source = null; // teach.js's lines of code and their elements, once main.cpp is shown
  const marked = [];
  root.addEventListener('teach-source', (event) => {
    source = event.detail;
    mark();
  });
  function mark() {
    for (const { element, text } of marked.splice(0)) {
      element.textContent = text;
    }
    if (!source || !ready) return;
    const byLine = new Map();
    for (const input of inputs.filter(changed)) {
      const at = source.code.findIndex((line) => input.line.test(line));
      if (at < 0) continue;
      if (!byLine.has(at)) byLine.set(at, []);
      byLine.get(at).push(input);
    }
    for (const [at, mine] of byLine) {
      const element = source.lines[at];
      const text = element.firstChild.data;
      const all = inputs.filter((input) => input.line.test(source.code[at])).length;
      const values = mine.map((input) => `${all > 1 ? `${input.short} ` : ''}${minus(shortest(glue.number(3, input.index)))}` +
                                          `${input.unit === 'degrees' ? '°' : ''}`);
      // The line's newline stays last, so that the note stands on the line.
      element.firstChild.data = text.replace(/\n$/, '');
      element.append(make('span', { className: 'whatif-yours', textContent: `your value${values.length > 1 ? 's' : ''}: ${values.join(', ')}` }), '\n');
      marked.push({ element, text });
    }
  }

  //----------------------------------------------------------------------------------------------
  // The address: the numbers changed and, paused, the tick, as ?name=value&tick=n
  //----------------------------------------------------------------------------------------------
  let writing = false;
  function address() {
    if (writing) return;
    writing = true;
    // Once for every tick a seek or a step runs at once; browsers refuse more than a few
    // hundred changes of the address in a few seconds.
    queueMicrotask(() => {
      writing = false;
      const query = new URLSearchParams();
      for (const input of inputs.filter(changed)) query.set(input.name, String(glue.number(3, input.index)));
      if (controls().paused()) query.set('tick', String(controls().tick()));
      const search = String(query) ? `?${query}` : '';
      if (search === location.search) return;
      try {
        history.replaceState(history.state, '', `${location.pathname}${search}${location.hash}`);
      } catch {
        setTimeout(address, 1000);
      }
    });
  }

  // The numbers and tick a link asks for: each value checked as the inputs' are, those refused
  // (and all of them if the scene they make is) left at the program's numbers and named.
  function follow() {
    const query = new URLSearchParams(location.search);
    if (!String(query)) return;
    const ignored = [];
    const values = [];
    let tick = null;
    for (const [name, text] of query) {
      if (name === 'tick') {
        const n = Number(text);
        if (/^\d+$/.test(text) && n >= 1 && n <= controls().lastTick) tick = n;
        else ignored.push(`tick=${text} (a tick is a whole number from 1 to ${controls().lastTick})`);
        continue;
      }
      const input = byName.get(name);
      if (!input) {
        ignored.push(`${name}=${text} (${name} ${words(problems.unknownName)})`);
        continue;
      }
      const { value, problem, detail } = read(input, text);
      if (problem) ignored.push(`${name}=${text} (${name} ${words(problem)}${detail ?? ''})`);
      else values.push([input, value]);
    }
    if (values.length) {
      const problem = propose(values);
      if (problem) {
        ignored.push(...values.map(([input, value]) => `${input.name}=${value}`));
        ignored.push(`(together, the scene ${words(problem)})`);
        for (const input of inputs) refuse(input, 0);
      }
    }
    if (values.length || ignored.length) panel.open = true;
    showInUse();
    started();
    if (tick !== null) controls().seek(tick);
    address();
    if (ignored.length) say(`${said.textContent} The address asked for numbers the program cannot take, so it ignored them: ${ignored.join(', ')}.`);
  }

  //----------------------------------------------------------------------------------------------
  // Following teach.js: ready once the program runs; the address follows the tick while paused
  //----------------------------------------------------------------------------------------------
  const ticked = window.teachPage.ticked;
  window.teachPage.ticked = function () {
    ticked.call(this);
    if (ready && controls().paused()) address();
  };
  new MutationObserver(() => {
    // Failed, the panel goes with the controls: it would run nothing.
    panel.hidden = root.dataset.failed === 'true';
    const now = root.dataset.ready === 'true' && typeof program()?._teach_whatif_count === 'function';
    if (now && !ready) {
      ready = true;
      build();
      follow();
      mark();
    } else if (!now && ready && root.dataset.ready === 'false') {
      // The program stopped: its glue no longer answers.
      ready = false;
      runButton.disabled = resetButton.disabled = true;
    }
    if (ready) address();
  }).observe(root, { attributes: true, attributeFilter: ['data-ready', 'data-playing', 'data-failed'] });
  panel.hidden = root.dataset.failed === 'true';
})();
