import { describe, expect, it } from 'vitest';
import {
  artHash,
  chooseScene,
  duelSides,
  duelWinner,
  pauseLeft,
  pickOther,
  recapLabel,
  sliceColour,
  sliceLabel,
  tablePhotos,
  verdictHeadline,
  wheelStop,
} from '../../../src/stage/logic.js';

const entry = { id: 1, singer: 'Ana', title: 'T', artist: 'A' };
const view = ({ song = null, party = {}, doors = null, wheel = null, recap = null } = {}) => ({
  party: { singing: null, applause: null, verdict: null, next: null, ...party },
  song,
  doors,
  wheel,
  recap,
});
const playing = { playing: true };
const paused = { playing: false };
const online = { online: true, link: 'https://x', opened: 1 };
const offline = { online: false, link: 'https://x', opened: 1 };
const applause = { entry, singer: 'Ana', score: 50 };
const next = { entry, startsInMs: null, photo: null };
const wheel = { id: 1, slices: ['a', 'b'], winner: 0, spunMs: 0 };
const recap = { opened: 1, photos: [] };

describe('scene choice', () => {
  it.each([
    ['no view yet', null, 'words'],
    ['an empty view', view(), 'words'],
    ['applause over next up', view({ party: { applause, next } }), 'applause'],
    ['verdict over next up', view({ party: { verdict: {}, next } }), 'verdict'],
    ['next up over the wheel', view({ party: { next }, wheel }), 'nextup'],
    ['a wheel while a song plays', view({ song: playing, wheel }), 'words'],
    ['a wheel with the song paused', view({ song: paused, wheel }), 'lucky'],
    ['the wheel over the recap', view({ wheel, recap }), 'lucky'],
    ['a recap while a song plays', view({ song: playing, recap }), 'words'],
    ['a recap with the song paused', view({ song: paused, recap }), 'recap'],
    ['the recap over the welcome', view({ recap, doors: online }), 'recap'],
    ['doors online, nothing plays', view({ song: paused, doors: online }), 'welcome'],
    ['doors offline', view({ doors: offline }), 'words'],
    ['doors online while a song plays', view({ song: playing, doors: online }), 'words'],
    ['someone singing a paused song', view({ song: paused, doors: online, party: { singing: entry } }), 'words'],
  ])('%s', (_, snapshot, scene) => {
    expect(chooseScene(snapshot)).toBe(scene);
  });
});

const line = (start_ms, text, end_ms = start_ms + 2000) => ({ start_ms, end_ms, text, words: [] });

describe('battle split', () => {
  it.each([
    ['an empty line breaks after two lines', [line(0, 'a'), line(2000, 'b'), line(4000, ''), line(5000, 'c'), line(7000, 'd')], [0, 0, 0, 1, 1]],
    ['close lines stay with the singer', [line(0, 'a'), line(2000, 'b'), line(4000, 'c'), line(6000, 'd')], [0, 0, 0, 0]],
    ['the ninth line flips', Array.from({ length: 9 }, (_, k) => line(2000 * k, `l${k}`)), [0, 0, 0, 0, 0, 0, 0, 0, 1]],
    ['a break after one line waits for the next break', [line(0, 'a'), line(10000, 'b'), line(12000, 'c'), line(20000, 'd')], [0, 0, 0, 1]],
    ['a gap of exactly 4000 ms is no break', [line(0, 'a'), line(2000, 'b'), line(8000, 'c')], [0, 0, 0]],
    ['a gap just over 4000 ms is one', [line(0, 'a'), line(2000, 'b'), line(8001, 'c')], [0, 0, 1]],
  ])('%s', (_, lines, sides) => {
    expect(duelSides(lines)).toEqual(sides);
  });
});

describe('verdict', () => {
  it.each([
    [[0, 0], null, 'Too quiet to call'],
    [[40, 40], null, 'A tie. Sing it again.'],
    [[70, 55], 0, 'Ana wins'],
    [[55, 70], 1, 'Bo wins'],
  ])('%j', (scores, winner, headline) => {
    expect(duelWinner(scores)).toBe(winner);
    expect(verdictHeadline(scores, ['Ana', 'Bo'])).toBe(headline);
  });
});

describe('wheel', () => {
  it('always stops inside the winner\u2019s slice, the same way for the same id', () => {
    for (const count of [2, 3, 7, 12]) {
      const slice = 360 / count;
      for (let winner = 0; winner < count; winner += 1) {
        for (let id = 1; id < 80; id += 1) {
          const stop = wheelStop(winner, count, id);
          // The winner's centre sits at winner x slice; after turning by stop it is here:
          const centre = (((winner * slice + stop) % 360) + 540) % 360 - 180;
          expect(Math.abs(centre)).toBeLessThan(slice / 3);
          expect(wheelStop(winner, count, id)).toBe(stop);
        }
      }
    }
  });

  it('colours neighbours apart, odd counts included', () => {
    const colours = (n) => Array.from({ length: n }, (_, t) => sliceColour(t, n));
    expect(colours(3)).toEqual([0, 1, 2]);
    expect(colours(4)).toEqual([0, 1, 0, 1]);
    expect(colours(5)).toEqual([0, 1, 0, 1, 2]);
  });

  it('cuts a long label to 19 characters and an ellipsis', () => {
    expect(sliceLabel('x'.repeat(20))).toBe('x'.repeat(20));
    expect(sliceLabel('abcdefghijklmnopqr stuvw')).toBe('abcdefghijklmnopqr…');
    expect(sliceLabel('a'.repeat(21))).toBe(`${'a'.repeat(19)}…`);
  });
});

describe('recap', () => {
  it.each([
    [{ name: 'Fri', songs: 1, singers: 1 }, 'Fri · 1 song · 1 singer'],
    [{ name: 'Fri', songs: 4, singers: 0 }, 'Fri · 4 songs'],
    [{ name: 'Fri', songs: 0, singers: 3 }, 'Fri · 0 songs · 3 singers'],
  ])('labels %j', (recapView, label) => {
    expect(recapLabel(recapView)).toBe(label);
  });

  it('pages through photos three at a time, wrapping around', () => {
    const seven = [0, 1, 2, 3, 4, 5, 6];
    expect(tablePhotos(seven, 0)).toEqual([0, 1, 2]);
    expect(tablePhotos(seven, 2)).toEqual([6, 0, 1]);
    expect(tablePhotos([8, 9], 5)).toEqual([9, 8]);
  });
});

describe('pause art helpers', () => {
  it('never picks the last choice again while another is left', () => {
    for (const r of [0, 0.5, 0.999]) {
      expect(pickOther(['a', 'b', 'c'], 'b', () => r)).not.toBe('b');
      expect(pickOther(['a', 'b'], 'a', () => r)).toBe('b');
    }
    expect(pickOther(['a'], 'a', () => 0.7)).toBe('a');
  });

  it('measures what is left of a pause', () => {
    expect(pauseLeft(5000, 0, 10000)).toBe(0.5);
    expect(pauseLeft(12000, 0, 10000)).toBe(0);
    expect(pauseLeft(-100, 0, 10000)).toBe(1);
    expect(pauseLeft(5000, 0, Infinity)).toBe(1);
  });

  it('hashes to a fixed number in [0, 1)', () => {
    const h = artHash(3, 2);
    expect(h).toBe(artHash(3, 2));
    expect(h).toBeGreaterThanOrEqual(0);
    expect(h).toBeLessThan(1);
  });
});
