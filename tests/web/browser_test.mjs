// The page in headless Chromium, against the simulated host: the first main menu cell by cell
// (decoded from a screenshot through the console font), blinking included; "j", "s", a few
// frames of play and Escape, each screen checked; no errors in the page's console; and the
// first menu's five D notes reaching the audio thread with the tick grid's sample counts.
//
//   node browser_test.mjs REFERENCE_TOOL PAGE_DIR FONT_BIN
// Chromium is found on PATH, or named by KRV_CHROMIUM.
import { execFileSync, spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { PNG } from 'pngjs';
import puppeteer from 'puppeteer-core';

const [referenceTool, pageDir, fontPath] = process.argv.slice(2);
const failures = [];
function check(ok, message) {
  if (!ok) failures.push(message);
  return ok;
}

const PALETTE = [
  0x000000, 0x0000aa, 0x00aa00, 0x00aaaa, 0xaa0000, 0xaa00aa, 0xaa5500, 0xaaaaaa,
  0x555555, 0x5555ff, 0x55ff55, 0x55ffff, 0xff5555, 0xff55ff, 0xffff55, 0xffffff,
];
const SCALE = 2;
const SAMPLE_RATE = 48000n;

// ---- The font and the expected pictures ----

const fontFile = readFileSync(fontPath);
const font = { width: fontFile[0], height: fontFile[1], pixels: fontFile.subarray(2) };
const lit = (code, x, y) => font.pixels[(code * font.height + y) * font.width + x] === 1;

// The palette indices a cell shows, pixel by pixel, in a blink phase.
function cellPicture([code, fg, bg, blink], hidden) {
  const back = bg & 7;
  const fore = blink && hidden ? back : fg & 15;
  const out = [];
  for (let y = 0; y < font.height; y++) {
    for (let x = 0; x < font.width; x++) out.push(lit(code, x, y) ? fore : back);
  }
  return out;
}
// Whether a cell looks different in the two phases.
const blinks = (cell) =>
  cellPicture(cell, false).join() !== cellPicture(cell, true).join();

// ---- Screenshots, decoded ----

// The screenshot as a grid of palette indices, one per cell pixel; every enlarged pixel must
// be one sharp square of one palette colour.
function decodeShot(png) {
  const image = PNG.sync.read(png);
  const width = 80 * font.width;
  const height = 25 * font.height;
  if (image.width !== width * SCALE || image.height !== height * SCALE) {
    throw new Error(`screenshot is ${image.width}x${image.height}, not ${width * SCALE}x${height * SCALE}`);
  }
  const colourAt = (x, y) => {
    const i = (y * image.width + x) * 4;
    return (image.data[i] << 16) | (image.data[i + 1] << 8) | image.data[i + 2];
  };
  const grid = new Int8Array(width * height);
  let blurred = 0;
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      const c = colourAt(x * SCALE, y * SCALE);
      for (let dy = 0; dy < SCALE; dy++) {
        for (let dx = 0; dx < SCALE; dx++) {
          if (colourAt(x * SCALE + dx, y * SCALE + dy) !== c) blurred++;
        }
      }
      grid[y * width + x] = PALETTE.indexOf(c);
    }
  }
  return { grid, width, blurred };
}

function cellOf(shot, row, column) {
  const out = [];
  for (let y = 0; y < font.height; y++) {
    for (let x = 0; x < font.width; x++) {
      out.push(shot.grid[(row * font.height + y) * shot.width + column * font.width + x]);
    }
  }
  return out;
}

// What a cell of the screenshot reads as: its character (the glyph whose pixels it shows),
// foreground and background, for messages.
function readCell(pixels) {
  const colours = [...new Set(pixels)];
  if (colours.includes(-1)) return 'a colour outside the palette';
  if (colours.length === 1) return `blank on ${colours[0]}`;
  for (const [fore, back] of [colours, [colours[1], colours[0]]]) {
    for (let code = 0; code < 256; code++) {
      if (cellPicture([code, fore, back, 0], false).every((p, i) => p === pixels[i])) {
        return `code ${code} '${String.fromCharCode(code)}' ${fore} on ${back}`;
      }
    }
  }
  return `no glyph of the font (colours ${colours.join(', ')})`;
}
const describe = (cell) => readCell(cellPicture(cell, false)) + (cell[3] ? ' blinking' : '');

// Compares the screenshot with the reference on the cells `wanted` picks. Returns the phase
// the blinking cells showed ('shown', 'hidden' or null when none blinks) and the mismatches.
function compare(shot, reference, wanted = () => true) {
  const mismatches = [];
  const phases = new Set();
  for (let row = 0; row < 25; row++) {
    for (let column = 0; column < 80; column++) {
      const cell = reference[row][column];
      if (!wanted(row, column, cell)) continue;
      const actual = cellOf(shot, row, column).join();
      if (actual === cellPicture(cell, false).join()) {
        if (blinks(cell)) phases.add('shown');
      } else if (blinks(cell) && actual === cellPicture(cell, true).join()) {
        phases.add('hidden');
      } else {
        mismatches.push(
          `row ${row + 1} column ${column + 1}: expected ${describe(cell)}, ` +
            `shows ${readCell(cellOf(shot, row, column))}`);
      }
    }
  }
  if (phases.size > 1) mismatches.push('blinking cells in both phases in one picture');
  return { phase: phases.size === 1 ? [...phases][0] : null, mismatches };
}

// ---- The run ----

const reference = JSON.parse(execFileSync(referenceTool, { maxBuffer: 1 << 26 }).toString());

async function freePort() {
  return new Promise((resolve) => {
    const s = createServer();
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

function findChromium() {
  if (process.env.KRV_CHROMIUM) return process.env.KRV_CHROMIUM;
  for (const name of ['chromium', 'chromium-browser']) {
    try {
      return execFileSync('sh', ['-c', `command -v ${name}`]).toString().trim();
    } catch {
      // not this one
    }
  }
  throw new Error('chromium is not installed (scripts/install-deps web installs it)');
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const port = await freePort();
const server = spawn('python3', ['-m', 'http.server', '--bind', '127.0.0.1', String(port),
  '--directory', pageDir], { stdio: 'ignore' });
const profile = mkdtempSync(join(tmpdir(), 'krv-chromium-'));
let browser = null;
try {
  const url = `http://127.0.0.1:${port}/index.html?trace`;
  for (let i = 0; ; i++) {
    try {
      if ((await fetch(url)).ok) break;
    } catch {
      if (i > 100) throw new Error('the page server did not answer');
    }
    await sleep(50);
  }
  const args = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
    '--disable-background-networking', '--disable-component-update', '--disable-sync'];
  if (process.getuid?.() === 0) args.push('--no-sandbox');

  // As a browser does by default: no sound before a gesture. The game runs silent, its sound
  // time running on (the samples are rendered and dropped); the first key starts the sound.
  browser = await puppeteer.launch({ executablePath: findChromium(), headless: true,
    userDataDir: profile, args, pipe: true });
  {
    const page = await browser.newPage();
    await page.goto(url);
    await sleep(2500);
    const before = await page.evaluate(async () => {
      const t = await Module.krv.audioTrace();
      return { state: Module.krv.audioState(), posted: t.posted, dropped: t.dropped,
        notes: t.segments.filter((s) => s.startsEntry && s.frequency > 0).length };
    });
    check(before.state === 'suspended', `before a key the audio is ${before.state}, not suspended`);
    check(before.posted === 0, `before a key ${before.posted} samples went to the audio thread`);
    check(before.dropped > 0 && before.notes >= 1,
      `before a key the silent game sounded ${before.notes} notes (${before.dropped} samples dropped)`);
    await page.keyboard.press('Shift');
    await sleep(2500);
    const after = await page.evaluate(async () => {
      const t = await Module.krv.audioTrace();
      return { state: Module.krv.audioState(), posted: t.posted };
    });
    check(after.state === 'running', `after a key the audio is ${after.state}, not running`);
    check(after.posted > 0, 'after a key no samples went to the audio thread');
  }
  await browser.close();

  // The test listens to the page from its start, before any key is pressed.
  args.push('--autoplay-policy=no-user-gesture-required');
  browser = await puppeteer.launch({ executablePath: findChromium(), headless: true,
    userDataDir: profile, args, pipe: true });
  const page = await browser.newPage();
  const problems = [];
  page.on('console', (m) => {
    if (m.type() === 'error') problems.push(`console error: ${m.text()}`);
  });
  page.on('pageerror', (e) => problems.push(`page error: ${e.message}`));
  page.on('requestfailed', (r) => problems.push(`request failed: ${r.url()}`));
  await page.setViewport({ width: 1400, height: 900, deviceScaleFactor: 1 });
  await page.goto(url);
  const canvas = await page.$('#screen');
  const shoot = async () => decodeShot(await canvas.screenshot({ type: 'png' }));

  // Waits until the screenshot matches `screen` on the cells `wanted` picks; with
  // `bothPhases`, until the blinking cells have been seen shown and hidden.
  async function waitForScreen(name, screen, { wanted, bothPhases = false, within = 20000 } = {}) {
    const seen = new Set();
    const end = Date.now() + within;
    let last = null;
    while (Date.now() < end) {
      const shot = await shoot();
      last = compare(shot, screen, wanted);
      check(shot.blurred === 0, `${name}: ${shot.blurred} screenshot pixels are not sharp squares`);
      if (last.mismatches.length === 0) {
        if (last.phase) seen.add(last.phase);
        if (!bothPhases || seen.size === 2) return true;
      }
      await sleep(90);
    }
    check(false, `${name}: the page never showed it; last difference:\n    ` +
      (last.mismatches.length ? last.mismatches.slice(0, 12).join('\n    ')
        : `blink phases seen: ${[...seen].join(', ') || 'none'}`));
    return false;
  }

  await waitForScreen('first main menu', reference.menu, { bothPhases: true });
  check(await page.evaluate(() => document.activeElement?.id === 'screen'),
    'the canvas does not have the keyboard focus');

  // ---- The first menu's sound: the five D notes ----
  // Typed arrays do not survive the trip out of the page; plain arrays do.
  const trace = await page.evaluate(async () => {
    const t = await Module.krv.audioTrace();
    return Object.assign(t, { samples: t.samples.map((a) => Array.from(a)) });
  });
  const entries = [];
  let tick = 0n;
  for (const s of trace.segments) {
    if (s.startsEntry) entries.push({ frequency: s.frequency, ticks: 0n, tick, start: s.start });
    if (!s.idle && entries.length > 0) entries[entries.length - 1].ticks += BigInt(s.ticks);
    if (s.idle && entries.length > 0) entries[entries.length - 1].closed = true;
    tick += BigInt(s.ticks);
  }
  const boundary = (t) => (t * SAMPLE_RATE * 2048n) / 1193182n;
  const wantedNotes = reference.menuEntries.filter(([f]) => f > 0).slice(0, 5);
  const notes = entries.filter((e) => e.frequency > 0).slice(0, 5);
  check(wantedNotes.length === 5, `the simulated first menu sounded ${wantedNotes.length} notes, not 5`);
  check(notes.length === 5, `the page's first menu sounded ${notes.length} notes, not 5`);
  const samples = trace.samples;
  const sampleAt = (index) => {
    for (let r = 0; r < trace.ranges.length; r++) {
      const [start, n] = trace.ranges[r];
      if (index >= start && index < start + n) return samples[r][index - start];
    }
    return undefined;
  };
  notes.forEach((note, i) => {
    const [frequency, ticks] = wantedNotes[i] ?? [];
    check(note.frequency === frequency && note.ticks === BigInt(ticks),
      `D note ${i + 1}: ${note.frequency} Hz for ${note.ticks} ticks, the simulation has ` +
        `${frequency} Hz for ${ticks} ticks`);
    const first = boundary(note.tick);
    const count = Number(boundary(note.tick + note.ticks) - first);
    check(BigInt(note.start) === first, `D note ${i + 1} starts at sample ${note.start}, ` +
      `its tick ${note.tick} begins at ${first}`);
    // What the audio thread received for the note: every sample, swinging at the note's pitch.
    let missing = 0;
    let crossings = 0;
    let previous = 0;
    for (let k = 0; k < count; k++) {
      const v = sampleAt(Number(first) + k);
      if (v === undefined) {
        missing++;
        continue;
      }
      if (v !== 0 && previous !== 0 && Math.sign(v) !== Math.sign(previous)) crossings++;
      if (v !== 0) previous = v;
    }
    check(missing === 0, `D note ${i + 1}: ${missing} of its ${count} samples never reached the audio thread`);
    const heard = (crossings / 2) * (48000 / count);
    check(Math.abs(heard - frequency) < frequency * 0.03,
      `D note ${i + 1}: the samples the audio thread got swing at ${heard.toFixed(1)} Hz, not ${frequency}`);
  });

  // ---- j, s, some play, Escape ----
  await page.keyboard.press('j');
  await waitForScreen('intro prompt after "j"', reference.prompt);
  await page.keyboard.press('s');
  await sleep(1500);
  // The status corner (level, lives, score) as the simulation has it, and the player's ship.
  await waitForScreen('play after "s"', reference.play,
    { wanted: (row, column) => row < 3 && column >= 69, within: 5000 });
  const playShot = await shoot();
  let ships = 0;
  for (let column = 0; column < 80; column++) {
    if (cellOf(playShot, 22, column).join() === cellPicture([87, 9, 0, 0], false).join()) ships++;
  }
  check(ships === 1, `play: ${ships} ships 'W' in light blue on row 23, not 1`);
  await page.keyboard.press('Escape');
  // The menu again: its texts (the stars fall where the generator has got to).
  await waitForScreen('main menu after Escape', reference.menuAgain, {
    wanted: (row, column, cell) => [2, 8, 9, 10, 11, 22].includes(row) &&
      cell[0] !== 32 && cell[0] !== 46,
  });
  for (const p of problems) check(false, p);
} catch (e) {
  check(false, `the run failed: ${e.stack || e}`);
} finally {
  if (browser) await browser.close().catch(() => {});
  server.kill();
  rmSync(profile, { recursive: true, force: true });
}

if (failures.length > 0) {
  console.error(`FAILED:\n  ${failures.join('\n  ')}`);
  process.exit(1);
}
console.log('the page in Chromium matches the simulated host');
