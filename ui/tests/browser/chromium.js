// Starts Debian's Chromium (found on PATH, or at CHROMIUM_PATH) for the browser tests.
import { execFileSync } from 'node:child_process';
import { chromium } from 'playwright-core';

function findChromium() {
  if (process.env.CHROMIUM_PATH) return process.env.CHROMIUM_PATH;
  for (const name of ['chromium', 'chromium-browser']) {
    try {
      return execFileSync('which', [name], { encoding: 'utf8' }).trim();
    } catch {
      // try the next name
    }
  }
  throw new Error('no chromium on PATH (set CHROMIUM_PATH)');
}

// Without the background-networking flags Chromium keeps trying hosts this machine cannot reach.
export function launchChromium() {
  return chromium.launch({
    executablePath: findChromium(),
    // A busy machine can take long to start a browser.
    timeout: 0,
    args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
}
