// The control page as the host sees it, at the window's smallest width, a narrow one and
// the width it opens at: what shows, whole and uncovered, and what keys and the wheel do
// while a dialog is up.
import { mkdir } from 'node:fs/promises';
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { fileURLToPath } from 'node:url';
import { launchChromium } from '../chromium.js';
import { startServer } from '../server.js';
import { openDesk } from './desk.js';
import { assertApart, assertSeen, sight } from './sight.js';
import * as fx from './fixtures.js';

const here = (path) => fileURLToPath(new URL(path, import.meta.url));
const screenshots = here('../../../test-output/screenshots/control');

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

const open = (view, options) => openDesk(browser, server.origin, view, options);

// The smallest window, a narrow one, and the size the window opens at.
const widths = [
  ['smallest', { width: 520, height: 700 }],
  ['narrow', { width: 760, height: 900 }],
  ['wide', { width: 1160, height: 1066 }],
];

const signedIn = { ...fx.idle, spotify: { signedIn: true, signingIn: false } };

const replies = {
  search: { ok: [fx.hit('Africa', { artist: 'Toto' }), fx.hit('Zombie', { lyrics: 'plain' })] },
  devices: { ok: { outputs: ['Built-in Audio Analog Stereo', 'HDMI TV'], microphones: ['Headset'] } },
  playlists: { ok: [{ id: 'p1', name: 'Party classics', songs: 45 }] },
  spotify_has_client_id: { ok: false },
  photo: { ok: fx.photo },
  past_parties: { ok: [] },
};

const shot = (t, name, fullPage = false) =>
  t.page.screenshot({ path: `${screenshots}/layout-${name}.png`, fullPage, animations: 'disabled' });

describe('the header bar', () => {
  for (const [label, size] of [...widths, ['one row at its narrowest', { width: 1101, height: 900 }]]) {
    for (const [who, view] of [['signed out', fx.idle], ['signed in', signedIn]]) {
      it(`fits every item whole and apart at the ${label} width, ${who}`, async () => {
        const t = await open(view, { size, replies });
        const { page } = t;
        const where = `${size.width} px, ${who}`;
        const items = await assertSeen(page, '.bar .wordmark, .bar .search input, .bar .button', where);
        assert.equal(items.length, view.spotify.signedIn ? 7 : 6);
        for (const item of items) {
          if (item.name.startsWith('button')) assert.equal(item.lines, 1, `${where}: ${item.name} wraps`);
        }
        for (let i = 0; i < items.length; i += 1) {
          for (let j = i + 1; j < items.length; j += 1) assertApart(items[i], items[j], 8, where);
        }
        const [search] = await sight(page, '.bar .search input');
        assert.ok(search.box.width >= 200, `${where}: the search box is ${search.box.width} px wide`);
        // The whole placeholder shows: its text fits the field's inner width.
        const room = await page.locator('.bar .search input').evaluate((input) => {
          const style = getComputedStyle(input);
          const ink = document.createElement('canvas').getContext('2d');
          ink.font = `${style.fontWeight} ${style.fontSize} ${style.fontFamily}`;
          const inner = input.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
          return { inner, text: ink.measureText(input.placeholder).width };
        });
        assert.ok(room.text + 24 <= room.inner, `${where}: the placeholder needs ${room.text} px of ${room.inner}`);
        assert.ok(
          await page.evaluate(() => document.documentElement.scrollWidth <= window.innerWidth),
          `${where}: the page scrolls sideways`,
        );
        if (view.spotify.signedIn) await shot(t, `header-${label.replaceAll(' ', '-')}`);

        // The hits open under the header, inside the window.
        await page.getByRole('searchbox').fill('africa');
        await t.tick(600);
        const [hits] = await assertSeen(page, '.hits', `${where}, the hits`);
        assert.ok(
          hits.box.left >= 24 && hits.box.right <= size.width - 24,
          `${where}: the hits reach the window's edge ${JSON.stringify(hits.box)}`,
        );
        await assertSeen(page, '.hits .songs > li button', `${where}, the hits`);
        if (view.spotify.signedIn) await shot(t, `header-search-${label.replaceAll(' ', '-')}`);
        await t.close();
      });
    }
  }
});

describe('the search box', () => {
  it('closes its hits on Escape and keeps the typed words', async () => {
    const t = await open(fx.idle, { replies });
    const { page } = t;
    const box = page.getByRole('searchbox', { name: 'Search songs' });
    await box.fill('africa');
    await t.tick(600);
    assert.equal(await page.locator('.hits').count(), 1);
    await box.press('Escape');
    await t.tick();
    assert.equal(await page.locator('.hits').count(), 0);
    assert.equal(await box.getAttribute('aria-expanded'), 'false');
    assert.equal(await box.inputValue(), 'africa');
    // A second Escape with the hits closed leaves the words too; typing goes on from them.
    await box.press('Escape');
    await box.press('End');
    await page.keyboard.type('n');
    await t.tick(600);
    assert.equal(await box.inputValue(), 'african');
    assert.equal(await page.locator('.hits').count(), 1);
    assert.deepEqual(
      (await t.posted('search')).map((m) => m.args.words),
      ['africa', 'african'],
    );
    await t.close();
  });
});

describe('the desk', () => {
  const troubled = {
    ...fx.playing,
    mic: { on: true, peak: 0.2, problem: { code: 'feedback' } },
    secondMic: { on: true, peak: 0.1, problem: { code: 'mic_gone' } },
  };
  for (const [label, size] of [...widths, ['two narrow columns', { width: 960, height: 900 }], ['wide and low', { width: 1160, height: 800 }]]) {
    it(`shows every fader value on one line inside its card, and the pads under no other block, ${label}`, async () => {
      const t = await open(troubled, { size, replies });
      const { page } = t;
      const where = `${size.width}×${size.height}`;
      await shot(t, `desk-${label.replaceAll(' ', '-')}`, true);
      const values = await sight(page, '.fader .value');
      assert.ok(values.length >= 9);
      const boxes = await page.locator('.fader .value').evaluateAll((outputs) =>
        outputs.map((o) => {
          const r = o.closest('.card, .song, .board, .master').getBoundingClientRect();
          return { left: r.left, right: r.right };
        }),
      );
      values.forEach((value, i) => {
        assert.equal(value.lines, 1, `${where}: ${value.name} wraps`);
        assert.ok(
          value.box.left >= boxes[i].left - 0.5 && value.box.right <= boxes[i].right + 0.5,
          `${where}: ${value.name} runs past its card`,
        );
      });
      // Every pad's name on one line, clear of its key; every effect on one line.
      const pads = await page.locator('.pad').evaluateAll((all) =>
        all.map((pad) => {
          const range = document.createRange();
          const text = [...pad.childNodes].find((n) => n.nodeType === Node.TEXT_NODE);
          range.selectNodeContents(text);
          const lines = new Set([...range.getClientRects()].map((r) => Math.round(r.top))).size;
          const words = range.getBoundingClientRect();
          const key = pad.querySelector('.shortcut').getBoundingClientRect();
          const own = pad.getBoundingClientRect();
          return { name: text.textContent, lines, clear: words.right <= key.left && words.left >= own.left };
        }),
      );
      for (const pad of pads) {
        assert.equal(pad.lines, 1, `${where}: the pad ${pad.name} wraps`);
        assert.ok(pad.clear, `${where}: the pad ${pad.name} runs into its key or its edge`);
      }
      for (const effect of await sight(page, '.effects button')) {
        assert.equal(effect.lines, 1, `${where}: ${effect.name} wraps`);
      }
      // Wherever the page is scrolled, a pad in the window below the header bar is not
      // hidden under anything.
      const most = await page.evaluate(() => document.documentElement.scrollHeight - window.innerHeight);
      for (let y = 0; ; y = Math.min(most, y + 60)) {
        await page.evaluate((to) => window.scrollTo(0, to), y);
        const [bar] = await sight(page, '.bar');
        for (const pad of await sight(page, '.pad')) {
          if (pad.inWindow && pad.box.top >= bar.box.bottom) assert.equal(pad.coveredBy, null, `${where} scrolled to ${y}: ${pad.name} is covered`);
        }
        if (y >= most) break;
      }
      await t.close();
    });
  }
});

describe('the line-up card', () => {
  const many = (n, make) => Array.from({ length: n }, (_, i) => make(i));
  const crowd = {
    ...fx.party,
    doors: {
      ...fx.party.doors,
      guests: many(30, (i) => ({ id: 100 + i, name: `Guest ${i + 1}`, here: i % 3 !== 0 })),
      wishes: many(30, (i) => ({ id: 200 + i, guest: 100 + i, singer: `Guest ${i + 1}`, fans: [], ...fx.hit(`Wish ${i + 1}`) })),
      photos: many(30, (i) => ({ id: 300 + i, guest: 100 + i, name: `Guest ${i + 1}`, me: false })),
    },
  };
  const tabs = [
    ['Guests', '.lineup .guests > li', 'Remove Guest 30'],
    ['Wishes', '.lineup .wishes > li', 'Approve Wish 30'],
    ['Photos', '.lineup .wall > li', 'Remove the photo by Guest 30'],
  ];
  for (const [label, size] of widths) {
    it(`scrolls every tab to its last row with the wheel at the ${label} width`, async () => {
      const t = await open(crowd, { size, replies });
      const { page } = t;
      for (const [tab, rows, last] of tabs) {
        const where = `${size.width} px, ${tab}`;
        await page.getByRole('button', { name: new RegExp(`^${tab}`) }).click();
        await t.tick(100);
        assert.equal(await page.locator(rows).count(), 30, where);
        // The page first shows the card's head, then the wheel over the list moves the list.
        await page.locator('.lineup .tabs').scrollIntoViewIfNeeded();
        const list = await page.locator(rows).first().evaluate((row) => {
          const r = row.parentElement.getBoundingClientRect();
          return { x: r.left + r.width / 2, y: Math.min(window.innerHeight - 10, r.top + 60) };
        });
        await page.mouse.move(list.x, list.y);
        const lastRow = page.locator(rows).last();
        let seen = null;
        for (let turn = 0; turn < 40 && seen === null; turn += 1) {
          await page.mouse.wheel(0, 200);
          await t.tick(50);
          const [row] = await sight(page, `${rows}:last-child`);
          if (row.inWindow && row.clippedBy === null && row.coveredBy === null) seen = row;
        }
        assert.notEqual(seen, null, `${where}: the last row never comes into sight`);
        await shot(t, `lineup-${tab.toLowerCase()}-${label}`);
        await lastRow.getByRole('button', { name: last }).click();
        await t.tick();
        if (tab !== 'Wishes') assert.equal(await lastRow.getByRole('button', { name: /^Sure\?/ }).count(), 1, where);
        await page.evaluate(() => window.scrollTo(0, 0));
      }
      await t.close();
    });
  }
});

describe('the right column', () => {
  const lined = {
    ...fx.playing,
    party: { ...fx.idle.party, lineup: Array.from({ length: 14 }, (_, i) => fx.entry(`Singer ${i}`, `Title ${i}`)) },
  };
  for (const size of [{ width: 960, height: 700 }, { width: 1160, height: 700 }]) {
    it(`stays on screen under the header bar in two columns at ${size.width}×${size.height}`, async () => {
      const t = await open(lined, { size, replies });
      const { page } = t;
      const most = await page.evaluate(() => document.documentElement.scrollHeight - window.innerHeight);
      assert.ok(most > 0, 'the page is taller than the window');
      for (const y of [0, most]) {
        await page.evaluate((to) => window.scrollTo(0, to), y);
        const [bar] = await sight(page, '.bar');
        const where = `${size.width}×${size.height} scrolled to ${y}`;
        for (const card of await assertSeen(page, '.desk > .side:last-child > *', where)) {
          assert.ok(card.box.top >= bar.box.bottom, `${where}: ${card.name} slides under the header bar`);
        }
      }
      await t.close();
    });
  }
});

describe('the dialogs', () => {
  it('leave the desk’s keys alone while one is open, and give them back when it closes', async () => {
    const t = await open(fx.playing, { replies });
    const { page } = t;
    const cases = [
      ['Games', async () => page.getByRole('button', { name: 'A singer' }).click()],
      ['Settings', async () => page.getByRole('button', { name: 'Find sound devices' }).focus()],
      ['Party', async () => page.locator('dialog').click({ position: { x: 5, y: 5 } })],
    ];
    for (const [button, focus] of cases) {
      await page.getByRole('button', { name: button, exact: true }).click();
      await t.tick();
      await focus();
      await page.evaluate(() => {
        window.fakeShell.posted.length = 0;
      });
      // A name typed where no field has the focus.
      for (const key of ['m', 'M', 'f', '5', '0', ' ']) {
        await page.keyboard.press(key);
        await t.tick();
      }
      const sent = (await t.posted()).map((m) => m.command).filter((c) => !['devices', 'spotify_has_client_id', 'past_parties', 'playlists'].includes(c));
      assert.deepEqual(sent, [], `keys under the ${button} dialog`);
      assert.equal(await page.getByText('Silence the room?').count(), 0, `the ${button} dialog`);
      assert.equal(await page.locator('.transport button').innerText(), 'Pause\nSpace', `the ${button} dialog`);
      await page.keyboard.press('Escape');
      await t.tick();
      assert.equal(await page.locator('dialog').count(), 0, `Escape closes the ${button} dialog`);
    }
    await page.evaluate(() => {
      window.fakeShell.posted.length = 0;
    });
    await page.keyboard.press('5');
    await page.keyboard.press('f');
    await page.keyboard.press('m');
    await t.tick();
    assert.deepEqual(
      (await t.posted()).map((m) => m.command),
      ['play_jingle', 'toggle_full_screen'],
    );
    assert.equal(await page.getByText('Silence the room?').count(), 1);
    await t.close();
  });

  it('scroll on their own: the wheel over a dialog or its backdrop leaves the page still', async () => {
    const t = await open(fx.playing, { replies, size: { width: 760, height: 520 } });
    const { page } = t;
    // A wheel's scrolling runs on the browser's own time, not on the fake clock.
    const scrolledAfterWheel = async (x, y, read) => {
      await page.mouse.move(x, y);
      await page.mouse.wheel(0, 300);
      await new Promise((resolve) => setTimeout(resolve, 300));
      return page.evaluate(read);
    };
    await page.getByRole('button', { name: 'Settings' }).click();
    await t.tick();
    const dialog = page.locator('dialog');
    const box = await dialog.boundingBox();
    const middle = [box.x + box.width / 2, box.y + box.height / 2];
    let inside = 0;
    for (let turn = 0; turn < 12; turn += 1) {
      inside = await scrolledAfterWheel(...middle, () => document.querySelector('dialog').scrollTop);
    }
    assert.ok(inside > 0, 'the dialog scrolls');
    assert.equal(await page.evaluate(() => window.scrollY), 0, 'the page behind stays under the dialog');
    assert.equal(await scrolledAfterWheel(box.x + box.width / 2, 8, () => window.scrollY), 0, 'the page behind stays under the backdrop');
    await page.keyboard.press('Escape');
    await t.tick();
    assert.ok((await scrolledAfterWheel(...middle, () => window.scrollY)) > 0, 'the page scrolls again once the dialog is closed');
    await t.close();
  });

  for (const [label, size] of widths) {
    it(`keep the games’ controls on their side and every check box whole, ${label}`, async () => {
      // No battle yet, so the rival's row is the battle's last.
      const view = { ...fx.called, party: { ...fx.called.party, lineup: fx.called.party.lineup.filter((e) => !e.rival) } };
      const t = await open(view, { size, replies });
      const { page } = t;
      const where = `${size.width} px`;
      await page.getByRole('button', { name: 'Games', exact: true }).click();
      await t.tick();
      const leftOf = async (selector) => (await sight(page, selector))[0].box.left;
      const edge = await leftOf('#battle-title');
      const against = page.getByLabel('Against');
      const places = [];
      places.push(await leftOf('.row.ask > :first-child'));
      await against.fill('dan');
      await t.tick();
      assert.equal(await page.getByText('Nobody can battle themselves.').count(), 1);
      places.push(await leftOf('.row.ask > :first-child'));
      await against.fill('');
      places.push(await leftOf('#wheel-title ~ .row > :first-child'));
      await t.push({ ...view, song: fx.song() });
      places.push(await leftOf('#wheel-title ~ .row > :first-child'));
      for (const place of places) assert.equal(place, edge, `${where}: a row of the games left its side`);
      await shot(t, `games-${label}`);
      await page.keyboard.press('Escape');
      await t.tick();

      await page.getByRole('button', { name: 'Settings', exact: true }).click();
      await t.tick();
      const boxes = await sight(page, 'dialog input[type=checkbox], dialog input[type=radio]');
      assert.equal(boxes.length, 5);
      for (const b of boxes) {
        assert.ok(Math.abs(b.box.width - 20) < 0.5 && Math.abs(b.box.height - 20) < 0.5, `${where}: a box is ${b.box.width}×${b.box.height}`);
      }
      assert.equal(
        await page.getByLabel('Speakers or headphones').locator('option').first().innerText(),
        'Same as the system',
      );
      // The last row of buttons stands at the right.
      const row = await page.locator('dialog .row.end').evaluate((r) => {
        const last = r.lastElementChild.getBoundingClientRect();
        const d = r.closest('dialog');
        const inner = d.getBoundingClientRect().right - d.clientLeft - parseFloat(getComputedStyle(d).paddingRight);
        return { right: last.right, inner };
      });
      assert.ok(Math.abs(row.right - row.inner) < 1, `${where}: the Done button is not at the right`);
      await shot(t, `settings-${label}`);
      await t.close();
    });
  }
});
