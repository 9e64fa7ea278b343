// SPDX-License-Identifier: MIT
// The page around the program: it downloads the program's WebAssembly with its progress, starts
// it, fits the canvas to the screen, and says in the canvas's place what went wrong when it
// cannot run. A file of its own, loaded from the page's own address, and nothing run from
// text: a host's Content-Security-Policy of default-src 'self'; script-src 'self'
// 'wasm-unsafe-eval' is all it needs.
'use strict';
(() => {
  const stage = document.getElementById('stage');
  const canvas = document.getElementById('canvas');
  const message = document.getElementById('message');
  const progress = document.getElementById('progress');
  const detail = document.getElementById('message-detail');
  const reload = document.getElementById('reload');
  const replay = document.getElementById('replay');
  const download = new AbortController();
  const programUrl = new URL('index.js', document.baseURI).href;
  const wasmUrl = new URL('index.wasm', document.baseURI).href;
  const pageScriptUrl = document.currentScript?.src;
  let over = false;

  // A message in place of the canvas; data-state names it, for the style and for tests. The
  // browser's own words, where they help, go below it, never into its title or first lines.
  function show(state, title, text, { button = false, browserSaid = '' } = {}) {
    stage.dataset.state = state;
    document.getElementById('message-title').textContent = title;
    document.getElementById('message-text').textContent = text;
    detail.textContent = browserSaid ? `The browser said: ${browserSaid}` : '';
    detail.hidden = !browserSaid;
    progress.hidden = state !== 'loading';
    reload.hidden = !button;
    message.setAttribute('role', state === 'loading' ? 'status' : 'alert');
    message.hidden = false;
  }

  // The first failure is the one shown; what follows from it is not news. data-failed tells the
  // page's controls (teach.js), which then leave, whatever the failure.
  function fail(state, title, text, options = { button: true }) {
    if (over) return;
    over = true;
    replay.hidden = true;
    stage.dataset.failed = 'true';
    download.abort();
    show(state, title, text, options);
  }

  const words = (error) => String(error?.message ?? error).replace(/\.$/, '');
  // A script that is not what the build made (cut short, changed on the way, a damaged copy on
  // the server) fails as its WebAssembly is compiled, or as the script itself is parsed.
  const damaged = (error) =>
    /CompileError|LinkError|magic word|SyntaxError/.test(`${error?.name} ${words(error)}`);
  function stopped(error) {
    if (damaged(error)) {
      fail('damaged', 'The program arrived damaged',
           'Its file, index.wasm or index.js, is not the one the page was built with: it was cut short or ' +
           'changed on the way, or the copy on the server is damaged. Reload the page; if this ' +
           'comes back, the site needs a fresh copy of the page\'s files.',
           { button: true, browserSaid: words(error) });
    } else {
      fail('error', 'The program stopped', 'Reload the page to start it again.',
           { button: true, browserSaid: words(error) });
    }
  }

  // Errors of the program (its script, its WebAssembly) or of this script are shown on the page
  // instead of left uncaught on the console. Other scripts on the page are not the program:
  // their errors stay theirs. Without an error object it is not the program's either: a
  // script of another origin, whose error the browser hides, or Chromium's note that a resize
  // was left for the next frame.
  window.addEventListener('error', (event) => {
    if (event.error == null) return;
    const from = event.filename ?? '';
    const ours = from === programUrl || from === pageScriptUrl || from.startsWith('wasm') ||
      String(event.error.stack ?? '').includes(programUrl);
    if (!ours) return;
    stopped(event.error);
    event.preventDefault();
  });
  // The runtime's own failures reject with WebAssembly's errors; anything else is another
  // script's.
  window.addEventListener('unhandledrejection', (event) => {
    const reason = event.reason;
    if (!(reason instanceof WebAssembly.RuntimeError || reason instanceof WebAssembly.CompileError ||
          reason instanceof WebAssembly.LinkError)) return;
    stopped(reason);
    event.preventDefault();
  });

  reload.addEventListener('click', () => location.reload());
  // teach.js restarts the scene inside the page, through the program's own cleanUp and
  // initPhysics, and stops this listener when it has; where it cannot (the program stopped),
  // a reload starts it afresh, from its first tick, with the script from the browser's cache.
  replay.addEventListener('click', () => location.reload());

  // The browser may take the context back at any time (a driver reset, the GPU process
  // ending). Without preventDefault it could never give it back; once it has, the context holds
  // none of the emulation's shaders and buffers, so the program is stopped for good.
  canvas.addEventListener('webglcontextlost', (event) => {
    event.preventDefault();
    window.Module.halt?.();
    fail('context-lost', 'The graphics were reset',
         'The browser took back the WebGL context the scene was drawn in, as it does when ' +
         'the graphics driver restarts. Reload the page to start the scene again.');
  });

  // The canvas's backing store is its displayed size in device pixels, so the scene is drawn
  // at the screen's own resolution. The toolkit passes each new size to the program's resize
  // callback, as a window's reshape, and that sets the viewport and projection for it.
  // Device pixels come from the CSS size and devicePixelRatio rather than from the observer's
  // device-pixel box, which Chromium 156 leaves in CSS pixels under DevTools' emulation of a
  // screen's ratio. The size is observed for a resize, a turned phone or a zoom; the ratio on
  // its own, for a move to another screen, which changes no CSS size.
  function fit() {
    const size = Math.round(canvas.getBoundingClientRect().width * devicePixelRatio);
    if (!over && size > 0 && size !== canvas.width) window.Module.setCanvasSize(size, size);
  }
  function watchRatio() {
    const query = matchMedia(`(resolution: ${devicePixelRatio}dppx)`);
    query.addEventListener('change', () => {
      fit();
      watchRatio();
    }, { once: true });
  }

  function started() {
    if (over) return;
    stage.dataset.state = 'running';
    message.hidden = true;
    replay.hidden = false;
    fit();
    const observer = new ResizeObserver(fit);
    try {
      observer.observe(canvas, { box: 'device-pixel-content-box' });
    } catch {
      observer.observe(canvas); // browsers without device-pixel boxes
    }
    watchRatio();
  }

  // The toolkit's notes on every start (that its OpenGL emulation is a set of workarounds) are
  // for the program's developer, not its visitor; anything else it writes stays on the
  // console.
  const toolkitNote = /^WARNING: using emscripten GL /;
  const printErr = (text) => {
    if (!toolkitNote.test(text)) console.warn(text);
  };

  // Where the program draws: its one window. halt comes from page_hooks.js.
  window.Module = { canvas, onAbort: stopped, postRun: [started], printErr };

  // Asked of a scratch canvas, as the toolkit's own failure leaves only a TypeError.
  function webglProblem() {
    if (!window.WebGLRenderingContext) return { problem: 'this browser has no WebGL' };
    const probe = document.createElement('canvas');
    let reason = '';
    probe.addEventListener('webglcontextcreationerror', (event) => { reason = event.statusMessage; });
    if (probe.getContext('webgl')) return null;
    return { problem: 'the browser has it turned off or cannot start it', reason };
  }

  // The server was reached and refused the file: nothing the visitor's connection can mend.
  class ServerAnswer extends Error {
    constructor(response) {
      super(`the server answered ${response.status} ${response.statusText}`.trim());
      this.status = response.status;
    }
  }

  const kB = (bytes) => `${Math.round(bytes / 1000)} kB`;
  // The WebAssembly, most of the download, is read here, for its progress and to know that it
  // came whole: a host may close the connection cleanly before the length it announced, and
  // Firefox then passes on what arrived. The runtime gets these bytes rather than fetching
  // them again, as it would from a host that lets the browser keep nothing.
  async function fetchWasm(signal) {
    const response = await fetch(wasmUrl, { signal });
    if (!response.ok) throw new ServerAnswer(response);
    // The length on the wire. A compressed body grows in the reader, so its total is
    // unknown: the bar then shows activity rather than a share.
    const total = response.headers.get('content-encoding') ? 0 : Number(response.headers.get('content-length'));
    if (total) progress.max = total;
    const reader = response.body.getReader();
    let received = 0;
    const chunks = [];
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      chunks.push(value);
      received += value.length;
      if (total) progress.value = received;
      document.getElementById('message-text').textContent =
        total ? `${kB(received)} of ${kB(total)}` : `${kB(received)} so far`;
    }
    if (total && received !== total)
      throw new Error(`the connection closed after ${kB(received)} of ${kB(total)}`);
    const bytes = new Uint8Array(received);
    chunks.reduce((at, chunk) => (bytes.set(chunk, at), at + chunk.length), 0);
    return bytes;
  }

  const script = document.createElement('script');
  script.src = programUrl;
  // The program asks teach.js at its first tick whether to start paused; teach.js is deferred,
  // and the deferred scripts have all run when DOMContentLoaded comes. Parsed as the page's last
  // element, this script runs while the page is still loading; run after the deferred scripts, it
  // finds them done.
  const deferredRan = new Promise((resolve) => {
    if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', resolve, { once: true });
    else resolve();
  });
  const run = () => deferredRan.then(() => over || document.body.append(script));
  if (location.protocol === 'file:') {
    // The WebAssembly as a script, the one kind of file both engines load from disk, run first.
    const wasm = document.createElement('script');
    wasm.src = 'index.wasm.js';
    wasm.async = false;
    wasm.onerror = () => script.onerror();
    document.body.append(wasm);
    script.async = false;
    // Both engines run a script from disk, though Chromium fetches nothing from there.
    script.onerror = () => fail('from-disk', 'The page cannot load its program from disk',
      'The script beside it, index.js, did not load: this browser refuses scripts from files, ' +
      'or the file is missing. Serve the folder instead: run python3 -m http.server in it and ' +
      'open http://127.0.0.1:8000/.',
      { button: false });
  } else {
    script.onerror = () => fail('download-failed', 'The program did not download',
      'Its file, index.js, did not load. Check the connection and reload the page.');
    show('loading', 'Loading the program', '');
    fetchWasm(download.signal).then((bytes) => {
      if (over) return;
      window.Module.wasmBinary = bytes;
      show('loading', 'Starting the program', '');
      run();
    }, (error) => {
      if (error instanceof ServerAnswer) {
        // 404 and 410: the folder on the server lacks the file, which no reload brings.
        const missing = error.status === 404 || error.status === 410;
        fail('download-failed', missing ? 'The program is missing on the server' : 'The program did not download',
             missing
               ? `Its file, index.wasm, is missing on the server (${words(error)}): the page's files were not ` +
                 'all put there, beside index.html. Reload the page once the site has them all.'
               : `Its file, index.wasm, did not come: ${words(error)}. The server has a problem; reload the ` +
                 'page in a while.');
        return;
      }
      // A broken connection is a TypeError in the browser's own words.
      const broken = error instanceof TypeError;
      fail('download-failed', 'The program did not download',
           `Its file, index.wasm, did not arrive: ${broken ? 'the connection broke off' : words(error)}. ` +
           'Check the connection and reload the page.',
           { button: true, browserSaid: broken ? words(error) : '' });
    });
  }
  // Checked while the download runs, which it does not hold up.
  const webgl = webglProblem();
  if (webgl) {
    fail('no-webgl', 'No WebGL to draw the scene with', `The scene is drawn with WebGL, but ` +
      `${webgl.problem}. Turn on hardware acceleration (or WebGL) in the browser's settings, ` +
      'update the graphics driver, or open the page in another browser.',
      { button: false, browserSaid: webgl.reason?.replace(/\.$/, '') });
  } else if (location.protocol === 'file:') {
    run();
  }
})();
