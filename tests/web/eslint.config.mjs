// SPDX-License-Identifier: MIT
// The tree's JavaScript, as scripts/check-style lints it (npm run lint, from the top of the
// tree): eslint's recommended rules everywhere, with the names each file set really has.
import js from '@eslint/js';
import globals from 'globals';

export default [
  js.configs.recommended,
  {
    linterOptions: { reportUnusedDisableDirectives: 'error' },
  },
  // The page's own scripts, loaded by index.html as classic scripts.
  {
    files: ['web/**/*.js'],
    languageOptions: { sourceType: 'script', globals: globals.browser },
  },
  // The build's tool that writes the WebAssembly as a script for the page from disk, run by Node.
  {
    files: ['web/disk_copy.js'],
    languageOptions: { sourceType: 'commonjs', globals: globals.node },
  },
  // Prepended to the program's script by emcc (--pre-js), so they share its scope and may use
  // the runtime's names; ABORT is the one they set.
  {
    files: ['web/page_hooks.js'],
    languageOptions: { globals: { Module: 'readonly', GLUT: 'readonly', ABORT: 'writable' } },
  },
  // The browser test and the page's benchmark, run by Node; the functions they hand the
  // browser driver to run in the page (page.evaluate, waitForFunction) see the page's names.
  {
    files: ['tests/web/**/*.mjs', 'bench/**/*.mjs'],
    languageOptions: { sourceType: 'module', globals: { ...globals.node, ...globals.browser } },
  },
];
