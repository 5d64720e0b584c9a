// The control page as the host sees it: the look check on every card and dialog the
// screenshots cover, at the minimum, the narrow and the wide width. What the page draws on
// purpose although the check counts it (the update banner above the cards) is listed with why.
import { mkdir } from 'node:fs/promises';
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { fileURLToPath } from 'node:url';
import { launchChromium } from '../chromium.js';
import { launchWebKit, webkitMissing } from '../webkit.js';
import { startServer } from '../server.js';
import { assertLooks } from '../look.js';
import { installControlShell } from './shell.js';
import * as fx from './fixtures.js';

const here = (path) => fileURLToPath(new URL(path, import.meta.url));
const folder = here('../../../test-output/screenshots/control-webkit');

let browser;
let server;
let shell = null;
before(async () => {
  server = await startServer([['/', here('../../../dist')]], {
    shell: () => `(${installControlShell.toString()})(${JSON.stringify(shell)});`,
  });
  browser = await launchChromium();
});
after(async () => {
  await browser?.close();
  await server?.close();
});
const sizes = [{ width: 520, height: 900 }, { width: 760, height: 1000 }, { width: 1160, height: 1000 }];

// The known faults in short: how often each was seen, with one example.
function summary(excused) {
  const byWhy = new Map();
  for (const line of excused) {
    const why = /\(known: (.*)\)$/.exec(line)?.[1] ?? line;
    const entry = byWhy.get(why) ?? { count: 0, example: line.replace(/ \(known: .*\)$/, '') };
    entry.count += 1;
    byWhy.set(why, entry);
  }
  return [...byWhy].map(([why, { count, example }]) => `${why}: ${count}× (e.g. ${example})`).join('\n  ');
}

// Checks one scene, collecting what fails and what is excused. A dialog or a popup is
// looked at alone: the page behind it is meant to be hidden.
async function lookAt(page, label, [, , button, , layer], found) {
  const root = layer ?? (button ? 'dialog[open]' : 'body');
  try {
    const seen = await assertLooks(page, label, { ...options, root });
    found.excused.push(...seen.excused.map((p) => `${label}: ${p}`));
  } catch (error) {
    found.problems.push(error.message);
  }
}

const replies = {
  lyrics: { ok: fx.lyrics },
  photo: { ok: fx.photo },
  devices: { ok: { outputs: ['Speakers', 'HDMI TV'], microphones: ['Headset', 'USB microphone'] } },
  past_parties: {
    ok: [{ opened: 1766000000, recap: { name: 'Last Friday', songs: 14, singers: 6, loudest: [], busiest: null }, photos: 8 }],
  },
  playlists: { ok: [{ id: 'p1', name: 'Party classics', songs: 45 }] },
  search: { ok: [fx.hit('Africa', { artist: 'Toto' }), fx.hit('Zombie', { lyrics: 'plain' })] },
  spotify_has_client_id: { ok: false },
};

const scenes = [
  ['idle', fx.idle, null],
  ['playing', fx.playing, null],
  ['called', fx.called, null],
  ['party', fx.party, null],
  ['update', fx.updateFound, null],
  ['party dialog', fx.idle, 'Party'],
  ['open party dialog', fx.party, 'Party'],
  ['games dialog', fx.called, 'Games'],
  ['settings dialog', { ...fx.idle, update: { state: 'found', version: '0.5.0', notes: '' } }, 'Settings'],
  ['playlists dialog', { ...fx.idle, spotify: { signedIn: true, signingIn: false } }, 'Playlists'],
  ['guide', { ...fx.idle, settings: { ...fx.settings, guided: false } }, null, null, 'dialog[open]'],
  ['search', fx.idle, null, 'search', '.hits'],
  ['mute question', fx.idle, null, 'mute', '.mute.asking'],
];

// In the page: what a host does to bring a popup or a question up.
function act(what) {
  if (what === 'search') {
    const box = document.querySelector('input[type="search"]');
    box.focus();
    box.value = 'africa';
    box.dispatchEvent(new Event('input', { bubbles: true }));
  }
  if (what === 'mute') window.dispatchEvent(new KeyboardEvent('keydown', { key: 'm', bubbles: true }));
}

// What the page shows on purpose although the check counts it.
const known = [
  { match: /under aside\.update/, why: 'the update banner lies over the cards it shares the corner with' },
];

const options = {
  root: 'body',
  skip: ['.unseen'],
  pageScrolls: true,
  oneLine: ['.value', '.tag', '.tabs button', '.label'],
  areas: [
    ['.hits', 'search results'],
    ['header', 'header'],
    ['dialog .row, dialog .choice', 'dialog row'],
    ['.value', 'value'],
    ['.master', 'master block'],
  ],
  known,
};

describe('the control page as the host sees it', () => {
  for (const size of sizes) {
    it(`shows every card and dialog whole and readable at ${size.width} px`, async () => {
      const found = { problems: [], excused: [] };
      for (const scene of scenes) {
        const [name, view, button, doing] = scene;
        const context = await browser.newContext({ viewport: size, reducedMotion: 'reduce' });
        const page = await context.newPage();
        await page.clock.install({ time: new Date('2026-12-21T20:00:00Z') });
        await page.addInitScript(installControlShell, { view, replies });
        await page.goto(`${server.origin}/`);
        await page.waitForSelector('.desk');
        await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 1000);
        await page.clock.runFor(500);
        if (button) await page.getByRole('button', { name: button, exact: true }).click();
        if (doing) await page.evaluate(act, doing);
        await page.clock.runFor(700);
        await lookAt(page, `${name} at ${size.width}`, scene, found);
        await context.close();
      }
      if (found.excused.length > 0) console.log(`known control-page faults:\n  ${summary(found.excused)}`);
      assert.equal(found.problems.length, 0, found.problems.join('\n'));
    });
  }
});

describe('the control page in WebKitGTK', { skip: webkitMissing() ?? false }, () => {
  let webkit;
  before(async () => {
    await mkdir(folder, { recursive: true });
    webkit = await launchWebKit();
  });
  after(() => webkit?.close());

  for (const size of sizes) {
    it(`shows every card and dialog whole and readable at ${size.width} px`, async () => {
      const found = { problems: [], excused: [] };
      const page = await webkit.newPage(size);
      try {
        for (const scene of scenes) {
          const [name, view, button, doing] = scene;
          shell = { view, replies };
          await page.goto(`${server.origin}/`);
          await page.evaluate(async (wanted) => {
            const until = (test) =>
              new Promise((resolve, reject) => {
                const start = performance.now();
                const poll = () => {
                  if (test()) resolve();
                  else if (performance.now() - start > 20000) reject(new Error('the page did not come up'));
                  else setTimeout(poll, 30);
                };
                poll();
              });
            await until(() => document.querySelector('.desk'));
            await document.fonts.ready;
            if (wanted) {
              [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === wanted).click();
              await until(() => document.querySelector('dialog[open]'));
            }
            // Entrances end; transitions are left to finish.
            await new Promise((resolve) => setTimeout(resolve, 400));
            for (const animation of document.getAnimations()) animation.finish?.();
          }, button);
          if (doing) {
            await page.evaluate(act, doing);
            await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 700)));
          }
          await page.screenshot({ path: `${folder}/${name.replace(/\s+/g, '-')}-${size.width}.png` });
          await lookAt(page, `${name} at ${size.width} in WebKitGTK`, scene, found);
        }
      } finally {
        await page.close();
      }
      if (found.excused.length > 0) console.log(`known control-page faults in WebKitGTK:\n  ${summary(found.excused)}`);
      assert.equal(found.problems.length, 0, found.problems.join('\n'));
    });
  }
});
