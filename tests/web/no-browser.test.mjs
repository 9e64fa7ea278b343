// SPDX-License-Identifier: MIT
// The browser test where the browser cannot start, as in a root without user namespaces where
// Chromium finds no sandbox: it must fail within a minute with the browser's own words and end,
// its local server closed, rather than wait for ctest's timeout. A stand-in for Chromium says
// what Chromium says there and ends as it does.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));

test('a browser that cannot start fails the suite within a minute, with its own message', async () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'bouncing-ball-no-sandbox-'));
  const chromium = path.join(dir, 'chromium');
  fs.writeFileSync(chromium, '#!/bin/sh\n' +
    'echo "[1:1:1221/120000.000000:FATAL:zygote_host_impl_linux.cc(128)] No usable sandbox! ' +
    'If you are running on Ubuntu 23.10+ or another Linux distro that has disabled unprivileged ' +
    'user namespaces with AppArmor, see https://chromium.googlesource.com/chromium/src/+/main/docs/security/apparmor-userns-restrictions.md." >&2\n' +
    'kill -TRAP $$\n');
  fs.chmodSync(chromium, 0o755);
  try {
    // A test runner of its own: NODE_TEST_CONTEXT would make it report to this one.
    const env = { ...process.env, CHROMIUM: chromium };
    delete env.NODE_TEST_CONTEXT;
    const child = spawn(process.execPath, ['--test', 'chromium.test.mjs'], { cwd: here, env, stdio: ['ignore', 'pipe', 'pipe'] });
    let output = '';
    child.stdout.on('data', (data) => { output += data; });
    child.stderr.on('data', (data) => { output += data; });
    const ended = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
    let timer;
    const limit = new Promise((resolve) => { timer = setTimeout(() => resolve(null), 60e3); });
    const end = await Promise.race([ended, limit]);
    clearTimeout(timer);
    if (!end) child.kill('SIGKILL');
    assert.ok(end, `the suite was still running after a minute:\n${output.slice(-2000)}`);
    assert.notEqual(end.code, 0, 'the suite fails');
    assert.match(output, /No usable sandbox!/, 'the browser\'s own words');
    assert.match(output, /chromium-sandbox/, 'what to install');
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});
