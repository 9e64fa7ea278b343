// SPDX-License-Identifier: MIT
// What the browser test and the browser measurements share: the built page served from
// 127.0.0.1, Debian's Chromium started headless with software WebGL, and the images it and
// the desktop program's frames tool write, as plain RGB pixels.
import { chromium } from 'playwright-core';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import zlib from 'node:zlib';

const top = fileURLToPath(new URL('../..', import.meta.url));
export const webDir = path.resolve(process.env.WEB_DIR ?? path.join(top, 'build-web'));
export const framesTool = path.resolve(process.env.FRAMES ?? path.join(top, 'build/tools/frames'));

const contentTypes = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript',
  '.wasm': 'application/wasm',
  '.cpp': 'text/plain; charset=utf-8',
};

// Serves the files directly inside webDir, and nothing outside it. An isolated page gets the
// browser's fine-grained clock (5 us instead of 100 us), for measuring.
export async function serve({ isolated = false } = {}) {
  const isolation = isolated
    ? { 'cross-origin-opener-policy': 'same-origin', 'cross-origin-embedder-policy': 'require-corp' }
    : {};
  const server = http.createServer((request, response) => {
    let name = decodeURIComponent(new URL(request.url, 'http://127.0.0.1').pathname).slice(1);
    if (name === '') name = 'index.html';
    const file = path.join(webDir, name);
    if (path.dirname(file) !== webDir || !(path.extname(file) in contentTypes)) {
      response.writeHead(404).end();
      return;
    }
    fs.readFile(file, (error, data) => {
      if (error) response.writeHead(404).end();
      else response.writeHead(200, { 'content-type': contentTypes[path.extname(file)], ...isolation }).end(data);
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return { url: `http://127.0.0.1:${server.address().port}/`, close: () => server.close() };
}

function chromiumPath() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  try {
    return execFileSync('sh', ['-c', 'command -v chromium'], { encoding: 'utf8' }).trim();
  } catch {
    throw new Error('no chromium on PATH; install it (scripts/install-deps web) or set CHROMIUM');
  }
}

// The system's Chromium, never one a tool downloads, with a fresh profile of Playwright's own
// each time. WebGL runs on SwiftShader, the software renderer Chromium ships, as no GPU is
// assumed; nothing reaches the network.
export async function launch(extraArgs = []) {
  const args = [...extraArgs,
    '--disable-gpu', '--use-angle=swiftshader', '--enable-unsafe-swiftshader',
    '--force-color-profile=srgb', '--disable-quic', '--no-first-run',
    '--disable-background-networking', '--disable-component-update', '--disable-sync',
  ];
  // Chromium refuses to run its sandbox as root.
  if (process.getuid?.() === 0) args.push('--no-sandbox');
  return chromium.launch({ executablePath: chromiumPath(), headless: true, args });
}

// { width, height, rgb } from an 8-bit, non-interlaced PNG (what Chromium's screenshots are).
export function decodePng(buffer) {
  let offset = 8;
  let width, height, colourType, bitDepth, interlace;
  const data = [];
  while (offset < buffer.length) {
    const length = buffer.readUInt32BE(offset);
    const type = buffer.toString('latin1', offset + 4, offset + 8);
    const body = buffer.subarray(offset + 8, offset + 8 + length);
    if (type === 'IHDR') {
      width = body.readUInt32BE(0);
      height = body.readUInt32BE(4);
      [bitDepth, colourType] = [body[8], body[9]];
      interlace = body[12];
    } else if (type === 'IDAT') data.push(body);
    offset += 12 + length;
  }
  const channels = { 2: 3, 6: 4 }[colourType];
  if (bitDepth !== 8 || !channels || interlace !== 0)
    throw new Error(`unexpected PNG: depth ${bitDepth}, colour type ${colourType}`);
  const raw = zlib.inflateSync(Buffer.concat(data));
  const stride = width * channels;
  const pixels = Buffer.alloc(height * stride);
  for (let y = 0; y < height; ++y) {
    const filter = raw[y * (stride + 1)];
    const line = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    for (let x = 0; x < stride; ++x) {
      const a = x >= channels ? pixels[y * stride + x - channels] : 0;
      const b = y > 0 ? pixels[(y - 1) * stride + x] : 0;
      const c = x >= channels && y > 0 ? pixels[(y - 1) * stride + x - channels] : 0;
      const p = a + b - c;
      const paeth = Math.abs(p - a) <= Math.abs(p - b) && Math.abs(p - a) <= Math.abs(p - c)
        ? a : Math.abs(p - b) <= Math.abs(p - c) ? b : c;
      const predictor = [0, a, b, (a + b) >> 1, paeth][filter];
      pixels[y * stride + x] = (line[x] + predictor) & 0xff;
    }
  }
  const rgb = Buffer.alloc(width * height * 3);
  for (let i = 0; i < width * height; ++i) pixels.copy(rgb, i * 3, i * channels, i * channels + 3);
  return { width, height, rgb };
}

// { width, height, rgb } from a binary PPM with maximum 255 (what the frames tool writes).
export function readPpm(file) {
  const buffer = fs.readFileSync(file);
  const header = buffer.toString('latin1', 0, 64).match(/^P6\s+(\d+)\s+(\d+)\s+255\s/);
  if (!header) throw new Error(`${file} is not a binary PPM`);
  const [width, height] = [Number(header[1]), Number(header[2])];
  return { width, height, rgb: buffer.subarray(header[0].length, header[0].length + width * height * 3) };
}

// The ball's pixels are the only bluish ones: its colour is mostly blue, lit or in shade,
// while the floor and boards are yellow-green and brown and the background is grey.
export function isBall(image, i) {
  const [r, g, b] = [image.rgb[i * 3], image.rgb[i * 3 + 1], image.rgb[i * 3 + 2]];
  return b > r + 2 && b > g;
}

// The centre of the ball's pixels and how many there are.
export function findBall(image) {
  let [count, sx, sy] = [0, 0, 0];
  for (let y = 0; y < image.height; ++y)
    for (let x = 0; x < image.width; ++x)
      if (isBall(image, y * image.width + x)) [count, sx, sy] = [count + 1, sx + x, sy + y];
  return count ? { x: sx / count, y: sy / count, count } : { x: NaN, y: NaN, count: 0 };
}
