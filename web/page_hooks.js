// SPDX-License-Identifier: MIT
// What the page (index.html) needs from emscripten's runtime around the program, which has no
// say in any of it: a way to stop it for good, the toolkit's touch listeners left out, and its
// WebAssembly read from inside the script without a fetch. The first two reach into the
// runtime's own names (ABORT, GLUT), as emscripten 3.1.6 to 3.1.69 have them; the browser test
// fails if any stops working.

// Stops the program where it stands, for a lost WebGL context: once ABORT is set the runtime
// drops every timer and animation frame the toolkit has asked for (callUserCallback,
// Browser.mainLoop.runIter), so no tick and no frame runs again, and nothing draws into a
// context that is gone or, once the browser restores it, into one that holds none of the
// emulation's shaders and buffers.
Module['halt'] = function () {
  ABORT = true;
};

// glutInit turns touches on the canvas into mouse events from listeners on window, and calls
// preventDefault on each touch. Chromium makes such listeners passive and logs a warning for
// every touch; were they not passive, they would stop a visitor scrolling the page with a
// finger on the canvas. The program reads no mouse, so it loses nothing: the listeners get a
// handler that does nothing, in place before main runs.
Module['preRun'] = [].concat(Module['preRun'] || [], function () {
  GLUT.touchHandler = function () {};
});

// The runtime fetches the WebAssembly it carries inside the script from its data: address. A
// host whose Content-Security-Policy allows only its own addresses (default-src 'self') refuses
// that fetch and the browser logs the refusal, though the runtime then decodes the address
// itself. So the one fetch of that address is answered here, from the address, and fetch is
// given back as it was.
(function () {
  var prefix = 'data:application/octet-stream;base64,';
  var fetch = window.fetch;
  if (typeof fetch !== 'function') return;
  window.fetch = function (resource) {
    if (typeof resource !== 'string' || resource.indexOf(prefix) !== 0) {
      return fetch.apply(this, arguments);
    }
    window.fetch = fetch;
    try {
      var text = atob(resource.slice(prefix.length));
      var bytes = new Uint8Array(text.length);
      for (var i = 0; i < text.length; ++i) bytes[i] = text.charCodeAt(i);
      return Promise.resolve(new Response(bytes, { headers: { 'content-type': 'application/wasm' } }));
    } catch (error) {
      // Not base64: the runtime's own decoding then says why.
      return Promise.reject(error);
    }
  };
})();
