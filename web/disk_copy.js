// SPDX-License-Identifier: MIT
// Writes the program's WebAssembly as a script that hands it to the runtime, for the page
// opened from disk, where neither engine lets it fetch index.wasm:
//   node disk_copy.js index.wasm index.wasm.js
'use strict';
const fs = require('node:fs');
const [wasm, script] = process.argv.slice(2);
const base64 = fs.readFileSync(wasm).toString('base64');
fs.writeFileSync(script, '// The WebAssembly of index.wasm, for the page opened from disk (written by the build).\n' +
  `window.Module.wasmBinary = Uint8Array.from(atob('${base64}'), (c) => c.charCodeAt(0));\n`);
