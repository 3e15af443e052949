import puppeteer from 'puppeteer-core';
import { spawn } from 'node:child_process';
import { PNG } from 'pngjs';
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const server = spawn('python3', ['-m', 'http.server', '--bind', '127.0.0.1', '18933', '--directory', '/work/wt/i19p/build-web'], { stdio: 'ignore' });
await sleep(500);
const b = await puppeteer.launch({ executablePath: '/usr/bin/chromium', headless: true, args: ['--no-sandbox'], pipe: true });
const PAL = new Set([0x000000, 0x0000aa, 0x00aa00, 0x00aaaa, 0xaa0000, 0xaa00aa, 0xaa5500, 0xaaaaaa, 0x555555, 0x5555ff, 0x55ff55, 0x55ffff, 0xff5555, 0xff55ff, 0xffff55, 0xffffff]);
try {
for (const [w, h, r, fresh] of [[1366, 650, 2, true], [1500, 1120, 1, false], [1366, 650, 2, false]]) {
  const page = fresh ? await b.newPage() : (await b.pages()).at(-1);
  await page.setViewport({ width: w, height: h, deviceScaleFactor: r });
  if (fresh) await page.goto('http://127.0.0.1:18933/index.html');
  await sleep(4000);
  const info = await page.evaluate(() => { const c = document.getElementById('screen'); const rr = c.getBoundingClientRect(); return [c.width, c.height, rr.left, rr.top, rr.width, rr.height, devicePixelRatio]; });
  const im = PNG.sync.read(await page.screenshot());
  let off = 0;
  for (let i = 0; i < im.data.length; i += 4) if (!PAL.has((im.data[i] << 16) | (im.data[i + 1] << 8) | im.data[i + 2])) off++;
  console.log(w, h, r, fresh, JSON.stringify(info), im.width, im.height, 'off-palette', off);
}
} finally { await b.close(); server.kill(); }
