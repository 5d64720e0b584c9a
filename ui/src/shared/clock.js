import { useEffect, useRef, useState } from 'preact/hooks';

export const wheelSpinMs = 6000;

// A smooth song time between the host's snapshots. The clock re-bases on every new song
// record (each snapshot brings one), so it follows the host without smoothing.
export function useSongClock(song) {
  const base = useRef({ song: undefined, at: 0 });
  if (base.current.song !== song) base.current = { song, at: performance.now() };

  const clock = useRef(null);
  if (clock.current === null) {
    clock.current = () => {
      const { song: held, at } = base.current;
      if (!held) return 0;
      if (!held.playing) return held.heardMs;
      return held.heardMs + (performance.now() - at) * held.speed;
    };
  }
  return clock.current;
}

// True once the wheel shown has spun for the whole spin. A page opened during a spin
// settles when the spin ends; one opened after it settles at once.
export function useWheelSettled(wheel) {
  const id = wheel ? wheel.id : null;
  const spunMs = useRef(0);
  spunMs.current = wheel ? wheel.spunMs : 0;
  const [settled, setSettled] = useState(null);

  useEffect(() => {
    if (id === null) return undefined;
    const timer = setTimeout(() => setSettled(id), Math.max(0, wheelSpinMs - spunMs.current));
    return () => clearTimeout(timer);
  }, [id]);

  return id !== null && settled === id;
}

export function pickWinner(n, random = Math.random) {
  return Math.min(n - 1, Math.floor(random() * n));
}

export function pickRandom(list, n, random = Math.random) {
  return list
    .map((item) => ({ item, draw: random() }))
    .sort((a, b) => a.draw - b.draw)
    .slice(0, n)
    .map((pair) => pair.item);
}
