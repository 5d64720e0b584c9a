import { useEffect, useRef } from 'preact/hooks';
import { entryKind } from './words.js';

const icons = {
  song: { label: 'Song', path: 'M9 3h6v10H9zM5 10v3l3 4h8l3-4v-3M12 17v5M8 22h8' },
  battle: { label: 'Battle', path: 'M2 12h7M5 7l5 5-5 5M22 12h-7M19 7l-5 5 5 5' },
  wheel: { label: 'From the wheel', path: 'M8 3h8l5 5v8l-5 5H8l-5-5V8zM12 3v18M3 12h18' },
};

const iconStyle = { flex: 'none', marginRight: '0.45em', verticalAlign: '-0.12em' };

export function EntryIcon({ entry }) {
  const icon = icons[entryKind(entry)];
  return (
    <svg
      viewBox="0 0 24 24"
      width="1em"
      height="1em"
      role="img"
      aria-label={icon.label}
      style={iconStyle}
    >
      <path
        d={icon.path}
        fill="none"
        stroke="currentColor"
        stroke-width="2.4"
        stroke-linecap="square"
      />
    </svg>
  );
}

export const WAVE_BARS = 18;
const RISE_MS = 80;
const FALL_MS = 400;

const clamp = (x, low, high) => Math.min(high, Math.max(low, x));

// One step of the wave: the bars rise fast, fall slowly and wobble around 68 % of the level.
export function waveStep(values, { now, dt, on, level, reducedMotion }) {
  const target = on ? clamp(Number(level) || 0, 0, 1) : 0;
  return values.map((value, i) => {
    const goal = reducedMotion
      ? target * 0.5
      : target * (0.68 + 0.32 * Math.sin(now / 260 + 1.7 * i) * Math.sin(now / 410 + 0.6 * i));
    const tau = goal > value ? RISE_MS : FALL_MS;
    return value + (goal - value) * (1 - Math.exp(-dt / tau));
  });
}

function prefersReducedMotion() {
  try {
    return globalThis.matchMedia?.('(prefers-reduced-motion: reduce)').matches ?? false;
  } catch {
    return false;
  }
}

// The level wave. It writes the bars' scale itself every frame, outside the render cycle,
// so a changing level never re-renders the page. Once the bars have fallen flat with
// nothing to show it asks for no more frames: a still screen costs nothing.
export function Wave({ on, level }) {
  const box = useRef(null);
  const latest = useRef({ on, level });
  latest.current = { on, level };
  const values = useRef(null);
  const moving = Boolean(on) && Number(level) > 0;

  useEffect(() => {
    const reducedMotion = prefersReducedMotion();
    if (values.current === null) values.current = new Array(WAVE_BARS).fill(0);
    let previous = performance.now();
    let frame = 0;
    const step = (now) => {
      const dt = clamp(now - previous, 0, 100);
      previous = now;
      values.current = waveStep(values.current, { now, dt, ...latest.current, reducedMotion });
      const bars = box.current ? box.current.children : [];
      for (let i = 0; i < bars.length; i += 1) {
        bars[i].style.transform = `scaleY(${values.current[i].toFixed(3)})`;
      }
      const { on: shown, level: heard } = latest.current;
      const flat = values.current.every((value) => value < 0.0005);
      frame = flat && !(shown && Number(heard) > 0) ? 0 : requestAnimationFrame(step);
    };
    frame = requestAnimationFrame(step);
    return () => cancelAnimationFrame(frame);
  }, [moving]);

  return (
    <div class={on ? 'wave on' : 'wave'} aria-hidden="true" ref={box}>
      {Array.from({ length: WAVE_BARS }, (_, i) => (
        <i key={i} />
      ))}
    </div>
  );
}
