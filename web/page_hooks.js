// SPDX-License-Identifier: MIT
// What the page (index.html) needs from emscripten's runtime around the program, which has no
// say in any of it: a way to stop it for good and the toolkit's touch listeners left out. Both
// reach into the runtime's own names (ABORT, GLUT), as emscripten 3.1.6 to 3.1.69 have them;
// the browser test fails if either stops working.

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
