// Behaviour of the control page in Debian's Chromium against the fake core, on Playwright's
// fake clock: every wait is the clock moved on, never a sleep.
import { mkdir } from 'node:fs/promises';
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { fileURLToPath } from 'node:url';
import { launchChromium } from '../chromium.js';
import { startServer } from '../server.js';
import { NARROW, SMALLEST, WIDE, openDesk } from './desk.js';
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

// The control page on the fake clock, with the desk up.
const open = (view, options) => openDesk(browser, server.origin, view, options);

const setRange = (locator, value) =>
  locator.evaluate((input, v) => {
    input.value = String(v);
    input.dispatchEvent(new Event('input', { bubbles: true }));
  }, value);

describe('window shortcuts', () => {
  it('take F, M and the digits only without modifiers, repeats or typing', async () => {
    const t = await open(fx.playing);
    const { page } = t;
    const cases = [
      { keys: 'f', focus: null, sent: ['toggle_full_screen'] },
      { keys: 'Shift+F', focus: null, sent: ['toggle_full_screen'] },
      { keys: 'Control+f', focus: null, sent: [] },
      { keys: 'Alt+m', focus: null, sent: [] },
      { keys: '5', focus: null, sent: ['play_jingle'] },
      { keys: '0', focus: null, sent: ['hush_board'] },
      { keys: 'Meta+5', focus: null, sent: [] },
      { keys: 'f', focus: 'search', sent: [] },
      { keys: '5', focus: 'search', sent: [] },
      { keys: 'm', focus: 'search', sent: [] },
      { keys: ' ', focus: 'search', sent: [] },
      { keys: '5', focus: 'select', sent: [] },
    ];
    for (const c of cases) {
      await page.evaluate(() => {
        window.fakeShell.posted.length = 0;
        document.activeElement?.blur();
      });
      if (c.focus === 'search') await page.getByRole('searchbox', { name: 'Search songs' }).focus();
      if (c.focus === 'select') {
        await page.getByRole('button', { name: 'Games' }).click();
        await t.tick();
        await page.getByRole('button', { name: 'A singer' }).click();
        await page.getByLabel('Who can it be? One name on each line').focus();
      }
      await page.keyboard.press(c.keys);
      await t.tick();
      const sent = (await t.posted()).map((m) => m.command).filter((name) => name !== 'wheel_away');
      assert.deepEqual(sent, c.sent, `${c.keys} in ${c.focus ?? 'the page'}`);
      if (c.focus === 'select') await page.keyboard.press('Escape');
      await page.keyboard.press('Escape');
      await t.tick();
    }
    // Typed keys land in the box.
    await page.getByRole('searchbox').fill('');
    await page.getByRole('searchbox').focus();
    await page.keyboard.type('f5m ');
    assert.equal(await page.getByRole('searchbox').inputValue(), 'f5m ');
    await t.close();
  });

  it('toggles full screen once for a held F, and not under an open dialog', async () => {
    const t = await open();
    const { page } = t;
    await page.keyboard.down('f');
    await page.keyboard.down('f');
    await page.keyboard.down('f');
    await page.keyboard.up('f');
    await page.getByRole('button', { name: 'Settings' }).click();
    await t.tick();
    assert.equal(await page.locator('dialog[open]').count(), 1);
    // The dialog puts the focus in the Client ID field, where F is typing.
    await page.getByRole('button', { name: 'Find sound devices' }).focus();
    await page.keyboard.press('F');
    await t.tick();
    assert.equal((await t.posted('toggle_full_screen')).length, 1);
    await t.close();
  });

  it('lights the pad of a digit for 250 ms and plays a held digit once', async () => {
    const t = await open();
    const { page } = t;
    const pad = page.locator('.pad', { hasText: 'Ta-da' });
    await page.keyboard.down('8');
    await page.keyboard.down('8');
    await page.keyboard.up('8');
    await t.tick(10);
    assert.equal(await pad.getAttribute('class'), 'pad lit');
    await t.tick(250);
    assert.equal(await pad.getAttribute('class'), 'pad');
    await pad.click();
    await t.tick(10);
    assert.equal(await pad.getAttribute('class'), 'pad', 'a click gives no light');
    assert.deepEqual(await t.posted('play_jingle'), [
      { command: 'play_jingle', args: { jingle: 'tada' } },
      { command: 'play_jingle', args: { jingle: 'tada' } },
    ]);
    await t.close();
  });
});

describe('the song card', () => {
  it('pauses on the second Space, asks again after 4 s, and plays a paused song at once', async () => {
    const t = await open(fx.playing);
    const { page } = t;
    const button = page.locator('.transport button');
    await page.keyboard.press(' ');
    await t.tick();
    assert.equal(await button.innerText(), 'Sure?\nSpace');
    assert.equal(await button.getAttribute('class'), 'button red small');
    assert.equal(await page.locator('.transport [role=status]').innerText(), 'Space again to pause');
    assert.deepEqual(await t.posted('set_playing'), []);
    await t.tick(4000);
    assert.match(await button.innerText(), /^Pause/);
    await page.keyboard.press(' ');
    await t.tick(100);
    await page.keyboard.press(' ');
    await t.tick();
    assert.deepEqual(await t.posted('set_playing'), [{ command: 'set_playing', args: { playing: false } }]);

    await t.push({ ...fx.playing, song: fx.song({ playing: false }) });
    assert.match(await button.innerText(), /^Play/);
    await page.keyboard.press(' ');
    await t.tick();
    assert.equal((await t.posted('set_playing')).length, 2);
    assert.deepEqual((await t.posted('set_playing'))[1].args, { playing: true });
    await t.close();
  });

  it('pauses on a pointer click without asking; Escape withdraws the question', async () => {
    const t = await open(fx.playing);
    const { page } = t;
    await page.keyboard.press(' ');
    await t.tick();
    await page.keyboard.press('Escape');
    await t.tick();
    assert.match(await page.locator('.transport button').innerText(), /^Pause/);
    await page.locator('.transport button').click();
    await t.tick();
    assert.deepEqual(await t.posted('set_playing'), [{ command: 'set_playing', args: { playing: false } }]);
    // The click took the focus off, so Space goes to the shortcut again.
    assert.equal(await page.evaluate(() => document.activeElement === document.body), true);
    await t.close();
  });

  it('leaves Space on a focused button or slider to that control', async () => {
    const t = await open(fx.playing);
    const { page } = t;
    await page.getByRole('button', { name: 'Classic' }).focus();
    await page.keyboard.press(' ');
    await page.getByRole('slider', { name: 'Place in the song' }).focus();
    await page.keyboard.press(' ');
    await t.tick();
    assert.deepEqual(await t.posted('set_playing'), []);
    assert.deepEqual(await t.posted('set_mode'), [{ command: 'set_mode', args: { mode: 'classic' } }]);
    await t.close();
  });

  it('seeks only when the place slider is let go, and follows the song again 2.5 s later', async () => {
    const t = await open(fx.playing);
    const { page } = t;
    const slider = page.getByRole('slider', { name: 'Place in the song' });
    await slider.focus();
    await page.keyboard.down('ArrowRight');
    await page.keyboard.down('ArrowRight');
    await t.tick();
    assert.equal(await slider.getAttribute('aria-valuetext'), '1:03');
    assert.deepEqual(await t.posted('seek'), []);
    await page.keyboard.up('ArrowRight');
    await t.tick();
    assert.deepEqual(await t.posted('seek'), [{ command: 'seek', args: { positionMs: 63000 } }]);
    // Releasing again without a move sends nothing.
    await page.keyboard.press('Shift');
    await slider.blur();
    await t.tick(2000);
    await t.push(fx.playing);
    assert.equal(await slider.getAttribute('aria-valuetext'), '1:03');
    await t.tick(500);
    assert.equal(await slider.getAttribute('aria-valuetext'), '1:01');
    assert.equal((await t.posted('seek')).length, 1);
    await t.close();
  });

  it('holds a moved fader for 600 ms over the snapshots, then shows the host’s value', async () => {
    const t = await open(fx.playing);
    const { page } = t;
    const volume = page.getByRole('slider', { name: 'Volume' });
    await setRange(volume, 30);
    await t.push({ ...fx.playing, settings: { ...fx.settings, volume: 0.25 } });
    await t.tick(500);
    assert.equal(await volume.getAttribute('aria-valuetext'), '30');
    await t.tick(100);
    assert.equal(await volume.getAttribute('aria-valuetext'), '25');
    assert.deepEqual(await t.posted('change_settings'), [{ command: 'change_settings', args: { patch: { volume: 0.3 } } }]);
    await t.close();
  });

  it('keeps one change_settings in flight and merges what comes meanwhile', async () => {
    const t = await open(fx.playing, { replies: { change_settings: 'hold' } });
    const { page } = t;
    const volume = page.getByRole('slider', { name: 'Volume' });
    for (const v of [20, 30, 40]) await setRange(volume, v);
    await setRange(page.getByRole('slider', { name: 'Echo' }), 70);
    await setRange(volume, 60);
    assert.deepEqual((await t.posted('change_settings')).map((m) => m.args.patch), [{ volume: 0.2 }]);
    await t.answer('change_settings', { error: 'the disk is full' });
    await t.tick();
    assert.deepEqual((await t.posted('change_settings')).map((m) => m.args.patch), [
      { volume: 0.2 },
      { volume: 0.6, echo: 0.7 },
    ]);
    await t.answer('change_settings', { ok: null });
    await t.tick();
    assert.equal((await t.posted('change_settings')).length, 2);
    await t.close();
  });

  it('sets a title of more than 20 characters smaller', async () => {
    const t = await open(fx.playing);
    for (const [title, long] of [['x'.repeat(20), null], ['x'.repeat(21), 'long']]) {
      await t.push({ ...fx.playing, song: fx.song({ title }) });
      assert.equal(await t.page.locator('.song h1').getAttribute('class'), long, title);
    }
    await t.close();
  });

  it('disables the vocal faders with the mode off but keeps the lyrics fader and the modes', async () => {
    const t = await open({ ...fx.playing, sound: { ...fx.playing.sound, mode: 'off' } });
    const { page } = t;
    const disabled = {};
    for (const name of ['Vocals', 'Volume', 'Key', 'Tempo', 'Lyrics']) {
      disabled[name] = await page.getByRole('slider', { name, exact: true }).isDisabled();
    }
    assert.deepEqual(disabled, { Vocals: true, Volume: true, Key: true, Tempo: true, Lyrics: false });
    assert.equal(await page.locator('.song .note').innerText(), 'The singer is in. Pick AI to take them out.');
    await t.close();
  });
});

describe('song search', () => {
  it('waits 500 ms after the last key and shows only the latest answer', async () => {
    const t = await open(fx.idle, { replies: { search: 'hold' } });
    const { page } = t;
    const box = page.getByRole('searchbox', { name: 'Search songs' });
    await box.focus();
    await page.keyboard.type(' a ');
    await t.tick(600);
    assert.deepEqual(await t.posted('search'), []);
    assert.equal(await page.locator('.hits').count(), 0);
    await box.fill('ab');
    await t.tick(10);
    assert.equal(await page.getByRole('status').filter({ hasText: 'Looking for songs and lyrics' }).count(), 1);
    await t.tick(300);
    await box.fill('abc');
    await t.tick(499);
    assert.deepEqual(await t.posted('search'), []);
    await t.tick(1);
    assert.deepEqual(await t.posted('search'), [{ command: 'search', args: { words: 'abc' } }]);
    await box.fill('abcd');
    await t.tick(500);
    await t.answer('search', { ok: [fx.hit('Old answer')] });
    await t.tick();
    assert.equal(await page.locator('.hits li').count(), 0);
    await t.answer('search', { ok: [fx.hit('New answer')] });
    await t.tick();
    assert.deepEqual(await page.locator('.hits li b').allInnerTexts(), ['New answer']);
    await t.close();
  });

  it('takes a dropped track link and ignores other dropped text', async () => {
    const t = await open(fx.idle, { replies: { search: { ok: [fx.hit('Dropped', { artist: 'From Spotify', lengthMs: 0 })] } } });
    const { page } = t;
    const drop = (types) =>
      page.evaluate((data) => {
        const transfer = new DataTransfer();
        for (const [type, value] of Object.entries(data)) transfer.setData(type, value);
        const event = new DragEvent('drop', { dataTransfer: transfer, bubbles: true, cancelable: true });
        document.querySelector('.desk').dispatchEvent(event);
        return event.defaultPrevented;
      }, types);
    assert.equal(await drop({ 'text/plain': 'https://example.com/not-a-song' }), true);
    assert.equal(await drop({ 'text/uri-list': 'spotify:album:4aawyAB9vmqN3uQ7FjRGTy' }), true);
    await t.tick(600);
    assert.equal(await page.getByRole('searchbox').inputValue(), '');
    const link = 'https://open.spotify.com/track/4uLU6hMCjMI75M1A2tKUQC';
    await drop({ 'text/uri-list': `  ${link}\r\nhttps://open.spotify.com/track/other\r\n` });
    await t.tick(500);
    assert.equal(await page.getByRole('searchbox').inputValue(), link);
    assert.deepEqual(await t.posted('search'), [{ command: 'search', args: { words: link } }]);
    assert.deepEqual(await page.locator('.hits li b').allInnerTexts(), ['Dropped']);
    await t.close();
  });

  it('marks Add, Added and "Add again?" and says when the line is full', async () => {
    const waiting = fx.entry('Ann', 'Africa', { uri: 'spotify:track:another-uri-for-africa' });
    const view = { ...fx.idle, party: { ...fx.idle.party, singing: fx.entry('Dan', 'Believe'), lineup: [waiting] } };
    const hits = [fx.hit('AFRICA', { artist: 'someone' }), fx.hit('Believe', { artist: 'Someone' }), fx.hit('Zombie')];
    const t = await open(view, { replies: { search: { ok: hits }, line_add: { ok: true } } });
    const { page } = t;
    await page.getByRole('searchbox').fill('songs');
    await t.tick(600);
    const rows = page.locator('.hits li');
    assert.deepEqual(await rows.locator('small').allInnerTexts(), [
      'someone · 3:05 · In the line',
      'Someone · 3:05',
      'The Band · 3:05',
    ]);
    const africa = page.getByRole('button', { name: 'Add AFRICA by someone to the line' });
    await africa.click();
    await t.tick();
    assert.deepEqual(await t.posted('line_add'), []);
    const again = page.getByRole('button', { name: 'AFRICA by someone is in the line. Add it again' });
    assert.equal(await again.innerText(), 'Add again?');
    await again.click();
    await t.tick();
    assert.equal((await t.posted('line_add')).length, 1);
    assert.equal(await africa.innerText(), 'Added');
    await t.tick(1800);
    assert.equal(await africa.innerText(), 'Add');

    // The song being sung adds at once; the singer goes as typed, empty included.
    await page.getByRole('button', { name: 'Add Believe by Someone to the line' }).click();
    await t.tick();
    assert.deepEqual((await t.posted('line_add'))[1].args, { singer: '', song: hits[1] });

    await page.evaluate(() => window.fakeShell.reply('line_add', { ok: false }));
    await page.getByLabel('Who sings?').fill('x'.repeat(45));
    assert.equal(await page.getByLabel('Who sings?').inputValue(), 'x'.repeat(40));
    await page.getByRole('button', { name: 'Add Zombie by The Band to the line' }).click();
    await t.tick();
    assert.equal(await page.locator('.hits [role=alert]').innerText(), 'The line is full. Let someone sing first.');
    assert.equal(await page.getByRole('button', { name: 'Add Zombie by The Band to the line' }).innerText(), 'Add');
    // The popup closes on a press outside it.
    await page.mouse.click(600, 900);
    await t.tick();
    assert.equal(await page.locator('.hits').count(), 0);
    await t.close();
  });

  it('pages a playlist of 45 songs 20 at a time', async () => {
    const songs = Array.from({ length: 45 }, (_, i) => fx.hit(`Song ${i + 1}`));
    const t = await open({ ...fx.idle, spotify: { signedIn: true, signingIn: false } }, {
      replies: { playlists: { ok: [{ id: 'p1', name: 'Party', songs: 45 }, { id: 'p2', name: 'Empty', songs: 1 }] }, playlist_songs: 'hold' },
    });
    const { page } = t;
    await page.getByRole('button', { name: 'Playlists' }).click();
    await t.tick();
    assert.deepEqual(await page.locator('.lists button').allInnerTexts(), ['Party 45 songs', 'Empty 1 song']);
    await page.locator('.lists').getByRole('button', { name: /^Party/ }).click();
    await t.tick();
    for (const [page_, count, more] of [[0, 20, true], [1, 40, true], [2, 45, false]]) {
      await t.answer('playlist_songs', { ok: [songs.slice(page_ * 20, page_ * 20 + 20), more] });
      await t.tick();
      assert.equal(await page.locator('dialog .songs li').count(), count);
      assert.equal(await page.getByRole('button', { name: 'Show more' }).count(), more ? 1 : 0);
      if (more) await page.getByRole('button', { name: 'Show more' }).click();
      await t.tick();
    }
    assert.deepEqual((await t.posted('playlist_songs')).map((m) => m.args), [
      { id: 'p1', page: 0 },
      { id: 'p1', page: 1 },
      { id: 'p1', page: 2 },
    ]);
    await page.getByRole('button', { name: 'All playlists' }).click();
    await page.locator('.lists').getByRole('button', { name: /^Empty/ }).click();
    await t.tick();
    await t.answer('playlist_songs', { ok: [[], false] });
    await t.tick();
    assert.equal(await page.locator('dialog').getByText('No songs in this one.').count(), 1);
    await t.close();
  });
});

describe('the line-up card', () => {
  const many = Array.from({ length: 14 }, (_, i) => fx.entry(`Singer ${i}`, `Title ${i}`));
  const lined = { ...fx.idle, party: { ...fx.idle.party, lineup: many } };

  async function rowBox(page, i) {
    return page.locator('.lineup ol > li').nth(i).boundingBox();
  }

  it('starts a drag at 4 px, rounds a half row towards the end, and sends the move once', async () => {
    const t = await open(lined);
    const { page } = t;
    const box = await rowBox(page, 2);
    const x = box.x + 60;
    const y = box.y + box.height / 2;
    const row = box.height;
    await page.mouse.move(x, y);
    await page.mouse.down();
    await page.mouse.move(x, y + 3);
    await t.tick();
    assert.equal(await page.locator('.lineup ol.dragging').count(), 0);
    await page.mouse.move(x, y - row / 2);
    await t.tick();
    assert.equal(await page.locator('.lineup ol.dragging').count(), 1);
    assert.equal(await page.locator('.lineup .pulled .place').innerText(), '3');
    await page.mouse.up();
    await t.tick();
    assert.deepEqual(await t.posted('line_move'), [], 'half a row up stays');

    await page.mouse.move(x, y);
    await page.mouse.down();
    await page.mouse.move(x, y + row / 2);
    await page.mouse.up();
    await t.tick();
    assert.deepEqual(await t.posted('line_move'), [{ command: 'line_move', args: { id: many[2].id, place: 3 } }]);
    // The local order shows until the host answers, for a second at most.
    assert.equal(await page.locator('.lineup ol > li').nth(3).locator('b').innerText(), 'Title 2');
    await t.tick(1000);
    assert.equal(await page.locator('.lineup ol > li').nth(3).locator('b').innerText(), 'Title 3');

    await page.mouse.move(x, y);
    await page.mouse.down();
    await page.mouse.move(x, y - row * 0.6);
    await page.mouse.up();
    await t.tick();
    assert.deepEqual((await t.posted('line_move'))[1].args, { id: many[2].id, place: 1 });
    await t.close();
  });

  it('never drags from a row’s buttons, and sends nothing for an entry that left the line', async () => {
    const t = await open(lined);
    const { page } = t;
    const up = page.getByRole('button', { name: 'Move Title 4 up' });
    const box = await up.boundingBox();
    await page.mouse.move(box.x + 5, box.y + 5);
    await page.mouse.down();
    await page.mouse.move(box.x + 5, box.y + 100);
    await page.mouse.up();
    await t.tick();
    assert.deepEqual(await t.posted('line_move'), []);
    assert.equal(await page.getByRole('button', { name: 'Move Title 0 up' }).isDisabled(), true);
    assert.equal(await page.getByRole('button', { name: 'Move Title 13 down' }).isDisabled(), true);

    const row = await rowBox(page, 1);
    await page.mouse.move(row.x + 60, row.y + 10);
    await page.mouse.down();
    await page.mouse.move(row.x + 60, row.y + 10 + row.height * 2);
    await t.push({ ...lined, party: { ...lined.party, lineup: many.filter((_, i) => i !== 1) } });
    await page.mouse.up();
    await t.tick();
    assert.deepEqual(await t.posted('line_move'), []);
    await t.close();
  });

  it('scrolls the list 9 px every 16 ms near its bottom edge while the target follows', async () => {
    const t = await open(lined);
    const { page } = t;
    const list = page.locator('.lineup ol');
    const area = await list.boundingBox();
    const first = await rowBox(page, 0);
    await page.mouse.move(first.x + 60, first.y + 10);
    await page.mouse.down();
    await page.mouse.move(first.x + 60, area.y + area.height - 10);
    await t.tick(16 * 3);
    const scrolled = await list.evaluate((el) => el.scrollTop);
    assert.ok(scrolled > 0 && scrolled % 9 === 0, `scrolled ${scrolled}`);
    await t.tick(16 * 10);
    assert.equal((await list.evaluate((el) => el.scrollTop)) - scrolled, 90, '9 px every 16 ms');
    await t.tick(3000);
    const end = await list.evaluate((el) => el.scrollHeight - el.clientHeight);
    assert.equal(await list.evaluate((el) => el.scrollTop), end);
    await t.tick(100);
    assert.equal(await list.evaluate((el) => el.scrollTop), end, 'the scrolling stops at the end');
    assert.equal(await page.locator('.lineup .pulled .place').innerText(), '1');
    await page.mouse.up();
    await t.tick();
    assert.deepEqual(await t.posted('line_move'), [{ command: 'line_move', args: { id: many[0].id, place: 13 } }]);
    await t.close();
  });

  it('shows the called singer with the countdown words and the right buttons', async () => {
    const t = await open(fx.called);
    const { page } = t;
    const invite = page.locator('.invite');
    assert.equal(await invite.locator('.label').nth(1).innerText(), 'READY WHEN YOU ARE');
    assert.deepEqual(await invite.getByRole('button').allInnerTexts(), ['Start now', 'Not here', 'Wait']);
    await t.push({ ...fx.called, party: { ...fx.called.party, next: { ...fx.called.party.next, startsInMs: 2400 }, lineup: [] } });
    assert.equal(await invite.locator('.label').nth(1).textContent(), 'Starts in 3');
    assert.deepEqual(await invite.getByRole('button').allInnerTexts(), ['Start now', 'Wait']);
    await t.push({ ...fx.called, party: { ...fx.called.party, next: { ...fx.called.party.next, startsInMs: 0 } } });
    assert.equal(await invite.locator('.label').nth(1).textContent(), 'Here we go');
    assert.equal(await invite.getByRole('button').count(), 0);
    await t.push(fx.idle);
    assert.equal(await page.locator('.lineup .quiet').innerText(), 'Nobody is waiting. Search for a song and press Add.');
    assert.equal(await page.getByRole('button', { name: 'Start the line' }).isDisabled(), true);
    await t.close();
  });

  it('lists wishes by fans and shows the full line after a refused approval', async () => {
    const t = await open(fx.party, { replies: { wish_approve: { ok: false } } });
    const { page } = t;
    await page.getByRole('button', { name: /^Wishes/ }).click();
    await t.tick();
    assert.deepEqual(await page.locator('.wishes li small').allInnerTexts(), [
      'Cleo · The Band · +3 · Text only',
      'Max · The Band · +1',
    ]);
    await page.getByRole('button', { name: 'Approve Toxic' }).click();
    await t.tick();
    assert.equal(await page.locator('.lineup [role=alert]').innerText(), 'The line is full. Let someone sing first.');
    await page.getByRole('button', { name: /^Guests/ }).click();
    await t.tick();
    assert.deepEqual(await page.locator('.guests small').allInnerTexts(), ['Here now', 'Phone asleep']);
    const remove = page.getByRole('button', { name: 'Remove Max' });
    await remove.click();
    await t.tick();
    assert.equal(await page.getByRole('button', { name: 'Sure? Max' }).count(), 1);
    await page.getByRole('button', { name: 'Sure? Max' }).click();
    await t.tick();
    assert.deepEqual(await t.posted('guest_remove'), [{ command: 'guest_remove', args: { id: 2 } }]);
    // Left alone, the question goes back to the label after 4 s.
    await page.getByRole('button', { name: 'Remove Cleo' }).click();
    await t.tick(3990);
    assert.equal(await page.getByRole('button', { name: 'Sure? Cleo' }).getAttribute('class'), 'button ghost small asking');
    await t.tick(10);
    assert.equal(await page.getByRole('button', { name: 'Remove Cleo' }).count(), 1);
    assert.equal((await t.posted('guest_remove')).length, 1);
    await t.close();
  });
});

describe('the microphones and master', () => {
  it('mutes in two steps, withdraws after 6 s, and unmutes in one', async () => {
    const t = await open();
    const { page } = t;
    await page.keyboard.press('m');
    await t.tick();
    assert.equal(await page.getByRole('alertdialog', { name: 'Silence the room?' }).count(), 1);
    assert.equal(await page.evaluate(() => document.activeElement.textContent), 'Keep playing');
    await t.tick(6000);
    assert.equal(await page.getByRole('alertdialog').count(), 0);
    await page.keyboard.press('M');
    await t.tick();
    await page.keyboard.press('M');
    await t.tick();
    assert.deepEqual(await t.posted('set_muted'), [{ command: 'set_muted', args: { muted: true } }]);
    await t.push({ ...fx.idle, sound: { ...fx.idle.sound, muted: true } });
    assert.match(await page.locator('.mute').innerText(), /^Sound back on\nM\n+The room is silent\.$/);
    await page.keyboard.press('m');
    await t.tick();
    assert.deepEqual((await t.posted('set_muted'))[1].args, { muted: false });
    await t.close();
  });

  it('switches both microphones off when only the second is on', async () => {
    const t = await open({ ...fx.idle, secondMic: { on: true, peak: 0, problem: { code: 'mic_gone' } } });
    const { page } = t;
    const button = page.locator('#mic-title + button');
    assert.equal(await button.innerText(), 'On');
    await button.click();
    await t.tick();
    assert.deepEqual(await t.posted('set_mic'), [{ command: 'set_mic', args: { on: false } }]);
    assert.equal(await page.getByRole('alert').innerText(), "Can't hear the microphone. Is it switched on?");
    await setRange(page.getByRole('slider', { name: 'Level' }), 36);
    assert.equal(await page.getByRole('slider', { name: 'Level' }).getAttribute('aria-valuetext'), '36');
    await t.tick();
    assert.deepEqual((await t.posted('change_settings')).at(-1).args, { patch: { boardVolume: 0.36 } });
    await t.close();
  });
});

describe('the dialogs', () => {
  it('opens a party once however fast the button is pressed, and shows a door problem', async () => {
    const t = await open(fx.idle, { replies: { open_doors: 'hold', past_parties: { ok: [] } } });
    const { page } = t;
    await page.getByRole('button', { name: 'Party' }).click();
    await t.tick();
    const doorsButton = page.getByRole('button', { name: 'Open the doors' });
    await page.getByLabel('Name').press('Enter');
    await doorsButton.click({ force: true });
    await t.tick();
    assert.deepEqual(await t.posted('open_doors'), [
      {
        command: 'open_doors',
        args: { name: '', rules: { wishes: true, reactions: true, photos: true, noApproval: false, songsEach: 3 } },
      },
    ]);
    assert.equal(await doorsButton.isDisabled(), true);
    await t.answer('open_doors', { error: { code: 'no_page' } });
    await t.tick();
    assert.equal(await page.locator('dialog [role=alert]').innerText(), 'The guests’ page isn’t on the internet yet.');
    assert.equal(await page.url(), `${server.origin}/`);
    await t.close();
  });

  it('lists earlier parties with their dates, songs and photos', async () => {
    const opened = Math.floor(new Date(2026, 2, 5, 21, 0).getTime() / 1000);
    const rows = [
      { opened, recap: { name: 'Five', songs: 1, singers: 1, loudest: [], busiest: null }, photos: 0 },
      { opened: opened + 86400 * 30, recap: { name: 'April', songs: 12, singers: 4, loudest: [], busiest: null }, photos: 1 },
    ];
    const t = await open(fx.idle, { replies: { past_parties: { ok: rows } } });
    const { page } = t;
    await page.getByRole('button', { name: 'Party' }).click();
    await t.tick();
    assert.deepEqual(await page.locator('.past li').allInnerTexts(), [
      'Five\n5 March 2026 · 1 song\nNo photos\nShow on the Stage',
      'April\n4 April 2026 · 12 songs\nPhotos 1\nShow on the Stage',
    ]);
    await page.getByRole('button', { name: 'Show April on the Stage' }).click();
    await t.tick();
    assert.equal(await page.locator('dialog').count(), 0);
    assert.deepEqual((await t.posted()).filter((m) => ['recap_show', 'open_stage'].includes(m.command)), [
      { command: 'recap_show', args: { opened: opened + 86400 * 30 } },
      { command: 'open_stage' },
    ]);
    await t.close();
  });

  it('takes the wheel away on every way out of the games', async () => {
    const t = await open();
    const { page } = t;
    for (const leave of ['Done', 'Escape']) {
      await page.getByRole('button', { name: 'Games' }).click();
      await t.tick();
      if (leave === 'Escape') await page.keyboard.press('Escape');
      else await page.getByRole('button', { name: 'Done' }).click();
      await t.tick();
      assert.equal(await page.locator('dialog').count(), 0);
    }
    assert.equal((await t.posted('wheel_away')).length, 2);
    await t.close();
  });

  it('spins names and shows the winner once the wheel settles', async () => {
    const view = { ...fx.idle, party: { ...fx.idle.party, lineup: [fx.entry('alice', 'Africa')] } };
    const t = await open(view, { replies: { wheel_spin: { ok: true } } });
    const { page } = t;
    await page.getByRole('button', { name: 'Games' }).click();
    await t.tick();
    await page.getByLabel('Against').fill('ALICE');
    assert.equal(await page.getByRole('button', { name: 'Make it a battle' }).isDisabled(), true);
    assert.equal(await page.getByText('Nobody can battle themselves.').count(), 1);
    await page.getByRole('button', { name: 'A singer' }).click();
    const names = page.getByLabel('Who can it be? One name on each line');
    await names.fill('Ann');
    assert.equal(await page.getByRole('button', { name: 'Spin' }).isDisabled(), true);
    await names.fill('Ann\n  ann  \n\nBob\nAnn');
    await page.getByRole('button', { name: 'Spin' }).click();
    await t.tick();
    const [spin] = await t.posted('wheel_spin');
    assert.deepEqual([...spin.args.slices].sort(), ['Ann', 'Bob', 'ann']);
    const wheel = { id: 1, slices: spin.args.slices, winner: spin.args.winner, spunMs: 0 };
    await t.push({ ...view, wheel });
    assert.equal(await page.locator('.game .button.small').last().innerText(), 'Round and round');
    await t.tick(6000);
    await t.push({ ...view, wheel: { ...wheel, spunMs: 6000 } });
    assert.equal(await page.locator('.won [role=status]').innerText(), `${spin.args.slices[spin.args.winner]} it is.`);
    assert.deepEqual(await t.posted('play_jingle'), [{ command: 'play_jingle', args: { jingle: 'tada' } }]);
    await t.close();
  });

  it('shows a chosen device that is not connected, and keeps the list when asking fails', async () => {
    const devices = { outputs: ['Speakers', 'HDMI TV'], microphones: ['Headset'] };
    const view = { ...fx.idle, settings: { ...fx.settings, output: 'USB DAC', microphone: 'Headset' } };
    const t = await open(view, { replies: { devices: { ok: devices } } });
    const { page } = t;
    await page.getByRole('button', { name: 'Settings' }).click();
    await t.tick();
    const speakers = page.getByLabel('Speakers or headphones');
    assert.deepEqual(await speakers.locator('option').allInnerTexts(), [
      'Same as the system',
      'USB DAC (not connected)',
      'Speakers',
      'HDMI TV',
    ]);
    assert.equal(await speakers.evaluate((s) => s.selectedOptions[0].textContent), 'USB DAC (not connected)');
    await speakers.selectOption({ label: 'HDMI TV' });
    await page.getByLabel('Second microphone, for duets').selectOption({ label: 'None' });
    await t.tick();
    await page.evaluate(() => window.fakeShell.reply('devices', { error: 'no sound server' }));
    await page.getByRole('button', { name: 'Find sound devices' }).click();
    await t.tick();
    assert.equal(await page.locator('dialog [role=alert]').innerText(), 'Can’t read the sound devices. Look once more.');
    assert.equal(await speakers.locator('option').count(), 4);
    assert.deepEqual((await t.posted('change_settings')).map((m) => m.args.patch), [
      { output: 'HDMI TV' },
      { secondMicrophone: null },
    ]);
    await t.close();
  });

  it('sends a typed Client ID as typed and asks for it again after wrong_client_id', async () => {
    const t = await open(fx.idle, {
      replies: { spotify_has_client_id: { ok: false }, spotify_sign_in: { error: { code: 'wrong_client_id' } } },
    });
    const { page } = t;
    await page.getByRole('button', { name: 'Settings' }).click();
    await t.tick();
    const connect = page.getByRole('button', { name: 'Connect Spotify' });
    const field = page.getByLabel('Paste the Client ID from your Spotify app');
    await field.fill('   ');
    assert.equal(await connect.isDisabled(), true);
    await field.fill(' 0123456789abcdef0123456789abcde ');
    await field.press('Enter');
    await t.tick();
    assert.deepEqual(await t.posted('spotify_sign_in'), [
      { command: 'spotify_sign_in', args: { clientId: ' 0123456789abcdef0123456789abcde ' } },
    ]);
    assert.equal(
      await page.locator('.spotify [role=alert]').innerText(),
      "Spotify doesn't know that Client ID. It has 32 letters and digits.",
    );
    assert.equal(await field.count(), 1);
    // A stored Client ID is used without asking for it.
    await page.evaluate(() => window.fakeShell.reply('spotify_has_client_id', { ok: true }));
    await t.push({ ...fx.idle, spotify: { signedIn: false, signingIn: true } });
    assert.equal(await page.getByText('Say yes to Spotify in your browser.').count(), 1);
    await t.push({ ...fx.idle, spotify: { signedIn: true, signingIn: false } });
    assert.equal(await page.getByText('Connected. You can search and start songs.').count(), 1);
    await t.push(fx.idle);
    await t.tick();
    assert.equal(await field.count(), 0);
    await connect.click();
    await t.tick();
    assert.deepEqual((await t.posted('spotify_sign_in'))[1].args, { clientId: null });
    assert.equal(await page.url(), `${server.origin}/`);
    await t.close();
  });

  it('offers the pause only with autoNext, writes null for no walk-on, hides the mixer’s pickers', async () => {
    const t = await open({ ...fx.idle, settings: { ...fx.settings, autoNext: false, walkOn: 'cheer' } });
    const { page } = t;
    await page.getByRole('button', { name: 'Settings' }).click();
    await t.tick();
    assert.equal(await page.getByLabel('Time for the next singer to get there').count(), 0, 'pause');
    const walkOn = page.getByLabel('Sound when the next singer is called up');
    assert.deepEqual(await walkOn.locator('option').allInnerTexts(), [
      'None', 'Goal horn', 'Air horn', 'Cheer', 'Applause', 'Boo', 'Drum roll', 'Ba dum tss', 'Ta-da', 'Trombone',
    ]);
    await walkOn.selectOption({ label: 'None' });
    await t.push({ ...fx.idle, settings: { ...fx.settings, autoNext: true, pauseSeconds: 30, ownVudev: true } });
    assert.equal(await page.getByLabel('Time for the next singer to get there').inputValue(), '30');
    assert.equal(await page.locator('dialog').getByLabel('Microphone', { exact: true }).count(), 0, 'microphone');
    assert.equal(await page.getByText('Only the echo').count(), 0, 'echo');
    await page.getByLabel('Look of the Stage').selectOption({ label: 'The eighties' });
    await t.tick();
    assert.deepEqual((await t.posted('change_settings')).map((m) => m.args.patch), [{ walkOn: null }, { theme: 'eighties' }]);
    await t.close();
  });

  it('writes a window size once when the fader is let go', async () => {
    const t = await open({ ...fx.idle, settings: { ...fx.settings, uiScale: 1.25 } });
    const { page } = t;
    await page.getByRole('button', { name: 'Settings' }).click();
    await t.tick();
    const size = page.getByRole('slider', { name: 'Size of this window' });
    assert.equal(await size.getAttribute('aria-valuetext'), '+25 %');
    await size.focus();
    for (let i = 0; i < 7; i += 1) await page.keyboard.down('ArrowLeft');
    await t.tick();
    assert.equal(await size.getAttribute('aria-valuetext'), '\u221210 %');
    assert.deepEqual(await t.posted('change_settings'), []);
    await page.keyboard.up('ArrowLeft');
    await t.tick();
    assert.deepEqual((await t.posted('change_settings')).map((m) => m.args.patch), [{ uiScale: 0.9 }]);
    await t.close();
  });

  it('writes guided on every way out of the guide', async () => {
    for (const leave of ['Skip all this', 'Escape', 'Pick a song']) {
      const t = await open({ ...fx.idle, settings: { ...fx.settings, guided: false } });
      const { page } = t;
      assert.equal(await page.locator('dialog.guide h2').innerText(), 'OPEN SPOTIFY');
      if (leave === 'Escape') await page.keyboard.press('Escape');
      else if (leave === 'Skip all this') await page.getByRole('button', { name: leave }).click();
      else {
        for (let i = 0; i < 3; i += 1) await page.getByRole('button', { name: 'Next' }).click();
        await page.getByRole('button', { name: 'Pick a song' }).click();
      }
      await t.tick();
      assert.equal(await page.locator('dialog').count(), 0, leave);
      assert.deepEqual((await t.posted('change_settings')).map((m) => m.args.patch), [{ guided: true }], leave);
      await t.close();
    }
  });
});

describe('the On the Stage card', () => {
  it('previews the line, hides words from the clock’s place, and follows the gap', async () => {
    const t = await open(fx.playing, { replies: { lyrics: { ok: fx.lyrics } } });
    const { page } = t;
    // A fresh snapshot sets the song clock on the paused time.
    await t.push({ ...fx.playing, song: fx.song() });
    await t.tick();
    assert.equal(await page.locator('.lines .now').innerText(), 'Line 14 goes like this');
    const finish = page.getByRole('button', { name: 'Finish the lyric' });
    assert.equal(await finish.isDisabled(), false);
    // 3.6 s on, the clock has passed the line that the last snapshot still offered.
    await t.tick(3600);
    await finish.click();
    await t.tick();
    assert.deepEqual(await t.posted('hide_words'), [
      { command: 'hide_words', args: { gap: { version: 7, fromMs: 70000, hushMs: 72000, untilMs: 78000 } } },
    ]);
    const gap = { version: 7, fromMs: 66000, hushMs: 68000, untilMs: 74000 };
    await t.push({ ...fx.playing, song: fx.song({ gap }) });
    assert.equal(await page.locator('.card [role=status]').innerText(), 'The next line will lose its words.');
    await t.push({ ...fx.playing, song: fx.song({ gap, heardMs: 66000 }) });
    assert.equal(await page.locator('.card [role=status]').innerText(), 'The words are gone. Do they know it?');
    await page.getByRole('button', { name: 'Give them back' }).click();
    await t.tick();
    assert.equal((await t.posted('show_words')).length, 1);
    await t.push({ ...fx.playing, song: fx.song({ playing: false }), sound: { ...fx.playing.sound, mode: 'off' } });
    assert.equal(await finish.isDisabled(), true);
    assert.equal(await page.getByText('The singer is in and gives the words away.').count(), 1);

    await t.push({ ...fx.playing, recap: { opened: 1, name: 'Last Friday', songs: 3, singers: 2, loudest: [], busiest: null, photos: [] } });
    assert.equal(await page.locator('.lines').count(), 0);
    assert.equal(await finish.count(), 0);
    await page.getByRole('button', { name: 'Take it down' }).click();
    await t.tick();
    assert.equal((await t.posted('recap_hide')).length, 1);
    assert.equal(await page.getByText('Looking back on Last Friday.').count(), 1);
    await t.close();
  });
});

describe('the update banner', () => {
  it('hides a found update for the run after "Later" but always shows the fetching', async () => {
    const t = await open(fx.updateFound);
    const { page } = t;
    const notesButton = page.getByRole('button', { name: 'What’s new' });
    await notesButton.click();
    await t.tick();
    assert.equal(await notesButton.getAttribute('aria-expanded'), 'true');
    await page.getByRole('button', { name: 'Later' }).click();
    await t.tick();
    assert.equal(await page.locator('.update').count(), 0);
    await t.push({ ...fx.party, update: { state: 'fetching', percent: 40 } });
    assert.equal(
      await page.locator('.update[role=status]').innerText(),
      'Fetching the new version: 40 % The app closes and comes back by itself.',
    );
    await t.push(fx.updateFound);
    assert.equal(await page.locator('.update').count(), 0);
    await t.close();
  });

  it('waits for the party to be over before it tells of an update', async () => {
    const t = await open({ ...fx.party, update: fx.updateFound.update });
    const { page } = t;
    assert.equal(await page.locator('.update').count(), 0);
    await t.push({ ...fx.updateFound, update: { state: 'not_installed' } });
    assert.equal(await page.locator('.update[role=alert]').count(), 1);
    await page.getByRole('button', { name: 'All right' }).click();
    await t.tick();
    assert.equal(await page.locator('.update').count(), 0);
    await t.close();
  });
});

describe('outside texts', () => {
  it('shows a guest name made of markup as plain text everywhere', async () => {
    const name = '<img src=x onerror="window.injected=1"><b>Zed</b>';
    const view = {
      ...fx.party,
      party: { ...fx.party.party, lineup: [fx.entry(name, 'Africa')] },
      doors: {
        ...fx.party.doors,
        guests: [{ id: 9, name, here: true }],
        wishes: [{ id: 31, guest: 9, singer: name, fans: [], ...fx.hit(name) }],
        photos: [{ id: 41, guest: 9, name, me: false }],
      },
      update: { state: 'found', version: '0.5.0', notes: `${name}\nline two` },
    };
    const t = await open(view, { replies: { photo: { ok: fx.photo } } });
    const { page } = t;
    for (const tab of ['Line-up', 'Wishes', 'Guests', 'Photos']) {
      await page.getByRole('button', { name: new RegExp(`^${tab}`) }).click();
      await t.tick(200);
      assert.ok((await page.locator('.lineup').textContent()).includes(name), `${tab}: ${await page.locator('.lineup').textContent()}`);
    }
    const markup = await page.evaluate(() => ({
      injected: window.injected === 1,
      bold: document.querySelectorAll('.lineup b b').length,
      images: [...document.querySelectorAll('img')].map((img) => img.alt),
    }));
    assert.deepEqual(markup, { injected: false, bold: 0, images: [`Photo by ${name}`] });
    await page.getByRole('searchbox').focus();
    await page.getByRole('searchbox').fill('zz');
    await t.tick();
    const offered = await page.locator('.hits datalist option').evaluateAll((options) => options.map((o) => o.value));
    assert.ok(offered.includes(name), offered.join(' | '));
    await page.keyboard.press('Escape');
    // Release notes keep their line breaks by styling alone.
    await t.push({ ...view, doors: null, song: null, party: fx.idle.party });
    await page.getByRole('button', { name: 'What’s new' }).click();
    await t.tick();
    assert.equal(await page.locator('.update .notes').innerText(), `${name}\nline two`);
    assert.equal(await page.locator('.update .notes *').count(), 0);
    await t.close();
  });
});

describe('screenshots', () => {
  const named = {
    idle: fx.idle,
    playing: fx.playing,
    called: fx.called,
    party: fx.party,
    update: fx.updateFound,
  };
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
  for (const [label, size] of [['wide', WIDE], ['narrow', NARROW], ['smallest', SMALLEST]]) {
    it(`saves every card and dialog at the ${label} width`, async () => {
      for (const [name, view] of Object.entries(named)) {
        const t = await open(view, { replies, size });
        await t.tick(500);
        await t.page.screenshot({ path: `${screenshots}/${name}-${label}.png`, fullPage: true, animations: 'disabled' });
        if (name === 'party') {
          for (const tab of ['Wishes', 'Guests', 'Photos']) {
            await t.page.getByRole('button', { name: new RegExp(`^${tab}`) }).click();
            await t.tick(200);
            await t.page.locator('.lineup').screenshot({ path: `${screenshots}/party-${tab.toLowerCase()}-${label}.png` });
          }
        }
        await t.close();
      }
      const dialogs = [
        ['party-start', fx.idle, 'Party'],
        ['party-open', fx.party, 'Party'],
        ['games', fx.called, 'Games'],
        ['settings', { ...fx.idle, update: { state: 'found', version: '0.5.0', notes: '' } }, 'Settings'],
        ['playlists', { ...fx.idle, spotify: { signedIn: true, signingIn: false } }, 'Playlists'],
        ['guide', { ...fx.idle, settings: { ...fx.settings, guided: false } }, null],
        ['search', fx.idle, null],
        ['mute', fx.idle, null],
      ];
      for (const [name, view, button] of dialogs) {
        const t = await open(view, { replies, size });
        if (button) await t.page.getByRole('button', { name: button, exact: true }).click();
        if (name === 'search') await t.page.getByRole('searchbox').fill('africa');
        if (name === 'mute') await t.page.keyboard.press('m');
        await t.tick(700);
        await t.page.screenshot({ path: `${screenshots}/${name}-${label}.png`, animations: 'disabled' });
        await t.close();
      }
    });
  }
});
