// The page's figures: load to the first glyph drawn, the tab's CPU at the main menu, and the
// page's size on the wire. Run by `make bench-web` (after `make web`).
//
//   node bench/web_bench.mjs [PAGE_DIR]
import { execFileSync, spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { gzipSync } from 'node:zlib';

// Puppeteer comes with the browser test's packages.
const require = createRequire(new URL('../tests/web/package.json', import.meta.url));
const { default: puppeteer } = await import(require.resolve('puppeteer-core'));

const pageDir = process.argv[2] ?? new URL('../build-web', import.meta.url).pathname;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

// ---- Size ----
let gzipped = 0;
for (const name of ['index.html', 'krv.js', 'krv.wasm']) {
  const n = gzipSync(readFileSync(join(pageDir, name)), { level: 9 }).length;
  gzipped += n;
  console.log(`size      ${name.padEnd(10)} ${(n / 1024).toFixed(1)} KB gzip`);
}
console.log(`size      all three  ${(gzipped / 1024).toFixed(1)} KB gzip (bound 400 KB)`);
const extra = readdirSync(pageDir).filter((f) => !['index.html', 'krv.js', 'krv.wasm'].includes(f));
if (extra.length) console.log(`size      other files in ${pageDir}: ${extra.join(', ')}`);

// ---- The browser ----
const port = await new Promise((resolve) => {
  const s = createServer();
  s.listen(0, '127.0.0.1', () => {
    const { port: p } = s.address();
    s.close(() => resolve(p));
  });
});
const server = spawn('python3', ['-m', 'http.server', '--bind', '127.0.0.1', String(port),
  '--directory', pageDir], { stdio: 'ignore' });
const profile = mkdtempSync(join(tmpdir(), 'krv-bench-'));
const chromium = process.env.KRV_CHROMIUM ??
  execFileSync('sh', ['-c', 'command -v chromium']).toString().trim();
const args = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync'];
if (process.getuid?.() === 0) args.push('--no-sandbox');
const url = `http://127.0.0.1:${port}/index.html`;
for (let i = 0; i < 100; i++) {
  try {
    if ((await fetch(url)).ok) break;
  } catch {
    await sleep(50);
  }
}
const browser = await puppeteer.launch({ executablePath: chromium, headless: true,
  userDataDir: profile, args, pipe: true });
try {
  // ---- CPU at the main menu: the tab's renderer process, over 20 s ----
  const ticksPerSecond = Number(execFileSync('getconf', ['CLK_TCK']).toString());
  // This browser's renderers only: other programs on the machine may run Chromium too.
  const parentOf = (p) => {
    try {
      return readFileSync(`/proc/${p}/stat`).toString().split(') ')[1].split(' ')[1];
    } catch {
      return '0';
    }
  };
  const ours = (p) => {
    for (let q = p; q !== '0' && q !== '1'; q = parentOf(q)) {
      if (q === String(browser.process().pid)) return true;
    }
    return false;
  };
  const renderers = () => readdirSync('/proc').filter((p) => /^\d+$/.test(p)).filter((p) => {
    try {
      const cmdline = readFileSync(`/proc/${p}/cmdline`).toString();
      // The browser's own interface (headless or not) has a renderer of its own.
      return cmdline.includes('--type=renderer') && !cmdline.includes('--top-chrome-webui') &&
        ours(p);
    } catch {
      return false;
    }
  });
  const cpu = (pids) => pids.reduce((sum, p) => {
    try {
      const f = readFileSync(`/proc/${p}/stat`).toString().split(') ')[1].split(' ');
      return sum + Number(f[11]) + Number(f[12]);
    } catch {
      return sum;
    }
  }, 0);
  // The tab the browser opened with: no other tab, no other renderer.
  const [page] = await browser.pages();
  async function menuCpu(name, gesture) {
    await page.goto(url);
    // A modifier alone: the page hears the gesture, the game only sees a pause end.
    if (gesture) await page.keyboard.press('Shift');
    await sleep(12000); // the menu drawn and its tune over
    const pids = renderers();
    const start = pids.map((p) => cpu([p]));
    const t0 = Date.now();
    await sleep(20000);
    const seconds = (Date.now() - t0) / 1000;
    const shares = pids.map((p, i) => (100 * (cpu([p]) - start[i])) / ticksPerSecond / seconds);
    // Chromium may keep a spare renderer beside the tab's; the busiest is the tab's.
    console.log(`cpu       ${name} ${Math.max(...shares).toFixed(2)} % of a core over ` +
      `${seconds.toFixed(0)} s (bound 1 %); renderers: ${shares.map((x) => x.toFixed(2)).join(', ')} %`);
  }
  await menuCpu('menu, silent (no key yet)', false);
  await menuCpu('menu, sound on (after a key)', true);
  // ---- Load to the first glyph, from navigation start, a fresh tab and cache each time ----
  const loads = [];
  for (let i = 0; i < 7; i++) {
    const context = await browser.createBrowserContext();
    const page = await context.newPage();
    await page.setCacheEnabled(false);
    await page.goto(url);
    const at = await page.waitForFunction(() => {
      const m = performance.getEntriesByName('krv-first-glyph');
      return m.length > 0 ? m[0].startTime : null;
    }, { polling: 10, timeout: 10000 });
    loads.push(await at.jsonValue());
    await context.close();
  }
  console.log(`load      first glyph ${median(loads).toFixed(0)} ms median of ${loads.length} ` +
    `(${loads.map((x) => x.toFixed(0)).join(', ')}) (bound 300 ms)`);

} finally {
  await browser.close();
  server.kill();
  rmSync(profile, { recursive: true, force: true });
}
