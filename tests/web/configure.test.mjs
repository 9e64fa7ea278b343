// SPDX-License-Identifier: MIT
// The page as its build writes it, read as text, without a browser: no @NAME@ placeholder left
// unreplaced in any file the build configures or copies from the tree, and a link to the
// project only where an address was given, to exactly that address, however often the build
// folder is configured again (the build does so itself whenever a CMake file changes). The
// built page is WEB_DIR's, as for the other tests; the second case configures a build folder
// of its own, with the emcc on PATH and scripts/build-deps web's Bullet, as scripts/build-web
// does.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';

const top = fileURLToPath(new URL('../..', import.meta.url));
const webDir = path.resolve(process.env.WEB_DIR ?? path.join(top, 'build-web', 'page'));
const given = 'https://example.org/bouncing-ball';

// The project's address in a build folder's cache, or null where there is no cache.
function cachedAddress(buildDir) {
  const cache = path.join(buildDir, 'CMakeCache.txt');
  if (!fs.existsSync(cache)) return null;
  const line = fs.readFileSync(cache, 'utf8').match(/^BOUNCING_BALL_PROJECT_URL:[A-Z]*=(.*)$/m);
  return line ? line[1] : '';
}

// Checks the page in dir against the address its build was given ('' for none; null where
// that is not known, as for a page unpacked from a download): every placeholder replaced, and
// its links other than the one to the main.cpp beside it exactly that address. An address that
// says it was not set (the downloads' .invalid placeholder) is never linked.
function assertPage(dir, address, what) {
  // index.js is emcc's, not the tree's.
  for (const name of fs.readdirSync(dir).filter((n) => /\.(html|css|js|cpp)$/.test(n) && n !== 'index.js')) {
    const left = fs.readFileSync(path.join(dir, name), 'utf8').match(/@[A-Za-z_][A-Za-z0-9_]*@/g);
    assert.equal(left, null, `${what}: ${name} holds the placeholders ${left}`);
  }
  const html = fs.readFileSync(path.join(dir, 'index.html'), 'utf8');
  const links = [...html.matchAll(/<a\s[^>]*href="([^"]*)"/g)].map((m) => m[1]).filter((href) => href !== 'main.cpp');
  for (const link of links)
    assert.doesNotMatch(new URL(link).hostname, /\.invalid$/, `${what}: the page links ${link}`);
  if (address === null) assert.ok(links.length <= 1, `${what}: one link to the project at most, not ${links}`);
  else assert.deepEqual(links, address ? [address] : [], `${what}: the page's links to the project`);
}

test('the built page holds no placeholder, and links the project only at its build\'s address', () => {
  assertPage(webDir, cachedAddress(path.dirname(webDir)), webDir);
});

test('configured again and again, the page links the address given, and none where none is', { timeout: 600e3 }, async () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'bouncing-ball-configure-'));
  // Debian's emcc finds Debian's own Node modules only through NODE_PATH (scripts/build-web).
  const env = { ...process.env };
  if (fs.existsSync('/usr/share/nodejs')) env.NODE_PATH = ['/usr/share/nodejs', env.NODE_PATH].filter(Boolean).join(':');
  try {
    // The first configure as scripts/build-web makes it; then as the build makes it again after
    // a CMake file changed, which passes nothing; then with an address, and without it again.
    for (const step of [
      { args: ['--preset', 'web', '-B', dir, '-DBOUNCING_BALL_PROJECT_URL='], address: '', what: 'configured without an address' },
      { args: [dir], address: '', what: 'configured again' },
      { args: [dir, `-DBOUNCING_BALL_PROJECT_URL=${given}`], address: given, what: 'given an address' },
      { args: [dir], address: given, what: 'configured again with it' },
      { args: [dir, '-DBOUNCING_BALL_PROJECT_URL='], address: '', what: 'the address taken away' },
    ]) {
      await promisify(execFile)('cmake', step.args, { cwd: top, env, maxBuffer: 64 << 20 }).catch((error) => {
        throw new Error(`${step.what}: cmake ${step.args.join(' ')} failed:\n${error.stdout}${error.stderr}`);
      });
      assert.equal(cachedAddress(dir), step.address, `${step.what}: the cache keeps the address as it was set`);
      assertPage(path.join(dir, 'page'), step.address, step.what);
    }
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});
