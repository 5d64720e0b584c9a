import { render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { commands, toProblem, useView } from '../../src/shared/bridge.js';
import { setTransport, webkitTransport } from '../../src/shared/transport.js';
import { fakeTransport, settle } from './fake-transport.js';

describe('toProblem', () => {
  it.each([
    ['a message text', 'there is no such party', { code: 'other', detail: 'there is no such party' }],
    ['null', null, { code: 'other', detail: 'null' }],
    ['a number', 42, { code: 'other', detail: '42' }],
    ['an object without code', { message: 'x' }, { code: 'other', detail: '[object Object]' }],
  ])('turns %s into an "other" problem', (_, reason, problem) => {
    expect(toProblem(reason)).toEqual(problem);
  });

  it.each([[{ code: 'no_page' }], [{ code: 'slow_down', detail: 30 }], [{ code: 'other', detail: 'x' }]])(
    'passes %j through as the same object',
    (record) => {
      expect(toProblem(record)).toBe(record);
    },
  );
});

describe('commands', () => {
  let fake;
  beforeEach(() => {
    fake = fakeTransport();
    setTransport(fake);
  });

  const song = { uri: 'spotify:track:x', title: 'T', artist: 'A', lengthMs: 1, lyrics: 'synced' };
  const rules = { wishes: true, reactions: true, photos: true, noApproval: false, songsEach: 3 };
  const gap = { version: 3, fromMs: 1, hushMs: 2, untilMs: 3 };

  // method, its arguments, the command, the argument object exactly (undefined: none)
  const table = [
    ['view', [], 'view', undefined],
    ['lyrics', [], 'lyrics', undefined],
    ['devices', [], 'devices', undefined],
    ['updateLook', [], 'update_look', undefined],
    ['updateInstall', [], 'update_install', undefined],
    ['spotifyPage', [], 'spotify_page', undefined],
    ['setMode', ['classic'], 'set_mode', { mode: 'classic' }],
    ['setMuted', [true], 'set_muted', { muted: true }],
    ['setMic', [false], 'set_mic', { on: false }],
    ['changeSettings', [{ volume: 0.5 }], 'change_settings', { patch: { volume: 0.5 } }],
    ['spotifySignIn', [null], 'spotify_sign_in', { clientId: null }],
    ['spotifyCancelSignIn', [], 'spotify_cancel_sign_in', undefined],
    ['spotifySignOut', [], 'spotify_sign_out', undefined],
    ['spotifyHasClientId', [], 'spotify_has_client_id', undefined],
    ['search', ['abba'], 'search', { words: 'abba' }],
    ['playlists', [], 'playlists', undefined],
    ['playlistSongs', ['p1', 2], 'playlist_songs', { id: 'p1', page: 2 }],
    ['singNow', ['Ann', song], 'sing_now', { singer: 'Ann', song }],
    ['lineAdd', ['Ann', song], 'line_add', { singer: 'Ann', song }],
    ['lineRemove', [4], 'line_remove', { id: 4 }],
    ['lineMove', [4, 0], 'line_move', { id: 4, place: 0 }],
    ['lineNext', [], 'line_next', undefined],
    ['linePass', [], 'line_pass', undefined],
    ['lineWait', [], 'line_wait', undefined],
    ['lineBattle', [4, null], 'line_battle', { id: 4, rival: null }],
    ['wheelSpin', [['a', 'b'], 1], 'wheel_spin', { slices: ['a', 'b'], winner: 1 }],
    ['wheelAway', [], 'wheel_away', undefined],
    ['hideWords', [gap], 'hide_words', { gap }],
    ['showWords', [], 'show_words', undefined],
    ['openDoors', ['Fri', rules], 'open_doors', { name: 'Fri', rules }],
    ['closeDoors', [], 'close_doors', undefined],
    ['setHouseRules', [rules], 'set_house_rules', { rules }],
    ['wishApprove', [9], 'wish_approve', { id: 9 }],
    ['wishDecline', [9], 'wish_decline', { id: 9 }],
    ['guestRemove', [2], 'guest_remove', { id: 2 }],
    ['photo', [1700000000, 5], 'photo', { party: 1700000000, id: 5 }],
    ['photoRemove', [5], 'photo_remove', { id: 5 }],
    ['photosOpen', [1700000000], 'photos_open', { party: 1700000000 }],
    ['pastParties', [], 'past_parties', undefined],
    ['recapShow', [1700000000], 'recap_show', { opened: 1700000000 }],
    ['recapHide', [], 'recap_hide', undefined],
    ['tune', [{ key: -2 }], 'tune', { patch: { key: -2 } }],
    ['seek', [61000], 'seek', { positionMs: 61000 }],
    ['playJingle', ['air_horn'], 'play_jingle', { jingle: 'air_horn' }],
    ['hushBoard', [], 'hush_board', undefined],
    ['setPlaying', [false], 'set_playing', { playing: false }],
    ['openStage', [], 'open_stage', undefined],
    ['toggleFullScreen', [], 'toggle_full_screen', undefined],
  ];

  it('has one wrapper per host command and the two event subscriptions', () => {
    expect(table).toHaveLength(48);
    expect(Object.keys(commands).sort()).toEqual(
      [...table.map(([method]) => method), 'onView', 'onReaction'].sort(),
    );
  });

  it.each(table)('%s sends its command with exactly its argument keys', (method, args, command, sent) => {
    commands[method](...args);
    expect(fake.calls).toHaveLength(1);
    const [call] = fake.calls;
    expect(call.command).toBe(command);
    if (sent === undefined) {
      expect(call.args).toBeUndefined();
    } else {
      expect(call.args).toStrictEqual(sent);
      expect(Object.keys(call.args)).toEqual(Object.keys(sent));
    }
  });

  it('hands back the reply and the failure unchanged', async () => {
    const reply = commands.lineAdd('Ann', song);
    const failure = commands.search('abba');
    fake.calls[0].resolve(false);
    const problem = { code: 'slow_down', detail: 30 };
    fake.calls[1].reject(problem);
    await expect(reply).resolves.toBe(false);
    await expect(failure).rejects.toBe(problem);
  });

  it('gives each event payload to onView and onReaction callbacks', async () => {
    const views = [];
    const reactions = [];
    const offView = await commands.onView((view) => views.push(view));
    await commands.onReaction((kind) => reactions.push(kind));
    fake.emit('view', { version: '1' });
    fake.emit('reaction', 'fire');
    offView();
    fake.emit('view', { version: '2' });
    expect(views).toEqual([{ version: '1' }]);
    expect(reactions).toEqual(['fire']);
  });
});

describe('useView', () => {
  let root;
  let seen;
  function Probe() {
    const view = useView();
    seen.push(view);
    return <p>{view === null ? 'none' : view.version}</p>;
  }

  beforeEach(() => {
    root = document.createElement('div');
    document.body.append(root);
    seen = [];
  });
  afterEach(() => {
    render(null, root);
    root.remove();
  });

  it('is null until the first view, then follows the reply and every event', async () => {
    const fake = fakeTransport();
    setTransport(fake);
    act(() => render(<Probe />, root));
    expect(root.textContent).toBe('none');
    expect(fake.pending('view')).toHaveLength(1);

    await act(async () => {
      fake.pending('view')[0].resolve({ version: 'a' });
      await settle();
    });
    expect(root.textContent).toBe('a');

    act(() => fake.emit('view', { version: 'b' }));
    expect(root.textContent).toBe('b');
  });

  it('shows whichever arrives last, even a reply older than an event', async () => {
    const fake = fakeTransport();
    setTransport(fake);
    act(() => render(<Probe />, root));
    await act(settle);
    act(() => fake.emit('view', { version: 'event' }));
    await act(async () => {
      fake.pending('view')[0].resolve({ version: 'reply' });
      await settle();
    });
    expect(root.textContent).toBe('reply');
    act(() => fake.emit('view', { version: 'next' }));
    expect(root.textContent).toBe('next');
  });

  it('stays null when the first call fails and no event comes', async () => {
    const fake = fakeTransport();
    setTransport(fake);
    act(() => render(<Probe />, root));
    await act(async () => {
      fake.pending('view')[0].reject('no host');
      await settle();
    });
    expect(root.textContent).toBe('none');
  });

  it('drops a reply that comes after unmounting and unlistens once listening is set up', async () => {
    const fake = fakeTransport({ holdListen: true });
    setTransport(fake);
    act(() => render(<Probe />, root));
    act(() => render(null, root));
    const renders = seen.length;

    await act(async () => {
      fake.pending('view')[0].resolve({ version: 'late' });
      await settle();
    });
    expect(seen).toHaveLength(renders);
    expect(fake.unlistened()).toBe(0);

    await act(async () => {
      fake.establish();
      await settle();
    });
    expect(fake.unlistened()).toBe(1);
    expect(fake.listening('view')).toBe(0);
  });
});

describe('webkitTransport', () => {
  function shell(answer) {
    const posted = [];
    const win = {
      webkit: {
        messageHandlers: {
          lvx: {
            postMessage: (message) => {
              posted.push(message);
              return answer(message);
            },
          },
        },
      },
    };
    return { win, posted };
  }

  it('posts the command with its arguments and unwraps the reply', async () => {
    const { win, posted } = shell(() => Promise.resolve({ ok: [1, 2] }));
    const transport = webkitTransport(win);
    await expect(transport.invoke('search', { words: 'ab' })).resolves.toEqual([1, 2]);
    await expect(transport.invoke('view')).resolves.toEqual([1, 2]);
    expect(posted).toEqual([{ command: 'search', args: { words: 'ab' } }, { command: 'view' }]);
  });

  it('rejects with a structured failure, a shell message, or a missing shell', async () => {
    const problem = { code: 'refused', detail: 'no' };
    await expect(webkitTransport(shell(() => Promise.resolve({ error: problem })).win).invoke('seek'))
      .rejects.toEqual(problem);
    await expect(webkitTransport(shell(() => Promise.reject('not allowed')).win).invoke('seek'))
      .rejects.toBe('not allowed');
    await expect(webkitTransport({}).invoke('view')).rejects.toBe('the window shell is not there');
  });

  it('delivers evaluated events to the listeners of that event until they unlisten', async () => {
    const { win } = shell(() => Promise.resolve({ ok: null }));
    const transport = webkitTransport(win);
    const got = [];
    const off = await transport.listen('view', (record) => got.push(record));
    await transport.listen('reaction', () => got.push('wrong'));
    win.lvxBridge.deliver('view', { version: '1' });
    off();
    win.lvxBridge.deliver('view', { version: '2' });
    expect(got).toEqual([{ event: 'view', payload: { version: '1' } }]);
  });
});

// The shell sends every snapshot as JSON text, ten a second, mostly the same as the last.
describe('snapshots as the shell sends them', () => {
  let root;
  let renders;
  let win;
  let replies;
  function Probe() {
    const view = useView();
    renders += 1;
    return <p>{view === null ? 'none' : view.version}</p>;
  }

  beforeEach(() => {
    root = document.createElement('div');
    document.body.append(root);
    renders = 0;
    replies = [];
    win = {
      webkit: {
        messageHandlers: {
          lvx: { postMessage: () => new Promise((resolve) => replies.push(resolve)) },
        },
      },
    };
    setTransport(webkitTransport(win));
  });
  afterEach(() => {
    render(null, root);
    root.remove();
    vi.restoreAllMocks();
  });

  const send = (event, text) => act(() => win.lvxBridge.deliverText(event, text));

  it('parses and renders a snapshot only when its text changed', async () => {
    act(() => render(<Probe />, root));
    await act(settle);
    send('view', '{"version":"a"}');
    expect(root.textContent).toBe('a');
    const parse = vi.spyOn(JSON, 'parse');
    const before = renders;
    for (let i = 0; i < 20; i += 1) send('view', '{"version":"a"}');
    expect(parse).not.toHaveBeenCalled();
    expect(renders).toBe(before);
    send('view', '{"version":"b"}');
    expect(root.textContent).toBe('b');
    expect(renders).toBe(before + 1);
  });

  it('takes the next snapshot after a reply even when its text is the one before', async () => {
    act(() => render(<Probe />, root));
    await act(settle);
    send('view', '{"version":"event"}');
    await act(async () => {
      replies[0]({ ok: { version: 'older reply' } });
      await settle();
    });
    expect(root.textContent).toBe('older reply');
    send('view', '{"version":"event"}');
    expect(root.textContent).toBe('event');
  });

  it('hands every other event on, equal or not', async () => {
    const kinds = [];
    await commands.onReaction((kind) => kinds.push(kind));
    win.lvxBridge.deliverText('reaction', '"clap"');
    win.lvxBridge.deliverText('reaction', '"clap"');
    expect(kinds).toEqual(['clap', 'clap']);
  });
});
