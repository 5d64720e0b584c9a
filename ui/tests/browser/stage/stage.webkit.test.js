// The stage page in WebKitGTK, the engine the program shows it in: every scene in each
// theme at both stage sizes must pass the look check. Screenshots go to
// test-output/screenshots/stage-webkit/.
import { mkdir } from 'node:fs/promises';
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { fileURLToPath } from 'node:url';
import { launchWebKit, webkitMissing } from '../webkit.js';
import { startServer } from '../server.js';
import { installStageShell } from './shell.js';
import { lookAtEveryScene } from './look-scenes.js';
import * as fx from './fixtures.js';

const here = (path) => fileURLToPath(new URL(path, import.meta.url));
const screenshots = here('../../../test-output/screenshots/stage-webkit');
const missing = webkitMissing();

let webkit;
let server;
const shell = { view: fx.view(), replies: { lyrics: { ok: fx.lyrics }, photo: { ok: fx.photo } } };

before(async () => {
  if (missing) return;
  await mkdir(screenshots, { recursive: true });
  server = await startServer([['/', here('../../../dist')]], {
    shell: () => `(${installStageShell.toString()})(${JSON.stringify(shell)});`,
  });
  webkit = await launchWebKit();
});

after(async () => {
  await webkit?.close();
  await server?.close();
});

// Real time here: a snapshot is given a few frames, and photos their decoding.
function settle() {
  return new Promise((resolve) => {
    setTimeout(() => requestAnimationFrame(() => requestAnimationFrame(resolve)), 120);
  });
}

describe('the stage in WebKitGTK', { skip: missing ?? false }, () => {
  for (const size of [{ width: 960, height: 540 }, { width: 1920, height: 1080 }]) {
    it(`shows every scene whole and readable in each theme at ${size.width}×${size.height}`, async () => {
      const page = await webkit.newPage(size);
      try {
        await page.goto(`${server.origin}/stage.html`);
        await page.evaluate(() => document.fonts.ready.then(() => document.querySelector('main.stage') !== null));
        const problems = await lookAtEveryScene({
          page,
          size,
          folder: screenshots,
          push: (view) => page.evaluate((value) => window.lvxBridge.deliver('view', value), view),
          settle: () => page.evaluate(settle),
          react: (kind) => page.evaluate((value) => window.lvxBridge.deliver('reaction', value), kind),
        });
        const { violations, posted } = await page.evaluate(() => ({
          violations: window.fakeShell.violations,
          posted: [...new Set(window.fakeShell.posted.map((m) => m.command))],
        }));
        assert.deepEqual(violations, []);
        assert.deepEqual(posted.filter((c) => !['view', 'lyrics', 'photo', 'toggle_full_screen'].includes(c)), []);
        assert.equal(problems.length, 0, `what a guest would not see in WebKitGTK:\n${problems.join('\n')}`);
      } finally {
        await page.close();
      }
    });
  }
});
