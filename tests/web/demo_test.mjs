// The page's demos in headless Chromium: a run on the page, fetched as the page's download
// would fetch it, replays to its end in the program's --check; and that demo handed back to
// the page is taken to play there, and garbage is refused with the reader's reason.
//
//   node demo_test.mjs KRV PAGE_DIR
// Chromium is found on PATH, or named by KRV_CHROMIUM.
import { spawn, spawnSync } from 'node:child_process';
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import puppeteer from 'puppeteer-core';
import { findChromium, freePort, sleep } from './harness.mjs';

const [krv, pageDir] = process.argv.slice(2);
const failures = [];
function check(ok, message) {
  if (!ok) failures.push(message);
  return ok;
}

const snapshot = (page) => page.evaluate(() => {
  const size = Module._krv_demo_snapshot();
  const at = Module._krv_demo_bytes();
  return Array.from(HEAPU8.subarray(at, at + size));
});

const port = await freePort();
const server = spawn('python3', ['-m', 'http.server', '--bind', '127.0.0.1', String(port),
  '--directory', pageDir], { stdio: 'ignore' });
const work = mkdtempSync(join(tmpdir(), 'krv-page-demo-'));
let browser = null;
try {
  const url = `http://127.0.0.1:${port}/index.html`;
  for (let i = 0; ; i++) {
    try {
      if ((await fetch(url)).ok) break;
    } catch {
      if (i > 100) throw new Error('the page server did not answer');
    }
    await sleep(50);
  }
  const args = ['--headless', '--disable-gpu', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync', '--autoplay-policy=no-user-gesture-required'];
  if (process.getuid?.() === 0) args.push('--no-sandbox');
  browser = await puppeteer.launch({ executablePath: findChromium(), headless: true,
    userDataDir: join(work, 'profile'), args, pipe: true });
  const page = await browser.newPage();
  const problems = [];
  page.on('pageerror', (e) => problems.push(`page error: ${e.message}`));
  await page.goto(url);
  // The menu draws for about ten seconds; "i" typed meanwhile waits, then the instructions,
  // and any key brings the menu back.
  await sleep(2000);
  await page.keyboard.press('i');
  await sleep(11000);
  await page.keyboard.press('x');
  await sleep(3000);
  const played = await snapshot(page);
  check(played.length > 40, `the page's demo holds ${played.length} bytes`);
  const file = join(work, 'page.krv');
  writeFileSync(file, Buffer.from(played));
  const checked = spawnSync(krv, ['--replay', file, '--check'], { encoding: 'utf8' });
  check(checked.status === 0, `--check of the page's demo: status ${checked.status}: ${checked.stderr}`);
  check(/^.*: same as recorded: no game played; \d+ frames in /.test(checked.stdout),
    `--check of the page's demo says: ${checked.stdout}`);

  // The page takes its own demo back to play, and refuses bytes that are none.
  const accepted = await page.evaluate((bytes) => {
    const at = Module._malloc(bytes.length);
    HEAPU8.set(bytes, at);
    const ok = Module._krv_demo_replay(at, bytes.length);
    Module._free(at);
    return ok;
  }, played);
  check(accepted === 1, 'the page refused its own demo');
  const refused = await page.evaluate(() => {
    const at = Module._malloc(4);
    HEAPU8.set([1, 2, 3, 4], at);
    const ok = Module._krv_demo_replay(at, 4);
    Module._free(at);
    const why = Module._krv_demo_error();
    let end = why;
    while (HEAPU8[end] !== 0) end++;
    return { ok, why: new TextDecoder().decode(HEAPU8.subarray(why, end)) };
  });
  check(refused.ok === 0 && refused.why === 'it is not a krv demo',
    `four bytes of garbage: ${JSON.stringify(refused)}`);

  // The bar's buttons: "Guardar demo" downloads the run, which --check replays; "Ver demo"
  // plays a picked file, or says why it cannot; ?demo= plays one from this site only.
  const downloads = join(work, 'downloads');
  const cdp = await page.target().createCDPSession();
  await cdp.send('Browser.setDownloadBehavior', { behavior: 'allow', downloadPath: downloads });
  await page.click('#demo-save');
  let saved = [];
  for (let i = 0; i < 100 && saved.length === 0; i++) {
    await sleep(50);
    saved = existsSync(downloads) ? readdirSync(downloads).filter((n) => n.endsWith('.krv')) : [];
  }
  if (check(saved.length === 1, `"Guardar demo" saved ${JSON.stringify(saved)}`)) {
    check(/^krv-\d{4}-\d\d-\d\d-\d\d-\d\d-\d\d\.krv$/.test(saved[0]), `the demo is named ${saved[0]}`);
    const downloaded = join(downloads, saved[0]);
    const again = spawnSync(krv, ['--replay', downloaded, '--check'], { encoding: 'utf8' });
    check(again.status === 0, `--check of the downloaded demo: status ${again.status}: ${again.stderr}`);
    const status = () => page.$eval('#status', (e) => e.textContent);
    const picked = await page.$('#demo-file');
    await picked.uploadFile(downloaded);
    await sleep(300);
    check((await status()) === 'Demo en curso: una tecla la termina.',
      `a picked demo: the bar says "${await status()}"`);
    const garbage = join(work, 'garbage.krv');
    writeFileSync(garbage, Buffer.from([1, 2, 3, 4]));
    await picked.uploadFile(garbage);
    await sleep(300);
    check((await status()) === 'La demo no se puede ver: it is not a krv demo',
      `a picked file of garbage: the bar says "${await status()}"`);

    const served = join(pageDir, 'krv-test-demo.krv');
    writeFileSync(served, readFileSync(downloaded));
    try {
      const other = await browser.newPage();
      other.on('pageerror', (e) => problems.push(`page error: ${e.message}`));
      await other.goto(`${url}?demo=krv-test-demo.krv`);
      let said = '';
      for (let i = 0; i < 60 && said !== 'Demo en curso: una tecla la termina.'; i++) {
        await sleep(100);
        said = await other.$eval('#status', (e) => e.textContent);
      }
      check(said === 'Demo en curso: una tecla la termina.', `?demo= on this site: "${said}"`);
      await other.goto(`${url}?demo=http://example.invalid/x.krv`);
      for (let i = 0; i < 60 && !said.includes('mismo sitio'); i++) {
        await sleep(100);
        said = await other.$eval('#status', (e) => e.textContent);
      }
      check(said === 'La demo tiene que estar en este mismo sitio.', `?demo= elsewhere: "${said}"`);
      await other.close();
    } finally {
      rmSync(served, { force: true });
    }
  }
  check(problems.length === 0, problems.join('\n'));
} finally {
  if (browser) await browser.close();
  server.kill();
  rmSync(work, { recursive: true, force: true });
}
if (failures.length) {
  console.error(failures.join('\n'));
  process.exit(1);
}
console.log('page demos: ok');
