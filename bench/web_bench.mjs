// The page's figures: its size on the wire, load to the first glyph drawn, the CPU of the
// whole browser (every Chromium process: browser, renderers, GPU, audio and other services)
// at the main menu and in play beside an about:blank tab measured the same way in the same
// run, and a game controller's and a touch's press to the game taking the key. Run by
// `make bench-web` (after `make web`).
//
//   node bench/web_bench.mjs [--floors] [--against OTHER_PAGE_DIR] [PAGE_DIR]
//
// --floors measures, in the same browser and beside the same about:blank, the small pages
// that each do one thing the game's page does, to tell what of its cost is the browser's
// own: a gamepad listener alone, one blinking cell, an audio worklet playing silence.
// --against measures the page in OTHER_PAGE_DIR (another build) the same way, in turns with
// this one. With either, play is also measured on a run recorded at the start and replayed by
// each build, so that every build sounds the same shots.
import { execFileSync, spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, symlinkSync, writeFileSync }
  from 'node:fs';
import { createRequire } from 'node:module';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { gzipSync } from 'node:zlib';

// Puppeteer comes with the browser test's packages.
const require = createRequire(new URL('../tests/web/package.json', import.meta.url));
const { default: puppeteer } = await import(require.resolve('puppeteer-core'));

const argv = process.argv.slice(2);
const option = (name) => {
  const i = argv.indexOf(name);
  if (i < 0) return null;
  const [, value] = argv.splice(i, 2);
  return value ?? true;
};
const floors = (() => {
  const i = argv.indexOf('--floors');
  if (i >= 0) argv.splice(i, 1);
  return i >= 0;
})();
const againstDir = option('--against');
const pageDir = argv[0] ?? new URL('../build-web', import.meta.url).pathname;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const percentile = (xs, p) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1,
  Math.floor((xs.length * p) / 100))];
const kSeconds = 20;

// ---- Size ----
let gzipped = 0;
for (const name of ['index.html', 'krv.js', 'krv.wasm']) {
  const n = gzipSync(readFileSync(join(pageDir, name)), { level: 9 }).length;
  gzipped += n;
  console.log(`size      ${name.padEnd(10)} ${(n / 1024).toFixed(1)} KB gzip`);
}
console.log(`size      all three  ${(gzipped / 1024).toFixed(1)} KB gzip (bound 100 KB)`);
const extra = readdirSync(pageDir).filter((f) => !['index.html', 'krv.js', 'krv.wasm'].includes(f));
if (extra.length) console.log(`size      other files in ${pageDir}: ${extra.join(', ')}`);

// ---- The floors: each page does one thing the game's page does, and nothing else ----
// The game's blink: a cell of the stage's canvas, flipped every 263 ms.
const kBlinkMs = 263;
const floorPages = {
  // Chromium polls the pads from the moment a page listens for one.
  gamepad: `<!doctype html><title>gamepad</title><body style="background:#000">
<script>addEventListener('gamepadconnected', () => {});</script>`,
  // As the game draws: the main thread wakes at each flip and hands the cell to a worker
  // that owns the canvas.
  blink: `<!doctype html><title>blink</title>
<body style="margin:0;background:#000"><canvas id="c" style="width:100vw;height:100vh"></canvas>
<script>
const canvas = document.getElementById('c');
canvas.width = innerWidth * devicePixelRatio;
canvas.height = innerHeight * devicePixelRatio;
const worker = new Worker(URL.createObjectURL(new Blob([\`
  let context = null;
  onmessage = (e) => {
    if (e.data.canvas) context = e.data.canvas.getContext('2d', { alpha: false });
    else context.putImageData(new ImageData(e.data.pixels, 10, 23), 100, 100);
  };\`], { type: 'text/javascript' })));
const offscreen = canvas.transferControlToOffscreen();
worker.postMessage({ canvas: offscreen }, [offscreen]);
let on = false;
function flip() {
  on = !on;
  const pixels = new Uint8ClampedArray(10 * 23 * 4).fill(on ? 255 : 0);
  worker.postMessage({ pixels }, [pixels.buffer]);
  setTimeout(flip, ${kBlinkMs} - performance.now() % ${kBlinkMs});
}
flip();
</script>`,
  // The same flips timed in the worker itself: the main thread sleeps throughout.
  'blink-in-worker': `<!doctype html><title>blink in a worker</title>
<body style="margin:0;background:#000"><canvas id="c" style="width:100vw;height:100vh"></canvas>
<script>
const canvas = document.getElementById('c');
canvas.width = innerWidth * devicePixelRatio;
canvas.height = innerHeight * devicePixelRatio;
const worker = new Worker(URL.createObjectURL(new Blob([\`
  let context = null;
  let on = false;
  function flip() {
    on = !on;
    const pixels = new Uint8ClampedArray(10 * 23 * 4).fill(on ? 255 : 0);
    context.putImageData(new ImageData(pixels, 10, 23), 100, 100);
    setTimeout(flip, ${kBlinkMs} - performance.now() % ${kBlinkMs});
  }
  onmessage = (e) => {
    context = e.data.canvas.getContext('2d', { alpha: false });
    flip();
  };\`], { type: 'text/javascript' })));
const offscreen = canvas.transferControlToOffscreen();
worker.postMessage({ canvas: offscreen }, [offscreen]);
</script>`,
  // Play's sound path with nothing to play: a running context and a worklet writing zeros,
  // started by the first key as the game's is.
  silence: silencePage(false),
  // The same, fed as the game feeds it in play: samples from the main thread every 20 ms.
  'silence-fed': silencePage(true),
};
function silencePage(fed) {
  return `<!doctype html><title>silence</title><body style="background:#000"><script>
const code = \`registerProcessor('zeros', class extends AudioWorkletProcessor {
  constructor() { super(); this.port.onmessage = () => {}; }
  process() { return true; }
});\`;
addEventListener('keydown', async () => {
  if (window.audio) return;
  window.audio = new AudioContext({ sampleRate: 48000, latencyHint: 'interactive' });
  await audio.audioWorklet.addModule(URL.createObjectURL(new Blob([code],
    { type: 'text/javascript' })));
  const node = new AudioWorkletNode(audio, 'zeros', { numberOfInputs: 0,
    outputChannelCount: [1] });
  node.connect(audio.destination);
  ${fed ? `let last = performance.now();
  setInterval(() => {
    const now = performance.now();
    const samples = new Float32Array(Math.round((now - last) * 48));
    last = now;
    node.port.postMessage({ samples }, [samples.buffer]);
  }, 20);` : ''}
});
</script>`;
}

// ---- The browser ----
const port = await new Promise((resolve) => {
  const s = createServer();
  s.listen(0, '127.0.0.1', () => {
    const { port: p } = s.address();
    s.close(() => resolve(p));
  });
});
// One server for everything measured: the page, the other build, the floors' pages.
const site = mkdtempSync(join(tmpdir(), 'krv-bench-site-'));
symlinkSync(pageDir, join(site, 'page'));
if (againstDir) symlinkSync(againstDir, join(site, 'against'));
mkdirSync(join(site, 'floor'));
for (const [name, html] of Object.entries(floorPages)) {
  writeFileSync(join(site, 'floor', `${name}.html`), html);
}
const server = spawn('python3', ['-m', 'http.server', '--bind', '127.0.0.1', String(port),
  '--directory', site], { stdio: 'ignore' });
const profile = mkdtempSync(join(tmpdir(), 'krv-bench-'));
const chromium = process.env.KRV_CHROMIUM ??
  execFileSync('sh', ['-c', 'command -v chromium']).toString().trim();
const args = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync'];
if (process.getuid?.() === 0) args.push('--no-sandbox');
const origin = `http://127.0.0.1:${port}`;
const url = `${origin}/page/index.html`;
for (let i = 0; i < 100; i++) {
  try {
    if ((await fetch(url)).ok) break;
  } catch {
    await sleep(50);
  }
}
// Sound as a browser has it by default: it starts with the first key.
const browser = await puppeteer.launch({ executablePath: chromium, headless: true,
  userDataDir: profile, args, pipe: true });
try {
  const ticksPerSecond = Number(execFileSync('getconf', ['CLK_TCK']).toString());
  const stat = (p) => {
    try {
      return readFileSync(`/proc/${p}/stat`).toString().split(') ')[1].split(' ');
    } catch {
      return null;
    }
  };
  // This browser and everything it started: other programs on the machine may run Chromium.
  const processes = () => {
    const root = String(browser.process().pid);
    const parent = new Map();
    for (const p of readdirSync('/proc').filter((q) => /^\d+$/.test(q))) {
      const f = stat(p);
      if (f) parent.set(p, f[1]);
    }
    const ours = (p) => {
      for (let q = p; q && q !== '0' && q !== '1'; q = parent.get(q)) if (q === root) return true;
      return false;
    };
    return [...parent.keys()].filter(ours);
  };
  const kind = (p) => {
    try {
      const cmdline = readFileSync(`/proc/${p}/cmdline`).toString();
      const type = /--type=([a-z-]+)/.exec(cmdline);
      if (!type) return 'browser';
      const service = /--utility-sub-type=([a-zA-Z.]+)/.exec(cmdline);
      return service ? service[1].split('.').pop() : type[1];
    } catch {
      return 'gone';
    }
  };
  const used = (p) => {
    const f = stat(p);
    return f ? Number(f[11]) + Number(f[12]) : 0;
  };
  // The share of a core each process took over kSeconds, summed by kind, and their total.
  async function measure() {
    const start = new Map(processes().map((p) => [p, used(p)]));
    const t0 = Date.now();
    await sleep(kSeconds * 1000);
    const seconds = (Date.now() - t0) / 1000;
    const byKind = {};
    let total = 0;
    for (const p of processes()) {
      const share = (100 * (used(p) - (start.get(p) ?? 0))) / ticksPerSecond / seconds;
      const k = kind(p);
      byKind[k] = (byKind[k] ?? 0) + share;
      total += share;
    }
    const parts = Object.entries(byKind).map(([k, v]) => `${k} ${v.toFixed(2)}`).join(', ');
    return { total, parts, seconds };
  }

  const [page] = await browser.pages();
  await page.goto('about:blank');
  await sleep(3000);
  const baseline = await measure();
  console.log(`cpu       about:blank ${baseline.total.toFixed(2)} % of a core over ` +
    `${baseline.seconds.toFixed(0)} s, all Chromium (${baseline.parts})`);
  const report = (name, m, bound) => console.log(`cpu       ${name} ${m.total.toFixed(2)} %, ` +
    `${(m.total - baseline.total).toFixed(2)} % above about:blank` +
    `${bound === undefined ? '' : ` (bound ${bound} %)`} (${m.parts})`);

  if (floors) {
    for (const name of Object.keys(floorPages)) {
      await page.goto(`${origin}/floor/${name}.html`);
      await sleep(1000);
      // The key that starts the sound, on every page alike.
      await page.keyboard.press('x');
      await sleep(3000);
      report(`floor ${name}`, await measure());
    }
  }

  // How long the audio device ran in the spell just measured, and the samples sent: in play
  // the sounds come as the game's chances fall, so two spells differ.
  const sound = () => page.evaluate(async (seconds) => {
    const t = await Module.krv.audioTrace();
    const from = performance.now() - seconds * 1000;
    let running = 0;
    let since = null;
    let state = t.states.filter(([at]) => at < from).pop()?.[1];
    if (state === 'running') since = from;
    for (const [at, s] of t.states.filter(([when]) => when >= from)) {
      if (s === 'running' && since === null) since = at;
      if (s !== 'running' && since !== null) {
        running += at - since;
        since = null;
      }
      state = s;
    }
    if (since !== null) running += performance.now() - since;
    const sent = t.deliveries.filter(([at]) => at >= from);
    return `the audio device ran ${(running / 1000).toFixed(1)} s, ${sent.length} deliveries`;
  }, kSeconds);

  async function game(label, pageUrl) {
    await page.goto(`${pageUrl}?trace`);
    await sleep(12000); // the menu drawn and its tune over
    report(`${label}menu, no key yet`, await measure(), 0.2);
    // A letter the menu does not take: the sound starts, the menu stays.
    await page.keyboard.press('x');
    await sleep(6000);
    report(`${label}menu, sound on, tune over`, await measure(), 0.2);
    await page.keyboard.press('j');
    await sleep(1500);
    await page.keyboard.press('s'); // the intro's question: straight into play
    await sleep(1500);
    report(`${label}level 1 in play, sound on`, await measure(), 1);
    console.log(`          ${await sound()}`);
  }
  // The same play for every build: a run recorded here, played back by each. A click gives
  // the replay its sound (a key would end it).
  const kRecordedPlay = 30000;
  async function recordPlay() {
    await page.goto(`${url}?trace`);
    await sleep(9000); // the menu's tune over and the menu reading keys
    await page.keyboard.press('j');
    await sleep(1500);
    await page.keyboard.press('s');
    for (let t = 0; t < kRecordedPlay + 3000; t += 2000) {
      await sleep(1000);
      await page.keyboard.press('k');
      await sleep(1000);
    }
    const bytes = await page.evaluate(() => {
      const size = Module._krv_demo_snapshot();
      const at = Module._krv_demo_bytes();
      return Array.from(HEAPU8.subarray(at, at + size));
    });
    writeFileSync(join(site, 'play.krv'), Buffer.from(bytes));
  }
  async function replay(label, pageUrl) {
    await page.goto(`${pageUrl}?trace&demo=/play.krv`);
    await sleep(500);
    await page.mouse.click(5, 5);
    await sleep(13000); // into play, and past what the click set going
    report(`${label}level 1 in play, recorded`, await measure(), 1);
    console.log(`          ${await sound()}`);
  }
  if (floors || againstDir) await recordPlay();
  if (againstDir) await game('against: ', `${origin}/against/index.html`);
  await game(againstDir ? 'this:    ' : '', url);
  if (againstDir) await replay('against: ', `${origin}/against/index.html`);
  if (floors || againstDir) await replay(againstDir ? 'this:    ' : '', url);
  if (floors || againstDir) {
    await page.goto('about:blank');
    await sleep(3000);
    report('about:blank again', await measure());
  }

  // ---- A press to the game taking its key: a scripted pad and touches ----
  // At the main menu, which drops keys it does not take: East (Escape) on the pad, the Esc
  // control by touch.
  const latency = await browser.newPage();
  await latency.evaluateOnNewDocument(() => {
    const buttons = Array.from({ length: 17 }, () => ({ pressed: false, value: 0 }));
    const pad = { id: 'bench pad', index: 0, connected: true, mapping: 'standard', buttons,
      axes: [0, 0, 0, 0], timestamp: 0 };
    window.benchPad = {
      set(button, down) {
        buttons[button] = { pressed: down, value: down ? 1 : 0 };
        this.changedAt = performance.now();
      },
    };
    navigator.getGamepads = () => [pad, null, null, null];
    addEventListener('load', () => {
      const event = new Event('gamepadconnected');
      event.gamepad = pad;
      dispatchEvent(event);
    });
  });
  await latency.setViewport({ width: 390, height: 844, deviceScaleFactor: 3, isMobile: true,
    hasTouch: true });
  await latency.goto(`${url}?trace`);
  await sleep(12000);
  const padDelays = [];
  for (let i = 0; i < 100; i++) {
    const d = await latency.evaluate(async () => {
      const before = Module.krv.taken().length;
      benchPad.set(1, true);
      const changedAt = benchPad.changedAt;
      for (let n = 0; n < 100 && Module.krv.taken().length === before; n++) {
        await new Promise((r) => setTimeout(r, 1));
      }
      const taken = Module.krv.taken().slice(before).find((e) => e.type === 'button');
      benchPad.set(1, false);
      await new Promise((r) => setTimeout(r, 20));
      return taken ? taken.takenAt - changedAt : null;
    });
    if (d !== null) padDelays.push(d);
  }
  const touchDelays = [];
  // A touch's way in two parts: from the browser's time stamp to the page's handler (the
  // browser's delivery of the event), and from the handler to the game taking the key.
  const touchToHandler = [];
  const handlerToGame = [];
  for (let i = 0; i < 100; i++) {
    const before = await latency.evaluate(() => Module.krv.taken().length);
    await latency.tap('#keys [data-key="Escape"]');
    await sleep(30);
    const d = await latency.evaluate((n) => {
      const taken = Module.krv.taken().slice(n).find((e) => e.type === 'key');
      return taken ? [taken.takenAt - taken.at, taken.seenAt - taken.at, taken.takenAt -
        taken.seenAt] : null;
    }, before);
    if (d === null) continue;
    touchDelays.push(d[0]);
    // A page built before the handler's time was traced gives only the whole delay.
    if (d[1] === null) continue;
    touchToHandler.push(d[1]);
    handlerToGame.push(d[2]);
  }
  for (const [name, delays] of [['gamepad', padDelays], ['touch', touchDelays]]) {
    console.log(`input     ${name} to the game ${percentile(delays, 99).toFixed(1)} ms p99, ` +
      `${median(delays).toFixed(1)} ms median of ${delays.length} (bound 20 ms p99)`);
  }
  for (const [name, delays] of [['touch to the page\'s handler', touchToHandler],
    ['touch, handler to the game', handlerToGame]]) {
    if (delays.length === 0) continue;
    console.log(`input     ${name} ${percentile(delays, 99).toFixed(1)} ms p99, ` +
      `${median(delays).toFixed(1)} ms median`);
  }
  await latency.close();

  // ---- Load to the first glyph, from navigation start, a fresh tab and cache each time ----
  // With another build, the two in turns.
  const builds = againstDir ? [['against: ', `${origin}/against/index.html`], ['this:    ', url]]
    : [['', url]];
  const loads = builds.map(() => []);
  for (let i = 0; i < 7; i++) {
    for (const [b, [, pageUrl]] of builds.entries()) {
      const context = await browser.createBrowserContext();
      const fresh = await context.newPage();
      await fresh.setCacheEnabled(false);
      await fresh.goto(pageUrl);
      const at = await fresh.waitForFunction(() => {
        const m = performance.getEntriesByName('krv-first-glyph');
        return m.length > 0 ? m[0].startTime : null;
      }, { polling: 10, timeout: 10000 });
      loads[b].push(await at.jsonValue());
      await context.close();
    }
  }
  for (const [b, [label]] of builds.entries()) {
    console.log(`load      ${label}first glyph ${median(loads[b]).toFixed(0)} ms median of ` +
      `${loads[b].length} (${loads[b].map((x) => x.toFixed(0)).join(', ')}) (bound 100 ms)`);
  }
} finally {
  await browser.close();
  server.kill();
  rmSync(profile, { recursive: true, force: true });
  rmSync(site, { recursive: true, force: true });
}
