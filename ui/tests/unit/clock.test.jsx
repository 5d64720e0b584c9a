import { render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { pickRandom, pickWinner, useSongClock, useWheelSettled } from '../../src/shared/clock.js';

describe('useSongClock', () => {
  let root;
  let clock;
  function Probe({ song }) {
    clock = useSongClock(song);
    return null;
  }
  beforeEach(() => {
    root = document.createElement('div');
    vi.useFakeTimers({ toFake: ['performance'] });
  });
  afterEach(() => {
    render(null, root);
    vi.useRealTimers();
  });

  const song = (heardMs, playing = true, speed = 0.9) => ({ heardMs, playing, speed });

  it('runs on from the last snapshot at the song speed and stands while paused', () => {
    act(() => render(<Probe song={song(60000)} />, root));
    vi.advanceTimersByTime(50);
    expect(clock()).toBeCloseTo(60045, 6);

    act(() => render(<Probe song={song(60000, false)} />, root));
    vi.advanceTimersByTime(5000);
    expect(clock()).toBe(60000);
  });

  it('steps to each new snapshot, keeps its base on a re-render, and stays one function', () => {
    const first = song(60000, true, 1);
    act(() => render(<Probe song={first} />, root));
    const same = clock;
    vi.advanceTimersByTime(90);
    expect(clock()).toBe(60090);
    act(() => render(<Probe song={first} />, root)); // no new record: no new base
    expect(clock()).toBe(60090);

    act(() => render(<Probe song={song(60080, true, 1)} />, root));
    expect(clock()).toBe(60080);
    vi.advanceTimersByTime(10);
    expect(clock()).toBe(60090);
    expect(clock).toBe(same);
  });

  it('gives 0 without a song and does not clamp a start below 0', () => {
    act(() => render(<Probe song={null} />, root));
    expect(clock()).toBe(0);
    act(() => render(<Probe song={song(-300, false)} />, root));
    expect(clock()).toBe(-300);
  });
});

describe('useWheelSettled', () => {
  let root;
  let settled;
  function Probe({ wheel }) {
    settled = useWheelSettled(wheel);
    return null;
  }
  beforeEach(() => {
    root = document.createElement('div');
    vi.useFakeTimers();
  });
  afterEach(() => {
    render(null, root);
    vi.useRealTimers();
  });

  const wheel = (id, spunMs) => ({ id, slices: ['a', 'b'], winner: 0, spunMs });

  it('settles when the spin ends, counting what was already spun', () => {
    act(() => render(<Probe wheel={wheel(1, 2500)} />, root));
    // Later snapshots bring a larger spunMs; the timer keeps its first length.
    act(() => render(<Probe wheel={wheel(1, 2600)} />, root));
    act(() => vi.advanceTimersByTime(3499));
    expect(settled).toBe(false);
    act(() => vi.advanceTimersByTime(1));
    expect(settled).toBe(true);
  });

  it('settles at once when the spin is long over, and unsettles for a new spin', () => {
    act(() => render(<Probe wheel={wheel(4, 9000)} />, root));
    act(() => vi.advanceTimersByTime(0));
    expect(settled).toBe(true);

    act(() => render(<Probe wheel={wheel(5, 0)} />, root));
    expect(settled).toBe(false);
    act(() => vi.advanceTimersByTime(6000));
    expect(settled).toBe(true);

    act(() => render(<Probe wheel={null} />, root));
    expect(settled).toBe(false);
  });
});

describe('pickWinner and pickRandom', () => {
  it.each([
    [1, 0.999999, 0],
    [1, 0, 0],
    [12, 0.999999, 11],
    [12, 0.5, 6],
    [3, 1, 2], // a draw that would reach n stays below it
  ])('with n %d and a draw of %d gives %d', (n, draw, index) => {
    expect(pickWinner(n, () => draw)).toBe(index);
  });

  it('returns the whole list shuffled when it is short, and n distinct items when long', () => {
    const draws = [0.7, 0.1, 0.4];
    let i = 0;
    expect(pickRandom(['a', 'b', 'c'], 12, () => draws[i++])).toEqual(['b', 'c', 'a']);

    const many = Array.from({ length: 20 }, (_, k) => `song ${k}`);
    const picked = pickRandom(many, 12);
    expect(picked).toHaveLength(12);
    expect(new Set(picked).size).toBe(12);
    expect(picked.every((item) => many.includes(item))).toBe(true);
  });
});
