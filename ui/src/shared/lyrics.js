import { useEffect, useRef, useState } from 'preact/hooks';
import { commands } from './bridge.js';

export const PAUSE_MS = 8000;
export const PREVIEW_MS = 10000;
export const COUNT_IN_MS = 3000;
export const COUNT_IN_DOTS = 3;
export const GAP_LEAD_MS = 1500;
export const GAP_WORDS = 4;
export const GAP_FOLLOW_ON_MS = 3000;
export const GAP_SPAN_MS = 20000;

// Shared so that consumers keyed by the list do not restart on every empty answer.
const NO_LINES = Object.freeze([]);

const hasText = (line) => line !== undefined && line.text !== '';
const half = (n) => Math.ceil(n / 2);

// Lines of the song's current version, or an empty list while there are none.
export function useSyncedLines(song) {
  const synced = song ? song.lyrics === 'synced' : false;
  const key = song && synced ? String(song.version) : null;
  const [held, setHeld] = useState({ key: null, lines: NO_LINES });

  useEffect(() => {
    if (key === null) return undefined;
    let current = true;
    commands.lyrics().then(
      (reply) => {
        if (current && reply && reply.kind === 'synced') setHeld({ key, lines: reply.lines });
      },
      () => {},
    );
    return () => {
      current = false;
    };
  }, [key]);

  return key !== null && held.key === key ? held.lines : NO_LINES;
}

export function readingTime(text) {
  return 2500 + 110 * text.length;
}

export function lineEnd(lines, k) {
  const line = lines[k];
  if (line === undefined) return 0;
  if (line.end_ms != null) return line.end_ms;
  const next = lines[k + 1];
  return Math.min(line.start_ms + readingTime(line.text), next ? next.start_ms : Infinity);
}

// Index of the last line that has started at t (the last of equal starts), or -1.
export function lineAt(lines, t) {
  let low = 0;
  let high = lines.length;
  while (low < high) {
    const middle = (low + high) >> 1;
    if (lines[middle].start_ms <= t) low = middle + 1;
    else high = middle;
  }
  return low - 1;
}

function nextWithText(lines, n) {
  for (let k = n + 1; k < lines.length; k += 1) {
    if (hasText(lines[k])) return k;
  }
  return -1;
}

export function lyricState(lines, t) {
  const n = lineAt(lines, t);
  const line = n >= 0 ? lines[n] : undefined;
  const next = nextWithText(lines, n);
  const nextLine = next >= 0 ? lines[next] : undefined;
  const nextStart = nextLine ? nextLine.start_ms : Infinity;
  const nextText = nextLine ? nextLine.text : '';

  let end = 0;
  if (line) {
    if (line.end_ms != null) end = line.end_ms;
    else end = hasText(line) ? line.start_ms + readingTime(line.text) : line.start_ms;
  }

  // A line is over from its end on: the instant of the end already belongs to the pause.
  const over = !line || !hasText(line) || t >= end;
  if (over && nextStart - Math.min(end, t) > PAUSE_MS) {
    const wait = nextStart - t;
    const close = wait <= COUNT_IN_MS;
    return {
      before: '',
      words: [],
      sung: 0,
      gone: 0,
      line: -1,
      next,
      after: wait <= PREVIEW_MS ? nextText : '',
      dots: close ? Math.max(1, Math.ceil((wait / COUNT_IN_MS) * COUNT_IN_DOTS)) : 0,
      pause: !close,
      from: end,
      until: nextStart,
    };
  }

  let words = [];
  if (line && line.words.length > 0) words = line.words;
  else if (line && hasText(line)) words = [{ start_ms: line.start_ms, text: line.text }];
  return {
    before: n > 0 ? lines[n - 1].text : '',
    words: words.map((word) => word.text),
    sung: words.filter((word) => word.start_ms <= t).length,
    gone: words.length,
    line: n,
    next,
    after: nextText,
    dots: 0,
    pause: false,
    from: 0,
    until: Infinity,
  };
}

// Each run of non-blank characters with the blanks after it is one word.
export function splitWords(text) {
  return text.replace(/^\s+/, '').match(/\S+\s*/g) ?? [];
}

const wordTexts = (line) =>
  line.words.length > 0 ? line.words.map((word) => word.text) : splitWords(line.text);

export function gapAt(lines, k, version) {
  const line = lines[k];
  if (line === undefined) return null;
  const timed = line.words.length > 0;
  const count = timed ? line.words.length : splitWords(line.text).length;
  if (count < GAP_WORDS) return null;

  const end = lineEnd(lines, k);
  let hush;
  if (timed) hush = line.words[half(count)]?.start_ms ?? end;
  else hush = Math.round((line.start_ms + end) / 2);

  const following = lines[k + 1];
  const until =
    hasText(following) && following.start_ms - end < GAP_FOLLOW_ON_MS
      ? lineEnd(lines, k + 1)
      : end;

  if (hush >= until || until - line.start_ms > GAP_SPAN_MS) return null;
  return { version, fromMs: line.start_ms, hushMs: hush, untilMs: until };
}

export function findGap(lines, t, version) {
  for (let k = lineAt(lines, t) + 1; k < lines.length; k += 1) {
    const gap = gapAt(lines, k, version);
    if (gap !== null && gap.fromMs >= t + GAP_LEAD_MS) return gap;
  }
  return null;
}

export function hushedText(line, gap) {
  if (line.start_ms < gap.fromMs || line.start_ms >= gap.untilMs) return line.text;
  if (line.start_ms >= gap.hushMs) return '';
  const words = wordTexts(line);
  return `${words.slice(0, half(words.length)).join('').trimEnd()} …`;
}

export function withGap(state, lines, gap, t) {
  if (!gap || t >= gap.untilMs) return state;
  const hushed = (ms) => gap.hushMs <= ms && ms < gap.untilMs;

  const shown = { ...state };
  if (state.next >= 0 && state.after !== '') shown.after = hushedText(lines[state.next], gap);
  if (t < gap.fromMs) return shown;

  const line = lines[state.line];
  if (!hasText(line) || state.words.length === 0) return shown;

  if (line.words.length > 0) {
    const first = line.words.findIndex((word) => hushed(word.start_ms));
    shown.gone = first >= 0 ? first : line.words.length;
  } else {
    const words = splitWords(line.text);
    shown.words = words;
    shown.sung = words.length;
    shown.gone = hushed(line.start_ms) ? 0 : half(words.length);
  }
  return shown;
}

const STATE_KEYS = ['before', 'sung', 'gone', 'line', 'next', 'after', 'dots', 'pause', 'from', 'until'];

export function sameLyricState(a, b) {
  if (a.words.length !== b.words.length) return false;
  if (a.words.some((word, i) => word !== b.words[i])) return false;
  return STATE_KEYS.every((key) => a[key] === b[key]);
}

// The lyric state on the song clock, recomputed every display frame and stored only when
// it changes, so the page re-renders only when a word, line, dot or pause changes.
export function useLyricState(clock, lines, gap = null) {
  const gapRef = useRef(gap);
  gapRef.current = gap;
  const [state, setState] = useState(() => lyricState(lines, clock()));
  const stateRef = useRef(state);

  useEffect(() => {
    let frame = 0;
    const step = () => {
      const t = clock();
      const next = withGap(lyricState(lines, t), lines, gapRef.current, t);
      if (!sameLyricState(next, stateRef.current)) {
        stateRef.current = next;
        setState(next);
      }
      frame = requestAnimationFrame(step);
    };
    frame = requestAnimationFrame(step);
    return () => cancelAnimationFrame(frame);
  }, [clock, lines]);

  return state;
}
