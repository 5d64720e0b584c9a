import { render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { EntryIcon, Wave, waveStep, WAVE_BARS } from '../../src/shared/pieces.jsx';

const run = (values, steps, options) => {
  let now = 0;
  for (let i = 0; i < steps; i += 1) {
    now += 16;
    values = waveStep(values, { now, dt: 16, ...options });
  }
  return values;
};
const zeros = () => new Array(WAVE_BARS).fill(0);

describe('waveStep', () => {
  it('sinks every bar to rest when off, whatever the level', () => {
    const up = run(zeros(), 200, { on: true, level: 1, reducedMotion: false });
    expect(Math.max(...up)).toBeGreaterThan(0.3);
    const down = run(up, 600, { on: false, level: 1, reducedMotion: false });
    expect(down.every((value) => value < 0.001)).toBe(true);
  });

  it('rises fast and falls slowly', () => {
    const rise = waveStep([0], { now: 0, dt: 80, on: true, level: 1, reducedMotion: true });
    const fall = waveStep([1], { now: 0, dt: 80, on: false, level: 1, reducedMotion: true });
    expect(rise[0]).toBeCloseTo(0.5 * (1 - Math.exp(-1)), 6);
    expect(1 - fall[0]).toBeCloseTo(1 - Math.exp(-80 / 400), 6);
  });

  it('holds half the level without wobble when motion is reduced, and limits the level', () => {
    const still = run(zeros(), 400, { on: true, level: 3, reducedMotion: true });
    expect(still.every((value) => Math.abs(value - 0.5) < 1e-6)).toBe(true);
    const none = run(zeros(), 10, { on: true, level: -1, reducedMotion: false });
    expect(none.every((value) => value === 0)).toBe(true);
  });
});

describe('EntryIcon', () => {
  it.each([
    [{ singer: 'A' }, 'Song', 'M9 3h6v10H9zM5 10v3l3 4h8l3-4v-3M12 17v5M8 22h8'],
    [{ singer: 'A', rival: 'B' }, 'Battle', 'M2 12h7M5 7l5 5-5 5M22 12h-7M19 7l-5 5 5 5'],
    [{ singer: 'A', lucky: true }, 'From the wheel', 'M8 3h8l5 5v8l-5 5H8l-5-5V8zM12 3v18M3 12h18'],
  ])('draws the icon of %j', (entry, label, d) => {
    const root = document.createElement('div');
    act(() => render(<EntryIcon entry={entry} />, root));
    const svg = root.querySelector('svg');
    expect(svg.getAttribute('aria-label')).toBe(label);
    expect(svg.getAttribute('viewBox')).toBe('0 0 24 24');
    const path = svg.querySelector('path');
    expect(path.getAttribute('d')).toBe(d);
    expect(path.getAttribute('stroke')).toBe('currentColor');
    expect(path.getAttribute('stroke-width')).toBe('2.4');
    render(null, root);
  });
});

describe('Wave', () => {
  afterEach(() => vi.useRealTimers());

  it('draws 18 hidden bars and scales them each frame without re-rendering', () => {
    vi.useFakeTimers({ toFake: ['requestAnimationFrame', 'cancelAnimationFrame', 'performance'] });
    const root = document.createElement('div');
    act(() => render(<Wave on={false} level={1} />, root));
    const box = root.querySelector('div');
    expect(box.getAttribute('class')).toBe('wave');
    expect(box.getAttribute('aria-hidden')).toBe('true');
    expect(box.querySelectorAll('i')).toHaveLength(18);

    act(() => render(<Wave on level={1} />, root));
    expect(box.getAttribute('class')).toBe('wave on');
    for (let i = 0; i < 30; i += 1) vi.advanceTimersToNextFrame();
    const scales = [...box.querySelectorAll('i')].map((bar) => bar.style.transform);
    expect(scales.every((scale) => /^scaleY\(\d\.\d{3}\)$/.test(scale))).toBe(true);
    expect(scales.some((scale) => scale !== 'scaleY(0.000)')).toBe(true);

    render(null, root);
  });

  it('asks for no frames once flat with nothing to show, and moves again with a level', () => {
    vi.useFakeTimers({ toFake: ['requestAnimationFrame', 'cancelAnimationFrame', 'performance'] });
    const root = document.createElement('div');
    const scales = () => [...root.querySelectorAll('i')].map((bar) => bar.style.transform);
    const settles = () => {
      for (let i = 0; i < 600 && vi.getTimerCount() > 0; i += 1) vi.advanceTimersToNextFrame();
      return vi.getTimerCount() === 0;
    };

    act(() => render(<Wave on={false} level={0} />, root));
    expect(settles()).toBe(true);
    act(() => render(<Wave on level={0} />, root));
    expect(settles()).toBe(true); // on, but silent

    act(() => render(<Wave on level={0.8} />, root));
    for (let i = 0; i < 30; i += 1) vi.advanceTimersToNextFrame();
    expect(scales().some((scale) => scale !== 'scaleY(0.000)')).toBe(true);
    expect(vi.getTimerCount()).toBeGreaterThan(0);

    // Switched off, the bars fall to flat before the frames stop.
    act(() => render(<Wave on={false} level={0.8} />, root));
    expect(settles()).toBe(true);
    expect(scales().every((scale) => scale === 'scaleY(0.000)')).toBe(true);
    render(null, root);
  });
});
