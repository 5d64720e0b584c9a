import { render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  findGap,
  gapAt,
  hushedText,
  lineAt,
  lineEnd,
  lyricState,
  sameLyricState,
  splitWords,
  useLyricState,
  useSyncedLines,
  withGap,
} from '../../src/shared/lyrics.js';
import { setTransport } from '../../src/shared/transport.js';
import { fakeTransport, settle } from './fake-transport.js';

const line = (start_ms, text, { end_ms = null, words = [] } = {}) => ({ start_ms, end_ms, text, words });
const timed = (start_ms, pairs, end_ms = null) =>
  line(start_ms, pairs.map(([, text]) => text).join(''), {
    end_ms,
    words: pairs.map(([ms, text]) => ({ start_ms: ms, text })),
  });

// The parts of a state a case looks at.
const pick = (state, keys) => Object.fromEntries(keys.map((key) => [key, state[key]]));

describe('lineAt and lineEnd', () => {
  const lines = [line(1000, 'a'), line(2000, 'b'), line(2000, 'c'), line(5000, '')];

  it.each([
    [0, -1],
    [999, -1],
    [1000, 0],
    [1999.5, 0],
    [2000, 2], // the last of equal starts
    [4999, 2],
    [5000, 3],
    [1e9, 3],
  ])('at %d the current line is %d', (t, index) => {
    expect(lineAt(lines, t)).toBe(index);
  });

  it('has no current line in an empty list', () => {
    expect(lineAt([], 5)).toBe(-1);
  });

  it.each([
    ['a given end', [line(0, 'abc', { end_ms: 900 }), line(500, 'x')], 0, 900],
    ['reading time when the next line is far', [line(0, 'abcd'), line(9000, 'x')], 0, 2940],
    ['the next start when it comes sooner, even an empty line', [line(0, 'abcd'), line(1000, '')], 0, 1000],
    ['reading time for the last line', [line(100, '')], 0, 2600],
    ['0 for no line', [line(0, 'a')], 3, 0],
  ])('ends at %s', (_, lines2, k, end) => {
    expect(lineEnd(lines2, k)).toBe(end);
  });
});

describe('lyricState', () => {
  const keys = ['line', 'words', 'sung', 'gone', 'after', 'dots', 'pause', 'from', 'until'];

  describe('one line at 10000 ms', () => {
    const lines = [line(10000, 'First line')];
    it.each([
      [0, { line: -1, after: 'First line', dots: 0, pause: true, from: 0, until: 10000 }],
      [7500, { line: -1, after: 'First line', dots: 3, pause: false, from: 0, until: 10000 }],
      [7000, { dots: 3, pause: false }], // 3000 ms before: the count-in starts
      [6999, { dots: 0, pause: true }],
      [8000, { dots: 2 }],
      [8500, { dots: 2 }],
      [9000, { dots: 1 }],
      [9500, { dots: 1 }],
      [9999.9, { dots: 1 }],
      [10000, { line: 0, words: ['First line'], sung: 1, dots: 0, pause: false }],
    ])('at %d', (t, expected) => {
      expect(pick(lyricState(lines, t), Object.keys(expected))).toEqual(expected);
    });
  });

  it('counts no pause before a first line within 8000 ms of the start', () => {
    const state = lyricState([line(5000, 'Hello there')], 0);
    expect(pick(state, keys)).toEqual({
      line: -1, words: [], sung: 0, gone: 0, after: 'Hello there', dots: 0, pause: false, from: 0, until: Infinity,
    });
  });

  describe('a 20-character line at 20000 without an end, next line at 40000', () => {
    const lines = [line(20000, 'twenty characters!!!'), line(40000, 'Next one')];
    it.each([
      [24699.9, { line: 0, sung: 1, pause: false, after: 'Next one' }],
      // The line ends at 24700; that instant already belongs to the pause.
      [24700, { line: -1, pause: true, from: 24700, until: 40000, after: '' }],
      [29999, { pause: true, after: '' }],
      [30000, { pause: true, after: 'Next one', dots: 0 }],
      [37000, { pause: false, dots: 3, after: 'Next one' }],
      [40000, { line: 1, pause: false, dots: 0 }],
    ])('at %d', (t, expected) => {
      expect(pick(lyricState(lines, t), Object.keys(expected))).toEqual(expected);
    });
  });

  it('keeps a finished line fully sung until a next line that is not far enough for a pause', () => {
    const lines = [line(20000, 'twenty characters!!!'), line(30000, 'Next one')];
    for (const t of [24700, 27000, 29999]) {
      expect(pick(lyricState(lines, t), ['line', 'sung', 'gone', 'pause', 'dots'])).toEqual({
        line: 0, sung: 1, gone: 1, pause: false, dots: 0,
      });
    }
  });

  it('pauses for good after the last line', () => {
    expect(pick(lyricState([line(0, 'Only', { end_ms: 1000 })], 1000), keys)).toEqual({
      line: -1, words: [], sung: 0, gone: 0, after: '', dots: 0, pause: true, from: 1000, until: Infinity,
    });
  });

  it('counts started words and skips empty lines for the next one', () => {
    const lines = [
      line(0, 'before'),
      timed(1000, [[1000, 'one '], [1400, 'two '], [1800, 'three']]),
      line(3000, ''),
      line(4000, 'after'),
    ];
    expect(pick(lyricState(lines, 1500), ['line', 'words', 'sung', 'gone', 'next', 'after'])).toEqual({
      line: 1, words: ['one ', 'two ', 'three'], sung: 2, gone: 3, next: 3, after: 'after',
    });
    expect(lyricState(lines, 1500).before).toBe('before');
  });

  it('shows no words on an empty line that is not followed by a pause', () => {
    const state = lyricState([line(0, 'a'), line(1000, ''), line(3000, 'b')], 1500);
    expect(pick(state, ['line', 'words', 'after', 'pause'])).toEqual({ line: 1, words: [], after: 'b', pause: false });
  });
});

describe('splitWords', () => {
  it.each([
    ['', []],
    ['   ', []],
    ['one', ['one']],
    ['  one two  three ', ['one ', 'two  ', 'three ']],
    ['a\tb', ['a\t', 'b']],
  ])('%j', (text, words) => {
    expect(splitWords(text)).toEqual(words);
  });
});

describe('the lyric gap', () => {
  // An untimed line of 5 words at 20000 to 24000, the next line 25000 to 28000.
  const lines = [
    line(15000, 'warm up line', { end_ms: 18000 }),
    line(20000, 'one two three four five', { end_ms: 24000 }),
    line(25000, 'the next line here', { end_ms: 28000 }),
    line(40000, 'far later line with words', { end_ms: 44000 }),
  ];
  const gap = { version: 7, fromMs: 20000, hushMs: 22000, untilMs: 28000 };

  it('joins the following line and hushes from the middle of the untimed line', () => {
    expect(gapAt(lines, 1, 7)).toEqual(gap);
  });

  it('passes over a line less than 1500 ms ahead', () => {
    expect(findGap(lines, 18000, 7)).toEqual(gap);
    expect(findGap(lines, 18500, 7)).toEqual(gap);
    // 20000 < 20500: skipped for the next line's own gap
    expect(findGap(lines, 19000, 7)).toEqual({ version: 7, fromMs: 25000, hushMs: 26500, untilMs: 28000 });
    expect(findGap(lines, 40000, 7)).toBeNull();
  });

  it.each([
    ['a line of 3 words', [line(0, 'one two three', { end_ms: 3000 })], 0],
    ['a line over 20000 ms', [line(0, 'one two three four', { end_ms: 25000 })], 0],
    ['no such line', [], 0],
    [
      'a timed line whose middle word starts at the line end',
      [timed(0, [[0, 'a '], [100, 'b '], [5000, 'c '], [5100, 'd']], 5000)],
      0,
    ],
  ])('never comes from %s', (_, lines2, k) => {
    expect(gapAt(lines2, k, 1)).toBeNull();
  });

  it('hushes a timed line from its word at half the count, and rounds halves up untimed', () => {
    const words = timed(1000, [[1000, 'a '], [1200, 'b '], [1400, 'c '], [1600, 'd '], [1800, 'e']], 3000);
    // 5 words: 3 stay visible, so the fourth word starts the hush
    expect(gapAt([words], 0, 1)).toEqual({ version: 1, fromMs: 1000, hushMs: 1600, untilMs: 3000 });
    expect(gapAt([line(0, 'a b c d', { end_ms: 1001 })], 0, 1).hushMs).toBe(501);
  });

  it('does not join a following line that starts 3000 ms or more after the end, or has no text', () => {
    const far = [line(0, 'a b c d', { end_ms: 4000 }), line(7000, 'next', { end_ms: 9000 })];
    expect(gapAt(far, 0, 1).untilMs).toBe(4000);
    const empty = [line(0, 'a b c d', { end_ms: 4000 }), line(4500, '', { end_ms: 9000 })];
    expect(gapAt(empty, 0, 1).untilMs).toBe(4000);
  });

  it('shows the preview of the gap line cut short and hides the joined line', () => {
    expect(hushedText(lines[1], gap)).toBe('one two three …');
    expect(hushedText(lines[2], gap)).toBe('');
    expect(hushedText(lines[0], gap)).toBe('warm up line');
    expect(hushedText(lines[3], gap)).toBe('far later line with words');
  });

  it.each([
    [16000, { line: 0, after: 'one two three …' }],
    [20000, { line: 1, words: ['one ', 'two ', 'three ', 'four ', 'five'], sung: 5, gone: 3, after: '' }],
    [25000, { line: 2, sung: 4, gone: 0 }],
    [27999, { line: 2, gone: 0 }],
  ])('applied at %d', (t, expected) => {
    const state = withGap(lyricState(lines, t), lines, gap, t);
    expect(pick(state, Object.keys(expected))).toEqual(expected);
  });

  it('hides timed words from the first that starts in the hush window', () => {
    const gapLine = timed(0, [[0, 'a '], [100, 'b '], [200, 'c '], [300, 'd']], 1000);
    const timedGap = gapAt([gapLine], 0, 1);
    expect(timedGap.hushMs).toBe(200);
    const state = withGap(lyricState([gapLine], 250), [gapLine], timedGap, 250);
    expect(pick(state, ['sung', 'gone'])).toEqual({ sung: 3, gone: 2 });
  });

  it('leaves the state alone without a gap and once the gap is over', () => {
    const state = lyricState(lines, 20000);
    expect(withGap(state, lines, null, 20000)).toBe(state);
    const over = lyricState(lines, 28000);
    expect(withGap(over, lines, gap, 28000)).toBe(over);
  });
});

describe('sameLyricState', () => {
  it('compares every key and the words one by one', () => {
    const lines = [line(0, 'a b'), line(20000, 'c')];
    const a = lyricState(lines, 100);
    expect(sameLyricState(a, lyricState(lines, 200))).toBe(true);
    expect(sameLyricState(a, { ...a, words: ['other'] })).toBe(false);
    expect(sameLyricState(a, { ...a, until: 5 })).toBe(false);
  });
});

describe('useSyncedLines', () => {
  let root;
  let got;
  function Probe({ song }) {
    got = useSyncedLines(song);
    return null;
  }
  beforeEach(() => {
    root = document.createElement('div');
  });
  afterEach(() => render(null, root));

  const synced = (version) => ({ version, lyrics: 'synced' });
  const reply = (lines) => ({ kind: 'synced', lines });

  it('fetches once per version and drops the reply of an old version', async () => {
    const fake = fakeTransport();
    setTransport(fake);
    act(() => render(<Probe song={synced(1)} />, root));
    expect(got).toEqual([]);
    act(() => render(<Probe song={synced(1)} />, root));
    expect(fake.pending('lyrics')).toHaveLength(1);

    act(() => render(<Probe song={synced(2)} />, root));
    expect(fake.pending('lyrics')).toHaveLength(2);
    await act(async () => {
      fake.pending('lyrics')[0].resolve(reply([line(0, 'old')]));
      await settle();
    });
    expect(got).toEqual([]);
    await act(async () => {
      fake.pending('lyrics')[1].resolve(reply([line(0, 'new')]));
      await settle();
    });
    expect(got.map((l) => l.text)).toEqual(['new']);
  });

  it('asks nothing unless the lyrics are synced, and keeps the empty list on other replies', async () => {
    const fake = fakeTransport();
    setTransport(fake);
    act(() => render(<Probe song={{ version: 1, lyrics: 'plain' }} />, root));
    act(() => render(<Probe song={null} />, root));
    expect(fake.pending('lyrics')).toHaveLength(0);
    const empty = got;

    act(() => render(<Probe song={synced(3)} />, root));
    await act(async () => {
      fake.pending('lyrics')[0].resolve({ kind: 'plain', lines: ['x'] });
      await settle();
    });
    expect(got).toBe(empty);
  });
});

describe('useLyricState', () => {
  let root;
  let renders;
  let state;
  function Probe({ clock, lines, gap }) {
    renders += 1;
    state = useLyricState(clock, lines, gap);
    return null;
  }
  beforeEach(() => {
    root = document.createElement('div');
    renders = 0;
    vi.useFakeTimers({ toFake: ['requestAnimationFrame', 'cancelAnimationFrame'] });
  });
  afterEach(() => {
    render(null, root);
    vi.useRealTimers();
  });

  it('follows the clock frame by frame and re-renders only when the state changes', () => {
    const lines = [timed(1000, [[1000, 'a '], [1500, 'b']]), line(3000, 'c d e f')];
    let t = 0;
    const clock = () => t;
    act(() => render(<Probe clock={clock} lines={lines} gap={null} />, root));
    expect(state.line).toBe(-1);
    const first = renders;

    act(() => vi.advanceTimersToNextFrame());
    act(() => vi.advanceTimersToNextFrame());
    expect(renders).toBe(first);

    t = 1200;
    act(() => vi.advanceTimersToNextFrame());
    expect(pick(state, ['line', 'sung'])).toEqual({ line: 0, sung: 1 });
    t = 1600;
    act(() => vi.advanceTimersToNextFrame());
    expect(state.sung).toBe(2);

    // A new gap is read at the next frame without a restart.
    const gap = gapAt(lines, 1, 1);
    t = 3000;
    act(() => render(<Probe clock={clock} lines={lines} gap={gap} />, root));
    act(() => vi.advanceTimersToNextFrame());
    expect(pick(state, ['line', 'gone'])).toEqual({ line: 1, gone: 2 });
  });
});
