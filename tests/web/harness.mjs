// What the page's tests share: a free port on loopback, the Chromium to drive, a sleep.
import { execFileSync } from 'node:child_process';
import { createServer } from 'node:net';

export async function freePort() {
  return new Promise((resolve) => {
    const s = createServer();
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

// Chromium on PATH, or the one KRV_CHROMIUM names.
export function findChromium() {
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

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
