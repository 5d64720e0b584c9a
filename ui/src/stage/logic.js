import { lineEnd } from '../shared/themes.js';

export const CHEER_LIMIT = 24;
export const CHEER_LIFE_MS = 4200;
export const POINTER_MS = 2500;
export const CONFETTI_PIECES = 70;
export const CONFETTI_SCORE = 85;
export const WHEEL_TURNS = 6;
export const WHEEL_RADIUS = 480;
export const LABEL_LIMIT = 20;
export const RECAP_ROWS = 3;
export const RECAP_PHOTOS = 3;
export const RECAP_PAGE_MS = 6000;
export const WELCOME_MS = 60000;

export const cheerSigns = { clap: '👏', fire: '🔥', heart: '❤️', mic: '🎤' };

const playing = (view) => Boolean(view?.song?.playing);

// The one scene the stage shows for a snapshot; the first rule that holds wins.
export function chooseScene(view) {
  const party = view?.party;
  if (party?.applause) return 'applause';
  if (party?.verdict) return 'verdict';
  if (party?.next) return 'nextup';
  if (view?.wheel && !playing(view)) return 'lucky';
  if (view?.recap && !playing(view)) return 'recap';
  if (view?.doors?.online && !playing(view) && !party?.singing) return 'welcome';
  return 'words';
}

const BLOCK_MIN = 2;
const BLOCK_MAX = 8;
const BREAK_MS = 4000;

// A battle's split of the lines: the singer starts, blocks of lines alternate, and a block
// ends at a break (an empty line or a long gap) once it holds two lines, or after eight.
export function duelSides(lines) {
  let side = 0;
  let count = 0;
  let previous = -1;
  let emptySince = false;
  return lines.map((line, k) => {
    if (line.text === '') {
      if (previous >= 0) emptySince = true;
      return side;
    }
    if (count >= BLOCK_MAX) {
      side = 1 - side;
      count = 0;
    } else if (
      count >= BLOCK_MIN &&
      previous >= 0 &&
      (emptySince || line.start_ms - lineEnd(lines, previous) > BREAK_MS)
    ) {
      side = 1 - side;
      count = 0;
    }
    count += 1;
    previous = k;
    emptySince = false;
    return side;
  });
}

export function duelWinner([singer, rival]) {
  if (singer === rival) return null;
  return singer > rival ? 0 : 1;
}

export function verdictHeadline(scores, names) {
  if (scores[0] === 0 && scores[1] === 0) return 'Too quiet to call';
  const winner = duelWinner(scores);
  if (winner === null) return 'A tie. Sing it again.';
  return `${names[winner]} wins`;
}

export function wheelStop(winner, count, id) {
  const slice = 360 / count;
  const jitter = ((((id * 37) % 61) / 60) - 0.5) * slice * 0.6;
  return WHEEL_TURNS * 360 - winner * slice + jitter;
}

// Index into the slice colours: alternate, with a third colour for the last of an odd
// count so that the first and last slices never match.
export function sliceColour(t, count) {
  if (count % 2 === 1 && t === count - 1) return 2;
  return t % 2;
}

export function sliceLabel(text) {
  if (text.length <= LABEL_LIMIT) return text;
  return `${text.slice(0, LABEL_LIMIT - 1).trimEnd()}…`;
}

export const sliceFontSize = (count) => {
  if (count > 6) return 36;
  if (count > 4) return 46;
  return 64;
};

export function recapLabel(recap) {
  const songs = `${recap.songs} ${recap.songs === 1 ? 'song' : 'songs'}`;
  let label = `${recap.name} · ${songs}`;
  if (recap.singers > 0) label += ` · ${recap.singers} ${recap.singers === 1 ? 'singer' : 'singers'}`;
  return label;
}

// The photos shown on a page of the recap's table.
export function tablePhotos(photos, page) {
  const shown = Math.min(RECAP_PHOTOS, photos.length);
  return Array.from({ length: shown }, (_, i) => photos[(page * RECAP_PHOTOS + i) % photos.length]);
}

export function pickOther(list, last, random = Math.random) {
  const rest = list.filter((item) => item !== last);
  if (rest.length === 0) return list[0];
  return rest[Math.min(rest.length - 1, Math.floor(random() * rest.length))];
}

export function artHash(a, b) {
  const x = Math.sin(12.9898 * a + 78.233 * b) * 43758.5453;
  return x - Math.floor(x);
}

// The share of a pause still to come: 1 at its start, 0 at its end, 1 when no line follows.
export function pauseLeft(now, from, until) {
  if (until === Infinity) return 1;
  return Math.min(1, Math.max(0, (until - now) / Math.max(1, until - from)));
}

export function smoothLevel(smoothed, level, step) {
  const tau = level > smoothed ? 90 : 450;
  return smoothed + (level - smoothed) * (1 - Math.exp(-step / tau));
}
