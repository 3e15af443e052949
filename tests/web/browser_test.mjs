// The page in headless Chromium, against the simulated host:
// - before a gesture no sound reaches the audio thread; a letter key starts it;
// - the first main menu cell by cell, decoded from screenshots of the nine-dot 4:3 picture at
//   two viewport sizes and two device pixel ratios, blinking included, and the 640x400 picture
//   of ?square in whole factors; the first menu's five D notes reaching the audio thread on
//   the tick grid; "j", "s", a few frames of play and Escape, each screen checked;
// - touch alone at 390x844: the menu, the intro, play (left, right, fire), Escape, "s", the
//   farewell, the end-of-game line, and a touch that starts the game again; nothing scrolls
//   at 390x844 or 844x390;
// - a scripted game controller: Start, Back, the d-pad and the stick, fire, unplugged while
//   held, East for Escape; the page listening for pads only for a while after it is loaded or
//   clicked and while a pad is plugged in, and a pad taken up later seen at a click;
// - the page hidden and shown again with background throttling on: the game's time stood
//   still, no sound skipped and none in a burst;
// - the messages with JavaScript off, WebAssembly off, krv.wasm missing and from file://;
//   krv.wasm served under another type than application/wasm still runs.
//
//   node browser_test.mjs REFERENCE_TOOL PAGE_DIR FONT_BIN [keys|touch-and-pads]
// The last word runs half of it: the keyboard's, the picture's, the sound's and the page's
// own checks, or those of touch and game controllers; without it, all. Chromium is found on
// PATH, or named by KRV_CHROMIUM.
import { execFileSync, spawn } from 'node:child_process';
import { copyFileSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { PNG } from 'pngjs';
import puppeteer from 'puppeteer-core';
import { findChromium, freePort, sleep } from './harness.mjs';

const [referenceTool, pageDir, fontPath, half] = process.argv.slice(2);
const halves = ['keys', 'touch-and-pads'];
if (half !== undefined && !halves.includes(half)) {
  console.error(`browser_test.mjs: no half called "${half}"; there are ${halves.join(' and ')}`);
  process.exit(2);
}
// Whether the checks of `which` half run.
const runs = (which) => half === undefined || half === which;
const failures = [];
function check(ok, message) {
  if (!ok) failures.push(message);
  return ok;
}

const PALETTE = [
  0x000000, 0x0000aa, 0x00aa00, 0x00aaaa, 0xaa0000, 0xaa00aa, 0xaa5500, 0xaaaaaa,
  0x555555, 0x5555ff, 0x55ff55, 0x55ffff, 0xff5555, 0xff55ff, 0xffff55, 0xffffff,
];
const SAMPLE_RATE = 48000n;

// ---- The font and the expected pictures ----

const fontFile = readFileSync(fontPath);
const font = { width: fontFile[0], height: fontFile[1], pixels: fontFile.subarray(2) };
const lit = (code, x, y) => font.pixels[(code * font.height + y) * font.width + x] === 1;

// The palette indices a cell shows, pixel by pixel, in a blink phase, `cell` pixels wide: the
// VGA's ninth column repeats the eighth for the line-drawing codes C0 to DF only.
function cellPicture([code, fg, bg, blink], hidden, cell) {
  const back = bg & 7;
  const fore = blink && hidden ? back : fg & 15;
  const out = [];
  for (let y = 0; y < font.height; y++) {
    for (let x = 0; x < cell; x++) {
      let on = false;
      if (x < font.width) on = lit(code, x, y);
      else if (code >= 0xc0 && code <= 0xdf) on = lit(code, font.width - 1, y);
      out.push(on ? fore : back);
    }
  }
  return out;
}
const blinks = (cell) =>
  cellPicture(cell, false, font.width).join() !== cellPicture(cell, true, font.width).join();

// ---- Screenshots, decoded ----

// The page's screenshot, in device pixels, and where the picture and its stage are in it.
async function shootPage(page) {
  const where = await page.evaluate(() => {
    const box = (id) => {
      const r = document.getElementById(id).getBoundingClientRect();
      return [r.left, r.top, r.width, r.height];
    };
    return { canvas: box('screen'), stage: box('stage'), ratio: window.devicePixelRatio,
      place: Module.krv.picturePlace() };
  });
  const image = PNG.sync.read(await page.screenshot({ type: 'png' }));
  const device = (r) => r.map((v) => Math.round(v * where.ratio));
  // The picture's place in the canvas, which covers the stage.
  const [cx, cy] = device(where.canvas);
  const [px, py, pw, ph] = where.place;
  return { image, canvas: [cx + px, cy + py, pw, ph], stage: device(where.stage),
    ratio: where.ratio };
}

// The picture as a grid of palette indices, one per picture pixel, read at the middle of the
// device pixels each picture pixel covers (at two or more device pixels a picture pixel, that
// one shows it alone, unblended). With `sharp`, every device pixel must show its picture
// pixel's colour unblended: the whole factors of ?square.
function decodeShot(shot, cell, sharp) {
  const { image } = shot;
  const [x0, y0, w, h] = shot.canvas;
  const width = 80 * cell;
  const height = 25 * font.height;
  const colourAt = (x, y) => {
    const i = (y * image.width + x) * 4;
    return (image.data[i] << 16) | (image.data[i + 1] << 8) | image.data[i + 2];
  };
  // Below two device pixels a picture pixel, the middle one may be blended with a neighbour,
  // but no more than a third: the nearest colour of the palette is the picture pixel's.
  const blended = w < 2 * width || h < 2 * height;
  const nearest = (c) => {
    let best = 0;
    let distance = Infinity;
    PALETTE.forEach((p, i) => {
      const d = ((p >> 16) - (c >> 16)) ** 2 + (((p >> 8) & 255) - ((c >> 8) & 255)) ** 2 +
        ((p & 255) - (c & 255)) ** 2;
      if (d < distance) [best, distance] = [i, d];
    });
    return best;
  };
  const grid = new Int8Array(width * height);
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      const px = x0 + Math.floor(((x + 0.5) * w) / width);
      const py = y0 + Math.floor(((y + 0.5) * h) / height);
      const c = colourAt(px, py);
      grid[y * width + x] = blended ? nearest(c) : PALETTE.indexOf(c);
    }
  }
  let blurred = 0;
  if (sharp) {
    for (let y = 0; y < h; y++) {
      for (let x = 0; x < w; x++) {
        const source = grid[Math.floor((y * height) / h) * width + Math.floor((x * width) / w)];
        if (PALETTE.indexOf(colourAt(x0 + x, y0 + y)) !== source) blurred++;
      }
    }
  }
  return { grid, width, cell, blurred };
}

function cellOf(shot, row, column) {
  const out = [];
  for (let y = 0; y < font.height; y++) {
    for (let x = 0; x < shot.cell; x++) {
      out.push(shot.grid[(row * font.height + y) * shot.width + column * shot.cell + x]);
    }
  }
  return out;
}

// What a cell of the screenshot reads as, for messages.
function readCell(pixels, cell) {
  const colours = [...new Set(pixels)];
  if (colours.includes(-1)) return 'a colour outside the palette';
  if (colours.length === 1) return `blank on ${colours[0]}`;
  for (const [fore, back] of [colours, [colours[1], colours[0]]]) {
    for (let code = 0; code < 256; code++) {
      if (cellPicture([code, fore, back, 0], false, cell).every((p, i) => p === pixels[i])) {
        return `code ${code} '${String.fromCharCode(code)}' ${fore} on ${back}`;
      }
    }
  }
  return `no glyph of the font (colours ${colours.join(', ')})`;
}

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
      if (actual === cellPicture(cell, false, shot.cell).join()) {
        if (blinks(cell)) phases.add('shown');
      } else if (blinks(cell) && actual === cellPicture(cell, true, shot.cell).join()) {
        phases.add('hidden');
      } else {
        mismatches.push(
          `row ${row + 1} column ${column + 1}: expected ` +
            `${readCell(cellPicture(cell, false, shot.cell), shot.cell)}` +
            `${cell[3] ? ' blinking' : ''}, shows ${readCell(cellOf(shot, row, column), shot.cell)}`);
      }
    }
  }
  if (phases.size > 1) mismatches.push('blinking cells in both phases in one picture');
  return { phase: phases.size === 1 ? [...phases][0] : null, mismatches };
}

// Where the picture must be in its stage: the largest 4:3 rectangle, or for ?square the
// 640x400 picture enlarged by the largest whole factor; centred either way.
function checkPlacement(name, shot, square) {
  const [sx, sy, sw, sh] = shot.stage;
  let w;
  let h;
  if (square) {
    const f = Math.max(1, Math.min(Math.floor(sw / 640), Math.floor(sh / 400)));
    [w, h] = [640 * f, 400 * f];
  } else if (sw * 3 <= sh * 4) {
    [w, h] = [sw, Math.floor((sw * 3) / 4)];
  } else {
    [w, h] = [Math.floor((sh * 4) / 3), sh];
  }
  const [x, y, cw, ch] = shot.canvas;
  const near = (a, b) => Math.abs(a - b) <= 1;
  check(near(cw, w) && near(ch, h) && near(x, sx + (sw - w) / 2) && near(y, sy + (sh - h) / 2),
    `${name}: the picture is ${cw}x${ch} at ${x},${y} in a stage of ${sw}x${sh} at ${sx},${sy}; ` +
      `it belongs at ${w}x${h}, centred`);
}

// ---- The run ----

const reference = JSON.parse(execFileSync(referenceTool, { maxBuffer: 1 << 26 }).toString());

const servers = [];
async function serve(dir) {
  const port = await freePort();
  servers.push(spawn('python3', ['-m', 'http.server', '--bind', '127.0.0.1', String(port),
    '--directory', dir], { stdio: 'ignore' }));
  const base = `http://127.0.0.1:${port}/`;
  for (let i = 0; ; i++) {
    try {
      if ((await fetch(base)).ok) return base;
    } catch {
      if (i > 100) throw new Error('the page server did not answer');
    }
    await sleep(50);
  }
}
const profiles = [];
const browsers = [];
const baseArgs = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync'];
if (process.getuid?.() === 0) baseArgs.push('--no-sandbox');
async function launch(extra = [], options = {}) {
  const profile = mkdtempSync(join(tmpdir(), 'krv-chromium-'));
  profiles.push(profile);
  const browser = await puppeteer.launch({ executablePath: findChromium(), headless: true,
    userDataDir: profile, args: [...baseArgs, ...extra], pipe: true, ...options });
  browsers.push(browser);
  return browser;
}
// A page whose console errors, page errors and failed requests count as failures.
async function watchedPage(browser, name) {
  const page = await browser.newPage();
  page.on('console', (m) => {
    if (m.type() === 'error') check(false, `${name}: console error: ${m.text()}`);
  });
  page.on('pageerror', (e) => check(false, `${name}: page error: ${e.message}`));
  page.on('requestfailed', (r) => check(false, `${name}: request failed: ${r.url()}`));
  return page;
}

// Waits until the page's picture matches `screen` on the cells `wanted` picks; with
// `bothPhases`, until the blinking cells have been seen shown and hidden.
async function waitForScreen(page, name, screen,
  { wanted, bothPhases = false, within = 20000, square = false } = {}) {
  const seen = new Set();
  const end = Date.now() + within;
  let last = null;
  let shot = null;
  while (Date.now() < end) {
    const page_ = await shootPage(page);
    shot = decodeShot(page_, square ? font.width : font.width + 1, square);
    shot.page = page_;
    last = compare(shot, screen, wanted);
    if (last.mismatches.length === 0) {
      check(shot.blurred === 0, `${name}: ${shot.blurred} device pixels are blended, not whole squares`);
      if (last.phase) seen.add(last.phase);
      if (!bothPhases || seen.size === 2) {
        checkPlacement(name, page_, square);
        return shot;
      }
    }
    await sleep(90);
  }
  check(false, `${name}: the page never showed it; last difference:\n    ` +
    (last && last.mismatches.length ? last.mismatches.slice(0, 12).join('\n    ')
      : `blink phases seen: ${[...seen].join(', ') || 'none'}`));
  return null;
}

// The column (from 0) of the player's ship, the light blue 'W' on row 23; null if not one.
function shipColumn(shot) {
  const ship = cellPicture([87, 9, 0, 0], false, shot.cell).join();
  const columns = [];
  for (let column = 0; column < 80; column++) {
    if (cellOf(shot, 22, column).join() === ship) columns.push(column);
  }
  return columns.length === 1 ? columns[0] : null;
}
// Whether the page drew a column of the player's shot since `since` (the page's clock): one
// narrow update at the same place in ten rows or more. The shot shows for a tenth of a second,
// too short to be caught by screenshots.
async function shotDrawn(page, since) {
  const { frames, place } = await page.evaluate((t) => ({
    frames: Module.krv.frames().filter((f) => f.at > t), place: Module.krv.picturePlace() }),
  since);
  const cell = place[2] / 80;
  const rowsAt = new Map();
  for (const f of frames) {
    if (f.w > 2 * cell || f.h > (2 * place[3]) / 25) continue;
    if (!rowsAt.has(f.x)) rowsAt.set(f.x, new Set());
    rowsAt.get(f.x).add(f.y);
  }
  return Math.max(0, ...[...rowsAt.values()].map((rows) => rows.size)) >= 10;
}
const pageNow = (page) => page.evaluate(() => performance.now());
async function waitFor(name, within, probe) {
  const end = Date.now() + within;
  while (Date.now() < end) {
    if (await probe()) return true;
    await sleep(60);
  }
  return check(false, `${name}: not within ${within} ms`);
}
// The status corner can be drawn a moment before the ship is: the ship's column from the
// first picture of play that shows it.
async function shipStart(page, name, first) {
  let start = first && shipColumn(first);
  await waitFor(`${name}: the ship drawn in play`, 5000, async () => {
    if (start === null) start = shipColumn(decodeShot(await shootPage(page), font.width + 1, false));
    return start !== null;
  });
  return start;
}
// The status corner's texts: a random star may fall on any blank cell.
const playArea = (row, column, cell) => row < 3 && column >= 69 && cell[0] !== 32;
const menuTexts = (row, column, cell) =>
  [2, 8, 9, 10, 11, 22].includes(row) && cell[0] !== 32 && cell[0] !== 46;

try {
  const base = await serve(pageDir);
  const url = `${base}index.html`;

  // ---- Before a gesture: silent, its time running; a letter key starts the sound ----
  if (runs('keys')) {
    const browser = await launch();
    const page = await watchedPage(browser, 'no gesture');
    await page.goto(`${url}?trace`);
    await sleep(2500);
    const before = await page.evaluate(async () => {
      const t = await Module.krv.audioTrace();
      return { state: Module.krv.audioState(), posted: t.posted, dropped: t.dropped,
        notes: t.segments.filter((s) => s.startsEntry && s.frequency > 0).length,
        status: document.getElementById('status').textContent };
    });
    check(before.state === 'suspended', `before a key the audio is ${before.state}, not suspended`);
    check(before.posted === 0, `before a key ${before.posted} samples went to the audio thread`);
    check(before.dropped > 0 && before.notes >= 1,
      `before a key the silent game sounded ${before.notes} notes (${before.dropped} samples dropped)`);
    check(/sonido empieza con la primera tecla/.test(before.status),
      `before a key the page says "${before.status}", not that sound starts with a key`);
    // "x" means nothing to the main menu: the game goes on as it was.
    await page.keyboard.press('x');
    await sleep(2500);
    const after = await page.evaluate(async () => {
      const t = await Module.krv.audioTrace();
      return { posted: t.posted, status: document.getElementById('status').textContent };
    });
    check(after.posted > 0, 'after a key no samples went to the audio thread');
    check(after.status === '', `after a key the page still says "${after.status}"`);
    await browser.close();
  }

  // The rest listens to the page from its start, before any key is pressed.
  const browser = await launch(['--autoplay-policy=no-user-gesture-required']);

  // ---- The picture at two sizes and two pixel ratios, the sound, a game begun ----
  if (runs('keys')) {
    const page = await watchedPage(browser, 'keyboard');
    await page.setViewport({ width: 1500, height: 1120, deviceScaleFactor: 1 });
    await page.goto(`${url}?trace`);
    await waitForScreen(page, 'first main menu at 1500x1120', reference.menu, { bothPhases: true });
    check(await page.evaluate(() => document.activeElement?.id === 'screen'),
      'the canvas does not have the keyboard focus');
    // The same page made smaller at twice the pixels: the whole picture again, at its new size.
    await page.setViewport({ width: 1366, height: 650, deviceScaleFactor: 2 });
    await waitForScreen(page, 'first main menu at 1366x650, ratio 2', reference.menu,
      { bothPhases: true });

    // The first menu's sound: the five D notes. Typed arrays do not survive the trip out of
    // the page; plain arrays do.
    const trace = await page.evaluate(async () => {
      const t = await Module.krv.audioTrace();
      return Object.assign(t, { samples: t.samples.map((a) => Array.from(a)) });
    });
    const entries = [];
    let tick = 0n;
    for (const s of trace.segments) {
      if (s.startsEntry) entries.push({ frequency: s.frequency, ticks: 0n, tick, start: s.start });
      if (!s.idle && entries.length > 0) entries[entries.length - 1].ticks += BigInt(s.ticks);
      tick += BigInt(s.ticks);
    }
    const boundary = (t) => (t * SAMPLE_RATE * 2048n) / 1193182n;
    const wantedNotes = reference.menuEntries.filter(([f]) => f > 0).slice(0, 5);
    const notes = entries.filter((e) => e.frequency > 0).slice(0, 5);
    check(wantedNotes.length === 5, `the simulated first menu sounded ${wantedNotes.length} notes, not 5`);
    check(notes.length === 5, `the page's first menu sounded ${notes.length} notes, not 5`);
    const sampleAt = (index) => {
      for (let r = 0; r < trace.ranges.length; r++) {
        const [start, n] = trace.ranges[r];
        if (index >= start && index < start + n) return trace.samples[r][index - start];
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

    // The screenshot button: the picture at one to one, 720x400.
    const client = await page.createCDPSession();
    const downloads = mkdtempSync(join(tmpdir(), 'krv-download-'));
    profiles.push(downloads);
    await client.send('Browser.setDownloadBehavior', { behavior: 'allow', downloadPath: downloads,
      eventsEnabled: true });
    const saved = new Promise((resolve) => {
      client.on('Browser.downloadProgress', (e) => { if (e.state === 'completed') resolve(e.guid); });
      client.on('Browser.downloadWillBegin', (e) => { saved.name = e.suggestedFilename; });
    });
    await page.click('#picture');
    await Promise.race([saved, sleep(5000)]);
    try {
      const name = saved.name;
      check(/^krv-\d{4}-\d\d-\d\d-\d\d-\d\d-\d\d\.png$/.test(name ?? ''), `the picture was saved as ${name}`);
      const still = PNG.sync.read(readFileSync(join(downloads, name)));
      check(still.width === 720 && still.height === 400,
        `the saved picture is ${still.width}x${still.height}, not 720x400`);
      const grid = new Int8Array(720 * 400);
      for (let i = 0; i < grid.length; i++) {
        grid[i] = PALETTE.indexOf((still.data[4 * i] << 16) | (still.data[4 * i + 1] << 8) |
          still.data[4 * i + 2]);
      }
      const { mismatches } = compare({ grid, width: 720, cell: 9 }, reference.menu);
      check(mismatches.length === 0, `the saved picture: ${mismatches.slice(0, 5).join('; ')}`);
    } catch (e) {
      check(false, `the saved picture could not be read: ${e.message}`);
    }

    // j, s, some play, Escape.
    await page.keyboard.press('j');
    await waitForScreen(page, 'intro prompt after "j"', reference.prompt);
    await page.keyboard.press('s');
    await sleep(1500);
    const play = await waitForScreen(page, 'play after "s"', reference.play,
      { wanted: playArea, within: 5000 });
    check(play && shipColumn(play) !== null, 'play: not one ship \'W\' in light blue on row 23');
    await page.keyboard.press('Escape');
    await waitForScreen(page, 'main menu after Escape', reference.menuAgain, { wanted: menuTexts });
    await page.close();
  }

  // ---- ?square: the 640x400 picture in whole factors ----
  if (runs('keys')) {
    const page = await watchedPage(browser, '?square');
    await page.setViewport({ width: 1280, height: 800, deviceScaleFactor: 1 });
    await page.goto(`${url}?square`);
    await waitForScreen(page, '?square at 1280x800', reference.menu, { square: true });
    await page.setViewport({ width: 1280, height: 800, deviceScaleFactor: 2 });
    await waitForScreen(page, '?square at 1280x800, ratio 2', reference.menu, { square: true });
    await page.close();
  }

  // ---- A browser that cannot hand the canvas to a worker: the page draws it itself ----
  if (runs('keys')) {
    const page = await watchedPage(browser, 'canvas drawn by the page');
    await page.evaluateOnNewDocument(() => {
      delete HTMLCanvasElement.prototype.transferControlToOffscreen;
    });
    await page.setViewport({ width: 1500, height: 1120, deviceScaleFactor: 1 });
    await page.goto(`${url}?trace`);
    await waitForScreen(page, 'canvas drawn by the page: first main menu', reference.menu,
      { bothPhases: true });
    await page.close();
  }

  // ---- In play the audio device is let go between sounds; each sound after takes it up
  // again in time and is played whole ----
  if (runs('keys')) {
    const page = await watchedPage(browser, 'sound after quiet');
    await page.setViewport({ width: 1500, height: 1120, deviceScaleFactor: 1 });
    await page.goto(`${url}?trace`);
    await waitForScreen(page, 'sound after quiet: first main menu', reference.menu);
    await page.keyboard.press('j');
    await waitForScreen(page, 'sound after quiet: intro prompt', reference.prompt);
    await page.keyboard.press('s');
    // Runs of deliveries (one every few tens of milliseconds while a sound lasts), each with
    // the device's state when it began.
    const kRunGap = 150;
    const runsOf = (t) => {
      const runs = [];
      for (const [at, n] of t.deliveries) {
        const last = runs[runs.length - 1];
        if (last && at - last.end < kRunGap) {
          last.end = at;
          last.samples += n;
        } else {
          const before = t.states.filter(([when]) => when <= at).pop();
          runs.push({ start: at, end: at, samples: n, letGo: !before || before[1] !== 'running',
            takenUp: t.states.find(([when, state]) => when >= at && state === 'running') });
        }
      }
      return runs;
    };
    const traceNow = () => page.evaluate(async () => {
      const t = await Module.krv.audioTrace();
      return { deliveries: t.deliveries, states: t.states, ranges: t.ranges.map((r) => r[1]),
        played: t.played.map((p) => p[1]), audio: Module.krv.audioState() };
    });
    // Level 1 sounds now and then on its own; enough sounds that came after a quiet spell.
    let trace = null;
    await waitFor('sound after quiet: three sounds after the device was let go', 40000,
      async () => {
        trace = await traceNow();
        return runsOf(trace).filter((r) => r.letGo).length >= 3;
      });
    // Everything sent has been heard once the device is let go again.
    await waitFor('sound after quiet: the device let go after the last sound', 5000, async () => {
      trace = await traceNow();
      return trace.audio === 'suspended';
    });
    const sent = trace.ranges.reduce((a, b) => a + b, 0);
    const played = trace.played.reduce((a, b) => a + b, 0);
    check(sent > 0 && played === sent,
      `sound after quiet: the audio thread got ${sent} samples and played ${played}`);
    // Let go soon after each sound: after the samples the audio thread still held (the
    // reserve) and the device's own latency have played, so the end is heard, and not long
    // after, since a running device costs as much silent as sounding.
    const runs = runsOf(trace);
    for (let r = 0; r + 1 < runs.length; r++) {
      const letGo = trace.states.find(([at, state]) => at > runs[r].end &&
        at < runs[r + 1].start && state === 'suspended');
      if (!letGo) continue;
      const after = letGo[0] - runs[r].end;
      check(after >= 120 && after <= 350, `sound after quiet: the device was let go ` +
        `${after.toFixed(0)} ms after the last samples of a sound went to the audio thread`);
    }
    // Taken up within the reserve the audio thread waits for anyway: the sound is not late.
    for (const run of runsOf(trace).filter((r) => r.letGo)) {
      const late = run.takenUp ? run.takenUp[0] - run.start : Infinity;
      check(late < 40, `sound after quiet: a sound at ${run.start.toFixed(0)} ms found the ` +
        `device let go and it ran ${late.toFixed(1)} ms later`);
    }
    await page.close();
  }

  // ---- Touch alone, on a phone ----
  if (runs('touch-and-pads')) {
    const page = await watchedPage(browser, 'touch');
    // Four device pixels a CSS pixel: every picture pixel has one device pixel of its own.
    await page.setViewport({ width: 390, height: 844, deviceScaleFactor: 4, isMobile: true,
      hasTouch: true });
    await page.goto(`${url}?trace`);
    await waitForScreen(page, 'touch: first main menu', reference.menu);
    const fits = () => page.evaluate(() => {
      const inside = (id) => {
        const r = document.getElementById(id).getBoundingClientRect();
        return r.left >= 0 && r.top >= 0 && r.right <= innerWidth + 0.5 &&
          r.bottom <= innerHeight + 0.5 && r.width > 0;
      };
      const picture = document.getElementById('screen').getBoundingClientRect();
      const controls = [...document.querySelectorAll('#touch button')].map((b) =>
        b.getBoundingClientRect());
      return {
        scrolls: document.scrollingElement.scrollHeight > innerHeight ||
          document.scrollingElement.scrollWidth > innerWidth,
        inside: inside('screen') && inside('move') && inside('keys'),
        overlaps: controls.some((c) => c.left < picture.right && c.right > picture.left &&
          c.top < picture.bottom && c.bottom > picture.top),
        smallest: Math.min(...controls.map((c) => Math.min(c.width, c.height))),
      };
    });
    for (const [width, height] of [[390, 844], [844, 390]]) {
      await page.setViewport({ width, height, deviceScaleFactor: 3, isMobile: true, hasTouch: true });
      await sleep(300);
      const f = await fits();
      check(!f.scrolls && f.inside && !f.overlaps && f.smallest >= 44,
        `touch at ${width}x${height}: scrolls ${f.scrolls}, all inside ${f.inside}, controls over ` +
          `the picture ${f.overlaps}, smallest control ${f.smallest} px`);
    }
    await page.setViewport({ width: 390, height: 844, deviceScaleFactor: 4, isMobile: true,
      hasTouch: true });
    const tap = async (selector) => {
      await page.tap(selector);
      await sleep(120);
    };
    await tap('#keys [data-key="j"]');
    await waitForScreen(page, 'touch: intro prompt', reference.prompt);
    await tap('#keys [data-key="s"]');
    await sleep(1500);
    const first = await waitForScreen(page, 'touch: play', reference.play,
      { wanted: playArea, within: 5000 });
    const start = await shipStart(page, 'touch', first);
    for (let i = 0; i < 3; i++) await tap('#move [data-hold="a"]');
    let moved = null;
    // A moving ship is drawn again only at the next frame: look until it is back.
    await waitFor(`touch: the ship moves left of column ${start}`, 5000, async () => {
      const shot = decodeShot(await shootPage(page), font.width + 1, false);
      moved = shipColumn(shot);
      return moved !== null && start !== null && moved < start;
    });
    const fired = await pageNow(page);
    await tap('#keys [data-key="k"]');
    await waitFor('touch: a shot drawn above the ship', 3000, () => shotDrawn(page, fired));
    await tap('#keys [data-key="Escape"]');
    await waitForScreen(page, 'touch: main menu after Esc', reference.menuAgain, { wanted: menuTexts });
    await sleep(7000); // the menu's tune over and the menu reading keys
    await tap('#keys [data-key="s"]');
    await waitForScreen(page, 'touch: the farewell', reference.farewell);
    await waitFor('touch: the page says the game has ended', 9000, () => page.evaluate(() =>
      /ha terminado/.test(document.getElementById('status').textContent) &&
      !document.getElementById('again').hidden));
    await tap('#keys [data-key="i"]');
    await waitForScreen(page, 'touch: the first menu again after a touch', reference.menu);
    check(await page.evaluate(() => document.getElementById('again').hidden),
      'the end-of-game button stays after the game started again');
    await page.close();
  }

  // ---- A game controller, scripted ----
  if (runs('touch-and-pads')) {
    const page = await watchedPage(browser, 'gamepad');
    await page.evaluateOnNewDocument(() => {
      const buttons = Array.from({ length: 17 }, () => ({ pressed: false, value: 0 }));
      const pad = { id: 'test pad', index: 0, connected: true, mapping: 'standard', buttons,
        axes: [0, 0, 0, 0], timestamp: 0 };
      window.testPad = {
        plugged: false,
        set(button, down) {
          buttons[button] = { pressed: down, value: down ? 1 : 0 };
        },
        stick(x) {
          pad.axes[0] = x;
        },
        plug(on) {
          this.plugged = on;
          const event = new Event(on ? 'gamepadconnected' : 'gamepaddisconnected');
          event.gamepad = pad;
          window.dispatchEvent(event);
        },
      };
      navigator.getGamepads = () => [window.testPad.plugged ? pad : null, null, null, null];
    });
    await page.setViewport({ width: 1500, height: 1120, deviceScaleFactor: 1 });
    await page.goto(`${url}?trace`);
    await waitForScreen(page, 'gamepad: first main menu', reference.menu);
    const pad = (call) => page.evaluate(call);
    const push = async (button) => {
      await pad(`testPad.set(${button}, true)`);
      await sleep(60);
      await pad(`testPad.set(${button}, false)`);
      await sleep(60);
    };
    const shoot = async () => decodeShot(await shootPage(page), font.width + 1, false);
    await pad('testPad.plug(true)');
    await push(9); // Start: "j"
    await waitForScreen(page, 'gamepad: intro prompt after Start', reference.prompt);
    await push(8); // Back: "s", yes
    await sleep(1500);
    const first = await waitForScreen(page, 'gamepad: play', reference.play,
      { wanted: playArea, within: 5000 });
    const start = await shipStart(page, 'gamepad', first);
    // The d-pad held: the ship keeps going left. While it moves every frame it is missing
    // from the screen (each step erases it until the next frame); let go, it shows again.
    await pad('testPad.set(14, true)');
    await sleep(1500);
    await pad('testPad.set(14, false)');
    let column = null;
    await waitFor('gamepad: the held d-pad moved the ship left, on and on', 3000, async () => {
      column = shipColumn(await shoot());
      return column !== null && start !== null && column <= start - 3;
    });
    // Unplugged while held: nothing stays pressed, the ship stands still and shows.
    await pad('testPad.set(14, true)');
    await sleep(600);
    await pad('testPad.plug(false)');
    let stopped = null;
    await waitFor('gamepad: the ship shows again once its pad is unplugged', 2000, async () => {
      stopped = shipColumn(await shoot());
      return stopped !== null;
    });
    await sleep(1500);
    const later = shipColumn(await shoot());
    check(stopped !== null && later === stopped,
      `gamepad: after unplugging a held d-pad the ship went on from ${stopped} to ${later}`);
    await pad('testPad.set(14, false)');
    await pad('testPad.plug(true)');
    // The stick to the right, past half-way, and back.
    await pad('testPad.stick(0.9)');
    await sleep(800);
    await pad('testPad.stick(0)');
    await waitFor('gamepad: the stick moved the ship right', 3000, async () => {
      const c = shipColumn(await shoot());
      return c !== null && later !== null && c > later;
    });
    const fired = await pageNow(page);
    await push(0); // South: fire
    await waitFor('gamepad: a shot drawn above the ship', 3000, () => shotDrawn(page, fired));
    await push(1); // East: Escape
    await waitForScreen(page, 'gamepad: main menu after East', reference.menuAgain,
      { wanted: menuTexts });
    await page.close();
  }

  // ---- Listening for game controllers only while one may come: the browser polls the pads
  // for as long as the page listens ----
  if (runs('touch-and-pads')) {
    const page = await watchedPage(browser, 'pad listening');
    await page.evaluateOnNewDocument(() => {
      const buttons = Array.from({ length: 17 }, () => ({ pressed: false, value: 0 }));
      const pad = { id: 'late pad', index: 0, connected: true, mapping: 'standard', buttons,
        axes: [0, 0, 0, 0], timestamp: 0 };
      window.latePad = { plugged: false, pad };
      navigator.getGamepads = () => [window.latePad.plugged ? pad : null, null, null, null];
    });
    await page.goto(`${url}?trace`);
    const cdp = await page.createCDPSession();
    const listening = async () => {
      const { result } = await cdp.send('Runtime.evaluate', { expression: 'window' });
      const { listeners } = await cdp.send('DOMDebugger.getEventListeners',
        { objectId: result.objectId });
      return listeners.some((l) => l.type === 'gamepadconnected');
    };
    const status = () => page.evaluate(() => document.getElementById('status').textContent);
    const kListening = 10000;
    const kGlanceEvery = 10000;
    check(await listening(), 'pad listening: the page does not listen for a pad once loaded');
    await sleep(kListening + 500);
    check(!(await listening()), 'pad listening: the page still listens for a pad ' +
      `${kListening} ms after it was loaded, none having come`);
    // The keyboard in use is no sign of a pad.
    await page.keyboard.press('x');
    check(!(await listening()), 'pad listening: a key set the page listening for a pad');
    // A pad taken up while the page did not listen is seen at the next click.
    await page.evaluate(() => {
      latePad.plugged = true;
    });
    await sleep(300);
    check(!/Mando conectado/.test(await status()),
      'pad listening: a pad was seen while the page did not listen');
    await page.mouse.click(5, 5);
    check(await listening(), 'pad listening: a click did not set the page listening');
    await waitFor('pad listening: the pad taken up while nobody listened is seen at a click',
      2000, async () => (await status()) === 'Mando conectado: late pad');
    await sleep(kListening + 500);
    check(await listening(), 'pad listening: the page stopped listening with a pad plugged in');
    await page.evaluate(() => {
      latePad.plugged = false;
      const event = new Event('gamepaddisconnected');
      event.gamepad = latePad.pad;
      window.dispatchEvent(event);
    });
    await sleep(kListening - 1500);
    check(await listening(), 'pad listening: the page stopped listening at once when its ' +
      'pad was unplugged');
    await sleep(2000);
    check(!(await listening()), 'pad listening: the page still listens for a pad ' +
      `${kListening} ms after its last one was unplugged`);
    // Taken up in the middle of a keyboard game, with no click: seen at the next glance.
    await page.evaluate(() => {
      latePad.plugged = true;
    });
    await waitFor('pad listening: a pad taken up with no click is seen at a glance',
      kGlanceEvery + 2000, async () => (await status()) === 'Mando conectado: late pad');
    await page.close();
  }
  await browser.close();

  // ---- Hidden and shown again, with Chromium's background throttling on ----
  if (runs('keys')) {
    const throttled = await launch(['--autoplay-policy=no-user-gesture-required'], {
      ignoreDefaultArgs: ['--disable-background-timer-throttling',
        '--disable-renderer-backgrounding', '--disable-backgrounding-occluded-windows'],
    });
    // How long the first menu takes from its first glyph to its last line, as the screenshots
    // see it: once as it is, once hidden for a while in the middle.
    const kHidden = 3000;
    const menuTime = async (hide) => {
      const page = await watchedPage(throttled, hide ? 'hidden' : 'shown');
      await page.setViewport({ width: 1500, height: 1120, deviceScaleFactor: 1 });
      await page.goto(`${url}?trace`);
      await page.waitForFunction(() => Module.krv.firstGlyphAt() !== null, { timeout: 10000 });
      const glyphAt = await page.evaluate(() => Module.krv.firstGlyphAt());
      let hiddenState = null;
      let shownAt = null;
      if (hide) {
        await sleep(1500);
        const other = await throttled.newPage();
        await other.bringToFront();
        await sleep(kHidden);
        hiddenState = await page.evaluate(() => ({ visibility: document.visibilityState,
          audio: Module.krv.audioState() }));
        await page.bringToFront();
        shownAt = await page.evaluate(() => performance.now());
        await other.close();
      }
      const shot = await waitForScreen(page, hide ? 'the menu after hiding' : 'the menu',
        reference.menu, { within: 30000 });
      const seenAt = await page.evaluate(() => performance.now());
      const trace = await page.evaluate(async () => {
        const t = await Module.krv.audioTrace();
        return { ranges: t.ranges, segments: t.segments, deliveries: t.deliveries };
      });
      await page.close();
      return { shot, hiddenState, shownAt, took: seenAt - glyphAt, trace };
    };
    const plain = await menuTime(false);
    const hidden = await menuTime(true);
    check(hidden.hiddenState && hidden.hiddenState.visibility === 'hidden',
      `the page was not hidden behind another tab (${JSON.stringify(hidden.hiddenState)})`);
    check(hidden.hiddenState && hidden.hiddenState.audio === 'suspended',
      `hidden, the audio is ${hidden.hiddenState?.audio}, not suspended`);
    const late = hidden.took - plain.took;
    check(Math.abs(late - kHidden) < 600,
      `the menu hidden for ${kHidden} ms came ${late.toFixed(0)} ms later than shown ` +
        `(${hidden.took.toFixed(0)} against ${plain.took.toFixed(0)} ms): its time did not stand still`);
    // Every sounding sample reached the audio thread, and after showing no more came at once
    // than the time allows.
    const { ranges, segments } = hidden.trace;
    let next = null;
    let gaps = 0;
    for (const [start, n] of ranges) {
      if (next !== null && start !== next) gaps++;
      next = start + n;
    }
    const sounding = segments.filter((s) => !s.idle && s.frequency > 0).length;
    check(sounding > 0 && ranges.length > 0, 'hidden: the menu sounded nothing to check');
    const idleBreaks = segments.filter((s) => s.idle).length;
    check(gaps <= idleBreaks, `hidden: ${gaps} gaps in the samples sent, more than the ` +
      `${idleBreaks} quiet stretches of the menu`);
    // Half a second after showing carries half a second of sound at most, and the reserve.
    const soon = hidden.trace.deliveries.filter(([at]) => at >= hidden.shownAt &&
      at < hidden.shownAt + 500).reduce((sum, [, n]) => sum + n, 0);
    check(soon <= 24000 + 4096, `shown again, ${soon} samples went to the audio thread ` +
      'within half a second: a burst');
    const whileHidden = hidden.trace.deliveries.filter(([at]) => at > hidden.shownAt - kHidden &&
      at < hidden.shownAt - 100).length;
    check(whileHidden === 0, `hidden, ${whileHidden} deliveries of samples were made`);
  }

  // ---- When the page cannot run ----
  if (runs('keys')) {
    const broken = mkdtempSync(join(tmpdir(), 'krv-broken-'));
    profiles.push(broken);
    copyFileSync(join(pageDir, 'index.html'), join(broken, 'index.html'));
    copyFileSync(join(pageDir, 'krv.js'), join(broken, 'krv.js'));
    const brokenUrl = `${await serve(broken)}index.html`;
    const cases = [
      // This Chromium has no switch that takes WebAssembly away; the page sees a browser
      // without it as one where the global is missing before any script runs.
      { name: 'WebAssembly off', args: [], url, says: /no tiene WebAssembly/, noWasm: true },
      { name: 'krv.wasm missing', args: [], url: brokenUrl, says: /No se ha podido cargar krv\.wasm/ },
      { name: 'from file://', args: [], url: `file://${resolve(pageDir, 'index.html')}`,
        says: /como archivo \(file:\/\/\)/ },
      { name: 'JavaScript off', args: [], url, says: /Active JavaScript/, noScript: true },
    ];
    for (const c of cases) {
      const b = await launch(c.args);
      const page = await b.newPage();
      if (c.noScript) await page.setJavaScriptEnabled(false);
      if (c.noWasm) await page.evaluateOnNewDocument(() => { delete window.WebAssembly; });
      await page.goto(c.url);
      let text = '';
      await waitFor(`${c.name}: the page says why`, 5000, async () => {
        text = await page.evaluate(() => document.body.innerText);
        return c.says.test(text);
      });
      if (!c.noScript) {
        check(await page.evaluate(() => !document.getElementById('notice').hidden),
          `${c.name}: the message is not shown (${text.slice(0, 200)})`);
      }
      await b.close();
    }
  }

  // ---- A server that does not call krv.wasm application/wasm: the page starts all the same ----
  if (runs('keys')) {
    const b = await launch([]);
    const page = await b.newPage();
    const wasm = readFileSync(join(pageDir, 'krv.wasm'));
    await page.setRequestInterception(true);
    page.on('request', (request) => {
      if (new URL(request.url()).pathname.endsWith('/krv.wasm')) {
        request.respond({ status: 200, contentType: 'application/octet-stream', body: wasm });
      } else {
        request.continue();
      }
    });
    await page.goto(url);
    await waitFor('krv.wasm served as application/octet-stream: the first glyph', 10000,
      () => page.evaluate(() => Module.krv?.firstGlyphAt() != null));
    check(await page.evaluate(() => document.getElementById('notice').hidden),
      'krv.wasm served as application/octet-stream: the page says it cannot run');
    await b.close();
  }
} catch (e) {
  check(false, `the run failed: ${e.stack || e}`);
} finally {
  for (const b of browsers) await b.close().catch(() => {});
  for (const s of servers) s.kill();
  for (const p of profiles) rmSync(p, { recursive: true, force: true });
}

if (failures.length > 0) {
  console.error(`FAILED:\n  ${failures.join('\n  ')}`);
  process.exit(1);
}
console.log('the page in Chromium matches the simulated host');
