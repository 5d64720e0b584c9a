import { describe, expect, it } from 'vitest';
import {
  candidateNames,
  dragTarget,
  droppedLink,
  isPartyBusy,
  lagText,
  moveEntry,
  partyDate,
  rowShift,
  sameSong,
  singerNames,
  waitingLine,
} from '../../../src/control/logic.js';
import { spinSongs } from '../../../src/control/GamesDialog.jsx';

const entry = (id, singer, more = {}) => ({ id, singer, uri: `u${id}`, title: `T${id}`, artist: 'A', ...more });
const party = (more = {}) => ({ singing: null, applause: null, verdict: null, next: null, lineup: [], ...more });
const view = (more = {}) => ({ party: party(), doors: null, song: null, ...more });

describe('waiting line and singer names', () => {
  it('puts the called entry first and sorts names by code unit, rivals left out', () => {
    const v = view({
      party: party({
        singing: entry(1, 'Dan'),
        next: { entry: entry(2, 'Ann') },
        lineup: [entry(3, 'bob', { rival: 'Zoe' }), entry(4, 'Ann'), entry(5, '')],
      }),
      doors: { guests: [{ name: 'Cleo' }, { name: 'Dan' }] },
    });
    expect(waitingLine(v.party).map((e) => e.id)).toEqual([2, 3, 4, 5]);
    expect(singerNames(v)).toEqual(['Ann', 'Cleo', 'Dan', 'bob']);
  });
});

describe('sameSong', () => {
  it.each([
    [{ uri: 'a', title: 'X', artist: 'Y' }, { uri: 'a', title: 'other', artist: 'other' }, true],
    [{ uri: 'a', title: 'Africa', artist: 'Toto' }, { uri: 'b', title: 'AFRICA', artist: 'toto' }, true],
    [{ uri: 'a', title: 'Africa', artist: 'Toto' }, { uri: 'b', title: 'Africa', artist: 'Toto Live' }, false],
    // The line break keeps "ab"+"c" apart from "a"+"bc".
    [{ uri: 'a', title: 'ab', artist: 'c' }, { uri: 'b', title: 'a', artist: 'bc' }, false],
  ])('%o and %o: %s', (a, b, same) => expect(sameSong(a, b)).toBe(same));
});

describe('moving entries', () => {
  const list = [1, 2, 3, 4].map((id) => entry(id, 's'));
  it.each([
    [1, 2, [2, 3, 1, 4]],
    [4, 0, [4, 1, 2, 3]],
    [2, 99, [1, 3, 4, 2]],
    [9, 0, [1, 2, 3, 4]],
  ])('entry %i to place %i', (id, place, ids) => {
    expect(moveEntry(list, id, place).map((e) => e.id)).toEqual(ids);
  });

  it.each([
    // from, pulled px, row px, count, target
    [2, 22, 44, 5, 3],
    [2, -22, 44, 5, 2],
    [2, -23, 44, 5, 1],
    [2, 21, 44, 5, 2],
    [0, -200, 44, 5, 0],
    [3, 500, 44, 5, 4],
    [1, 10, 0, 5, 4],
  ])('from %i pulled %i by rows of %i in %i: %i', (from, pulled, row, count, to) => {
    expect(dragTarget(from, pulled, row, count)).toBe(to);
  });

  it('makes room for the pulled row', () => {
    const shifts = (from, to) => [0, 1, 2, 3, 4].map((i) => rowShift(i, from, to, 7, 44));
    expect(shifts(1, 3)).toEqual([0, 7, -44, -44, 0]);
    expect(shifts(3, 1)).toEqual([0, 44, 44, 7, 0]);
  });
});

describe('dropped links', () => {
  it.each([
    ['spotify:track:4uLU6hMCjMI75M1A2tKUQC', '', 'spotify:track:4uLU6hMCjMI75M1A2tKUQC'],
    ['', '  https://open.spotify.com/track/abc\r\nsecond', 'https://open.spotify.com/track/abc'],
    ['https://open.spotify.com/track/abc\nx', 'ignored', 'https://open.spotify.com/track/abc'],
    ['', 'spotify:album:abc', null],
    ['', 'http://open.spotify.com/track/abc', null],
    ['', 'https://open.spotify.com.example/track/abc', null],
    ['', 'see spotify:track:abc', null],
    ['', '', null],
  ])('%j / %j', (uris, plain, taken) => expect(droppedLink(uris, plain)).toBe(taken));
});

describe('small rules', () => {
  it('keeps the spin names trimmed, without blanks and repeats, case kept', () => {
    expect(candidateNames('Ann\n  ann  \n\nBob\nAnn\n')).toEqual(['Ann', 'ann', 'Bob']);
  });

  it('counts the party busy as the update waits for it', () => {
    expect(isPartyBusy(view())).toBe(false);
    expect(isPartyBusy(view({ song: { playing: false } }))).toBe(false);
    expect(isPartyBusy(view({ song: { playing: true } }))).toBe(true);
    expect(isPartyBusy(view({ doors: { guests: [] } }))).toBe(true);
    expect(isPartyBusy(view({ party: party({ verdict: {} }) }))).toBe(true);
  });

  it('writes the lag with one decimal and the date in British order', () => {
    expect(lagText(0)).toBe('0.0 s behind Spotify. Keep Spotify\u2019s own volume at full.');
    expect(lagText(2400).startsWith('2.4 s')).toBe(true);
    expect(partyDate(new Date(2026, 2, 5, 23, 30).getTime() / 1000)).toBe('5 March 2026');
  });

  it('spins only synced songs when two or more are, at most 12', () => {
    const songs = (synced, others) => [
      ...Array.from({ length: synced }, (_, i) => ({ title: `s${i}`, lyrics: 'synced' })),
      ...Array.from({ length: others }, (_, i) => ({ title: `o${i}`, lyrics: 'plain' })),
    ];
    expect(spinSongs(songs(3, 15)).map((s) => s.lyrics)).toEqual(['synced', 'synced', 'synced']);
    expect(spinSongs(songs(1, 17))).toHaveLength(12);
  });
});

describe('picking a playlist page for the wheel', () => {
  // A transport that answers playlist_songs from a table of pages.
  async function pick(songs, pages, random) {
    const { setTransport } = await import('../../../src/shared/transport.js');
    const { playlistPick } = await import('../../../src/control/GamesDialog.jsx');
    const asked = [];
    setTransport({
      invoke: (command, args) => {
        asked.push(args.page);
        return Promise.resolve([pages[args.page] ?? [], false]);
      },
      listen: () => Promise.resolve(() => {}),
    });
    const picked = await playlistPick({ id: 'p', songs }, random);
    return { asked, picked };
  }
  const page = (n, lyrics = 'synced') => Array.from({ length: n }, (_, i) => ({ title: `${n}-${i}`, lyrics }));

  it.each([
    // random draw, pages asked, songs used
    [0.9, [2], 5],
    [0.5, [1, 0], 20],
    [0.1, [0], 20],
  ])('draw %f asks pages %j', async (draw, asked, used) => {
    const result = await pick(45, { 0: page(20), 1: page(1), 2: page(5) }, () => draw);
    expect(result.asked).toEqual(asked);
    expect(result.picked).toHaveLength(Math.min(12, used));
  });
});
