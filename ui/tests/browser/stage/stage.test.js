// Behaviour of the stage page in Debian's Chromium against the fake core, on Playwright's
// fake clock. Screenshots of every scene go to test-output/screenshots/stage/.
import { mkdir } from 'node:fs/promises';
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { fileURLToPath } from 'node:url';
import { launchChromium } from '../chromium.js';
import { startServer } from '../server.js';
import { installStageShell } from './shell.js';
import { lookAtEveryScene } from './look-scenes.js';
import * as fx from './fixtures.js';

const here = (path) => fileURLToPath(new URL(path, import.meta.url));
const screenshots = here('../../../test-output/screenshots/stage');


let browser;
let server;

before(async () => {
  await mkdir(screenshots, { recursive: true });
  server = await startServer([['/', here('../../../dist')]]);
  browser = await launchChromium();
});

after(async () => {
  await browser?.close();
  await server?.close();
});

const ALLOWED = new Set(['view', 'lyrics', 'photo', 'toggle_full_screen']);

async function open(view, { size = { width: 960, height: 540 }, still = false, replies = {} } = {}) {
  const context = await browser.newContext({ viewport: size, reducedMotion: still ? 'reduce' : 'no-preference' });
  const page = await context.newPage();
  const problems = [];
  page.on('console', (message) => {
    if (message.type() === 'error') problems.push(`console: ${message.text()}`);
  });
  page.on('pageerror', (error) => problems.push(`page error: ${error.message}`));
  await page.clock.install({ time: new Date('2026-12-21T20:00:00Z') });
  await page.addInitScript(installStageShell, { view, replies: { lyrics: { ok: fx.lyrics }, ...replies } });
  page.setDefaultTimeout(60000);
  await page.goto(`${server.origin}/stage.html`);
  await page.waitForSelector('main.stage');
  await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 500);
  await page.clock.runFor(100);
  return {
    page,
    tick: (ms = 50) => page.clock.runFor(ms),
    push: async (next) => {
      await page.evaluate((value) => window.lvxBridge.deliver('view', value), next);
      await page.clock.runFor(50);
    },
    react: (kind) => page.evaluate((value) => window.lvxBridge.deliver('reaction', value), kind),
    scene: () => page.evaluate(() => document.querySelector('main.stage > :first-child').classList[0]),
    posted: (command) => page.evaluate((name) => window.fakeShell.posted.filter((m) => !name || m.command === name), command),
    close: async () => {
      const commands = (await page.evaluate(() => window.fakeShell.posted)).map((m) => m.command);
      assert.deepEqual(commands.filter((c) => !ALLOWED.has(c)), []);
      assert.deepEqual(problems, []);
      assert.deepEqual(await page.evaluate(() => window.fakeShell.violations), []);
      await context.close();
    },
  };
}

describe('the scene', () => {
  it('follows each snapshot pushed', async () => {
    const t = await open(fx.view());
    for (const [name, scene] of [
      ['applause', 'applause'],
      ['verdict', 'verdict'],
      ['nextup', 'nextup'],
      ['wheel', 'lucky'],
      ['recap', 'recap'],
      ['welcome', 'welcome'],
      ['title', 'words'],
    ]) {
      await t.push(fx.scenes[name]());
      assert.equal(await t.scene(), scene, name);
    }
    await t.close();
  });

  it('shows names and titles from outside as text, never as markup', async () => {
    const name = '<img src=x onerror="window.injected=1"><b>Mira</b>';
    const next = { entry: { ...fx.entry, singer: name, title: '<i>T</i>' }, startsInMs: null, photo: null };
    const t = await open(fx.view('club', { party: { next } }));
    await t.page.waitForSelector('.nextup h1');
    const shown = await t.page.evaluate(() => ({
      name: document.querySelector('.nextup h1').textContent,
      elements: document.querySelector('.nextup .who').querySelectorAll('img, b, i').length,
      injected: window.injected === 1,
    }));
    assert.deepEqual(shown, { name, elements: 0, injected: false });
    await t.close();
  });
});

describe('the lyrics', () => {
  it('turns words sung on the song clock and counts in after a long pause', async () => {
    // The clock runs from each snapshot's arrival, so the snapshot is pushed fresh.
    const t = await open(fx.view());
    await t.push(fx.scenes.words());
    await t.page.waitForSelector('.now span');
    const marks = () => t.page.evaluate(() => [...document.querySelectorAll('.now span')].map((s) => s.className));
    assert.deepEqual(await marks(), ['sung', 'sung', 'sung', '', '']);
    await t.tick(400);
    assert.deepEqual(await marks(), ['sung', 'sung', 'sung', 'sung', '']);
    // 17.5 s: 2.5 s before the next line, two dots of three are lit.
    await t.push({ ...fx.scenes.words(), song: fx.song({ heardMs: 17500 }) });
    await t.tick(50);
    const dots = await t.page.evaluate(() => [...document.querySelectorAll('.dots i')].map((i) => i.className));
    assert.deepEqual(dots, ['lit', 'lit', 'lit']);
    await t.tick(700);
    const later = await t.page.evaluate(() => [...document.querySelectorAll('.dots i')].map((i) => i.className));
    assert.deepEqual(later, ['lit', 'lit', '']);
    await t.close();
  });

  it('hides the gap\u2019s words behind their marks with the badge', async () => {
    const gap = { version: 3, fromMs: 4000, hushMs: 4800, untilMs: 7000 };
    const t = await open(fx.view());
    await t.push({ ...fx.scenes.words(), song: fx.song({ heardMs: 4100, gap }) });
    await t.page.waitForSelector('.finish');
    const marks = await t.page.evaluate(() => [...document.querySelectorAll('.now span')].map((s) => [s.className, s.textContent]));
    assert.deepEqual(marks, [['sung', 'Out '], ['', 'along '], ['gone', 'the'], ['gone', 'river'], ['gone', 'road']]);
    await t.close();
  });

  it('shows the duel with the singer\u2019s side on', async () => {
    const t = await open(fx.scenes.duel());
    await t.page.waitForSelector('.duel');
    const names = await t.page.evaluate(() => [...document.querySelectorAll('.duel span')].map((s) => [s.textContent, s.className]));
    assert.deepEqual(names, [['Mira', 'on'], ['Joss', '']]);
    await t.close();
  });
});

describe('the battle during a pause', () => {
  it('names the singer whose turn comes next and already lights their side', async () => {
    const t = await open(fx.view());
    // 12 s: the pause before the third line, which opens the rival's block.
    await t.push({ ...fx.scenes.duel(), song: fx.song({ heardMs: 12000 }) });
    await t.page.waitForSelector('.words.low');
    const shown = await t.page.evaluate(() => ({
      on: document.querySelector('.duel .on').textContent,
      name: document.querySelector('.words .side:last-child b.rival')?.textContent,
      line: document.querySelector('.words .side:last-child').textContent,
    }));
    assert.deepEqual(shown, { on: 'Joss', name: 'Joss', line: 'JossDrive until the morning comes' });
    await t.close();
  });
});

describe('the pause', () => {
  it('lays the art under low lines while the song plays, and takes it away when paused', async () => {
    const t = await open(fx.view());
    await t.push(fx.scenes.pause());
    await t.page.waitForSelector('canvas.show');
    await t.push({ ...fx.scenes.pause(), song: fx.song({ heardMs: 9100, playing: false }) });
    await t.tick(50);
    assert.equal(await t.page.locator('canvas.show').count(), 0);
    assert.equal(await t.page.locator('.words.low').count(), 1);
    await t.close();
  });
});

describe('the welcome', () => {
  it('changes its face every minute and never shows the same one twice running', async () => {
    const t = await open(fx.scenes.welcome());
    const face = () => t.page.evaluate(() => document.querySelector('.welcome').className);
    const seen = [await face()];
    await t.tick(60000);
    seen.push(await face());
    // The doors close and open again: a new welcome, still not the face just shown.
    await t.push(fx.view());
    await t.push(fx.scenes.welcome());
    seen.push(await face());
    for (let i = 1; i < seen.length; i += 1) assert.notEqual(seen[i], seen[i - 1], seen.join(' / '));
    assert.equal(await t.page.getAttribute('.welcome .qr', 'aria-label'), 'Code to scan with a phone');
    await t.close();
  });
});

describe('the next singer’s photo', () => {
  const next = (photo) => fx.view('club', { doors: fx.doors, party: { next: { entry: fx.entry, startsInMs: null, photo } } });
  const pixel = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8/5+hHgAHggJ/PchI7wAAAABJRU5ErkJggg==';

  it('shows a data image in the stone and turns the scene light', async () => {
    const t = await open(next(5), { replies: { photo: { ok: pixel } } });
    await t.page.waitForSelector('.nextup.light image');
    assert.equal(await t.page.getAttribute('.nextup image', 'href'), pixel);
    await t.close();
  });

  it('keeps the kind’s art for a photo that is not a data image', async () => {
    const t = await open(next(5), { replies: { photo: { ok: 'javascript:alert(1)' } } });
    await t.tick(200);
    assert.equal(await t.page.locator('.nextup.light, .nextup image').count(), 0);
    await t.close();
  });
});

describe('the party', () => {
  it('flies at most 24 reactions of a burst of 30, each for 4.2 s', async () => {
    const t = await open(fx.scenes.welcome());
    for (let i = 0; i < 30; i += 1) await t.react(['clap', 'fire', 'heart', 'mic'][i % 4]);
    await t.tick(50);
    assert.equal(await t.page.locator('.cheers span').count(), 24);
    await t.tick(4200);
    assert.equal(await t.page.locator('.cheers span').count(), 0);
    await t.react('heart');
    await t.tick(50);
    assert.equal(await t.page.textContent('.cheers'), '❤️');
    await t.close();
  });

  it('shows no reactions while no party is open', async () => {
    const t = await open(fx.view());
    await t.react('clap');
    await t.tick(50);
    assert.equal(await t.page.locator('.cheers').count(), 0);
    await t.close();
  });

  it('starts the applause afresh when the rival’s round begins', async () => {
    const round = (singer) => fx.view('club', { party: { applause: { entry: fx.battle, singer, first: null, score: 60, leftMs: 8000 } } });
    const t = await open(round('Mira'));
    await t.page.waitForSelector('.applause');
    await t.page.evaluate(() => (document.querySelector('.applause').dataset.seen = 'yes'));
    await t.push({ ...round('Mira'), party: { ...round('Mira').party, applause: { ...round('Mira').party.applause, score: 70 } } });
    assert.equal(await t.page.getAttribute('.applause', 'data-seen'), 'yes');
    await t.push(round('Joss'));
    assert.equal(await t.page.getAttribute('.applause', 'data-seen'), null);
    assert.equal(await t.page.textContent('.applause .boxes span'), 'Joss');
    await t.close();
  });

  it('throws confetti for 85 or more, never in a battle\u2019s applause', async () => {
    const t = await open(fx.view());
    for (const [score, rival, thrown] of [[85, false, true], [84, false, false], [100, true, false]]) {
      const entry = rival ? fx.battle : fx.entry;
      await t.push(fx.view('club', { party: { applause: { entry, singer: 'Mira', first: null, score, leftMs: 1 } } }));
      assert.equal(await t.page.locator('.confetti').count(), thrown ? 1 : 0, `${score} ${rival}`);
    }
    await t.close();
  });

  it('lands the wheel on the winner and then names it', async () => {
    const wheel = { id: 4, slices: ['Mira', 'Joss', 'Ola'], winner: 1, spunMs: 0 };
    const t = await open(fx.view('club', { wheel }));
    await t.page.waitForSelector('.lucky');
    const fills = await t.page.evaluate(() => [...document.querySelectorAll('.round path')].map((p) => p.getAttribute('fill')));
    assert.deepEqual(fills, ['var(--yellow)', 'var(--stone-slate)', 'var(--stone-sage)']);
    assert.equal(await t.page.textContent('.lucky h1'), 'Round and round');
    // Six turns, back by the winner's slice, and a jitter fixed by the id: -4.8 degrees.
    const spin = await t.page.evaluate(() => {
      const style = document.querySelector('.round').style;
      return [Number(style.getPropertyValue('--end')), style.animationDelay];
    });
    assert.deepEqual(spin, [2035.2, '0ms']);
    await t.push(fx.view('club', { wheel: { ...wheel, spunMs: 2000 } }));
    assert.equal(await t.page.evaluate(() => document.querySelector('.round').style.animationDelay), '0ms');
    await t.tick(6100);
    assert.equal(await t.page.textContent('.lucky h1'), 'Joss');
    await t.close();
  });

  it('shows the pointer on a move and hides it 2.5 s after the last one', async () => {
    const t = await open(fx.view());
    const shown = () => t.page.evaluate(() => document.querySelector('main.stage').classList.contains('pointer'));
    assert.equal(await shown(), false);
    await t.page.mouse.move(100, 100);
    await t.tick(2000);
    await t.page.mouse.move(120, 100);
    await t.tick(2000);
    assert.equal(await shown(), true);
    await t.tick(600);
    assert.equal(await shown(), false);
    await t.close();
  });

  it('pages a recap’s seven photos three at a time every 6 s', async () => {
    const recap = { ...fx.scenes.recap().recap, photos: [10, 11, 12, 13, 14, 15, 16] };
    const pixel = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8/5+hHgAHggJ/PchI7wAAAABJRU5ErkJggg==';
    const t = await open(fx.view('club', { recap }), { replies: { photo: { ok: pixel } } });
    await t.page.waitForSelector('.recap.pictured .thrown img');
    const asked = async () => (await t.posted('photo')).map((m) => m.args.id);
    assert.equal(await t.page.locator('.thrown').count(), 3);
    assert.deepEqual(await asked(), [10, 11, 12]);
    await t.tick(12000);
    assert.deepEqual((await asked()).slice(3), [13, 14, 15, 16]);
    await t.close();
  });

  it('toggles full screen by F or f and by double-click, not by other keys', async () => {
    const t = await open(fx.view());
    await t.page.keyboard.press('f');
    await t.page.keyboard.press('Shift+F');
    await t.page.keyboard.press('g');
    await t.page.dblclick('main.stage');
    await t.tick(20);
    assert.equal((await t.posted('toggle_full_screen')).length, 3);
    await t.close();
  });
});

describe('the layout', () => {
  // Each case measures one rule in the page and hands back what breaks it.
  const cases = [
    ['the next-up name sits just above its song boxes', fx.looks.nextup, () => {
      const name = document.querySelector('.nextup h1').getBoundingClientRect();
      const boxes = document.querySelector('.nextup .boxes').getBoundingClientRect();
      const gap = boxes.top - name.bottom;
      return gap >= 0 && gap <= 0.05 * innerHeight ? [] : [`gap ${Math.round(gap)}px`];
    }],
    ['the verdict names its winner at min(20vh, 9vw)', fx.looks.verdict, () => {
      const size = parseFloat(getComputedStyle(document.querySelector('.verdict h1')).fontSize);
      const want = Math.min(0.2 * innerHeight, 0.09 * innerWidth);
      return Math.abs(size - want) < 1 ? [] : [`${size}px, not ${want}px`];
    }],
    ['the NEXT UP ring keeps every character, the last space too', fx.looks.nextup, () => {
      const text = document.querySelector('.nextup .spin text');
      return text.getNumberOfChars() === text.textContent.length ? [] : [`${text.getNumberOfChars()} of ${text.textContent.length}`];
    }],
    ['the recap lists its rows in columns', fx.looks.recapPhotos, () => {
      const rows = [...document.querySelectorAll('.recap li')];
      const column = (n) => new Set(rows.map((li) => Math.round(li.children[n].getBoundingClientRect().left)));
      return [0, 1, 2].filter((n) => column(n).size !== 1).map((n) => `column ${n} starts at ${[...column(n)]}`);
    }],
    ['the recap throws its photos at the top left, right and bottom left of a full table', fx.looks.recapPhotos, () => {
      const table = document.querySelector('.recap .table').getBoundingClientRect();
      const [a, b, c] = [...document.querySelectorAll('.thrown')].map((f) => f.getBoundingClientRect());
      const faults = [];
      if (table.height < 0.6 * innerHeight) faults.push(`table ${Math.round(table.height)}px tall`);
      if (!(a.top < table.top + 0.15 * table.height && a.left < table.left + 0.15 * table.width)) faults.push('first not at the top left');
      if (!(b.right > table.right - 0.15 * table.width && b.top > a.top + 0.15 * table.height)) faults.push('second not lower at the right');
      if (!(c.bottom > table.bottom - 0.15 * table.height && c.left < table.left + 0.2 * table.width)) faults.push('third not at the bottom left');
      return faults;
    }],
  ];
  for (const size of [{ width: 960, height: 540 }, { width: 1920, height: 1080 }]) {
    it(`keeps the scenes' rules at ${size.width}×${size.height}`, async () => {
      const t = await open(fx.view(), { size, still: true, replies: { photo: { ok: fx.photo } } });
      const faults = [];
      for (const [rule, snapshot, measure] of cases) {
        await t.push(snapshot());
        await t.tick(200);
        await t.page.waitForFunction(() => document.querySelectorAll('.thrown:empty').length === 0);
        for (const fault of await t.page.evaluate(measure)) faults.push(`${rule}: ${fault}`);
      }
      // The welcome's heading is a heading in every face: the display face, not the body's.
      const faces = new Map();
      for (let round = 0; round < 30 && faces.size < 3; round += 1) {
        await t.push(fx.view());
        await t.push(fx.scenes.welcome());
        await t.tick(100);
        const [face, font, ring] = await t.page.evaluate(() => {
          const text = document.querySelector('.welcome .ring text');
          return [
            document.querySelector('.welcome').className,
            getComputedStyle(document.querySelector('.welcome h1')).fontFamily,
            text ? [text.getNumberOfChars(), text.textContent.length] : null,
          ];
        });
        faces.set(face, font);
        if (ring && ring[0] !== ring[1]) faults.push(`the welcome ring drops characters: ${ring[0]} of ${ring[1]}`);
      }
      for (const [face, font] of faces) if (!/^"?Oswald/.test(font)) faults.push(`${face} heading in ${font}`);
      assert.equal(faces.size, 3);
      assert.deepEqual([...new Set(faults)], []);
      await t.close();
    });
  }
});

describe('screenshots', () => {
  for (const size of [{ width: 960, height: 540 }, { width: 1920, height: 1080 }]) {
    it(`shows every scene whole and readable in each theme at ${size.width}×${size.height}`, async () => {
      const t = await open(fx.view(), { size, still: true, replies: { photo: { ok: fx.photo } } });
      const problems = await lookAtEveryScene({
        page: t.page,
        size,
        folder: screenshots,
        push: t.push,
        settle: () => t.tick(200),
        react: t.react,
      });
      assert.equal(problems.length, 0, `what a guest would not see:\n${problems.join('\n')}`);
      await t.close();
    });
  }
});
