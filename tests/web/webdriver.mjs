// SPDX-License-Identifier: MIT
// WebKit, the engine of Safari and of every browser on an iPhone, as Debian has it: WebKitGTK's
// MiniBrowser on the test's own X server, driven through WebKitWebDriver by the few WebDriver
// commands the test needs (a session, an address, a script, a screenshot), over plain HTTP.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { decodePng, display } from './browser.mjs';

function miniBrowser() {
  if (process.env.WEBKIT_BROWSER) return process.env.WEBKIT_BROWSER;
  for (const lib of ['/usr/lib', ...fs.readdirSync('/usr/lib').map((d) => path.join('/usr/lib', d))]) {
    const file = path.join(lib, 'webkit2gtk-4.1', 'MiniBrowser');
    if (fs.existsSync(file)) return file;
  }
  throw new Error('no WebKitGTK MiniBrowser (libwebkit2gtk-4.1-0); install it (scripts/install-deps web) or set WEBKIT_BROWSER');
}

const freePort = () => new Promise((resolve, reject) => {
  const probe = net.createServer().listen(0, '127.0.0.1', () => {
    const { port } = probe.address();
    probe.close(() => resolve(port));
  }).on('error', reject);
});

// A browser with one window: url(address), run(script, ...args) (the script's body, as
// WebDriver's execute takes it), click(selector), keys(text), screenshot(selector) (a PNG of
// that element), close().
export async function launchWebKit({ width = 800, height = 700 } = {}) {
  const browser = miniBrowser();
  const { name } = await display();
  const port = await freePort();
  const driver = spawn(process.env.WEBKIT_DRIVER ?? 'WebKitWebDriver', [`--port=${port}`],
                       { env: { ...process.env, DISPLAY: name }, stdio: ['ignore', 'ignore', 'pipe'] });
  let driverErrors = '';
  driver.stderr.on('data', (data) => { driverErrors += data; });
  const exited = new Promise((resolve) => driver.on('exit', resolve));
  process.on('exit', () => driver.kill());
  const base = `http://127.0.0.1:${port}`;
  async function call(method, where, body) {
    const response = await fetch(base + where, {
      method, headers: { 'content-type': 'application/json' }, body: body ? JSON.stringify(body) : undefined,
    });
    const answer = await response.json();
    if (!response.ok) throw new Error(`WebDriver ${method} ${where}: ${answer.value?.error}: ${answer.value?.message}`);
    return answer.value;
  }
  // The driver listens a moment after it starts.
  const deadline = Date.now() + 30e3;
  for (;;) {
    const up = await Promise.race([call('GET', '/status').then(() => true, () => false), exited.then(() => 'ended')]);
    if (up === true) break;
    if (up === 'ended' || Date.now() > deadline)
      throw new Error(`WebKitWebDriver did not start: ${driverErrors.trim() || 'no message'}`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  let session;
  try {
    session = await call('POST', '/session', {
      capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary: browser, args: ['--automation'] } } },
    });
  } catch (error) {
    driver.kill();
    throw error;
  }
  const id = session.sessionId;
  const at = `/session/${id}`;
  await call('POST', `${at}/window/rect`, { width, height });
  return {
    version: `${session.capabilities.browserName} ${session.capabilities.browserVersion}`,
    url: (address) => call('POST', `${at}/url`, { url: address }),
    run: (script, ...args) => call('POST', `${at}/execute/sync`, { script, args }),
    // A click as a visitor's pointer makes it, on the element the selector finds.
    async click(selector) {
      const element = await call('POST', `${at}/element`, { using: 'css selector', value: selector });
      await call('POST', `${at}/element/${Object.values(element)[0]}/click`, {});
    },
    // The role the browser's accessibility tree gives the element the selector finds, as a
    // screen reader meets it.
    async computedRole(selector) {
      const element = await call('POST', `${at}/element`, { using: 'css selector', value: selector });
      return call('GET', `${at}/element/${Object.values(element)[0]}/computedrole`);
    },
    // Each character pressed and released in turn, at whatever has the focus.
    async keys(text) {
      const actions = [...text].flatMap((key) => [{ type: 'keyDown', value: key }, { type: 'keyUp', value: key }]);
      await call('POST', `${at}/actions`, { actions: [{ type: 'key', id: 'keyboard', actions }] });
      await call('DELETE', `${at}/actions`);
    },
    // The whole window's screenshot: WebKitGTK 2.50's element screenshots are offset by the
    // window's header. The element's box is given with it, in the same device pixels.
    async screenshot(selector) {
      const box = await call('POST', `${at}/execute/sync`, {
        script: 'const r = document.querySelector(arguments[0]).getBoundingClientRect();' +
                'return [r.left, r.top, r.width, r.height].map((v) => Math.round(v * devicePixelRatio));',
        args: [selector],
      });
      return { png: Buffer.from(await call('GET', `${at}/screenshot`), 'base64'), box };
    },
    async close() {
      await call('DELETE', at).catch(() => {});
      driver.kill();
      await exited;
    },
  };
}

// The element's box cut out of the window's screenshot.
export function crop({ png, box: [left, top, width, height] }) {
  const image = decodePng(png);
  const rgb = Buffer.alloc(width * height * 3);
  for (let y = 0; y < height; ++y)
    image.rgb.copy(rgb, y * width * 3, ((top + y) * image.width + left) * 3, ((top + y) * image.width + left + width) * 3);
  return { width, height, rgb };
}
