import { useEffect, useRef, useState } from 'preact/hooks';
import { QrCode, themeTable } from '../shared/themes.js';
import { WELCOME_MS, pauseLeft, pickOther, smoothLevel } from './logic.js';
import { showArts } from './arts.js';
import { Microphone } from './PartyScenes.jsx';

const variants = ['ring', 'globe', 'crowd'];
// Remembered for the page's life, so a new welcome or pause never repeats the last face.
const last = { variant: null, art: null };

export function nextVariant(random = Math.random) {
  last.variant = pickOther(variants, last.variant, random);
  return last.variant;
}

export function nextArt(theme, random = Math.random) {
  last.art = pickOther(showArts[theme] ?? showArts.club, last.art, random);
  return last.art;
}

function reducedMotion() {
  try {
    return globalThis.matchMedia?.('(prefers-reduced-motion: reduce)').matches ?? false;
  } catch {
    return false;
  }
}

const clips = [
  '12% 18%, 52% 0, 96% 26%, 88% 82%, 100% 100%, 0 100%, 0 66%',
  '4% 30%, 40% 2%, 86% 8%, 100% 48%, 96% 100%, 2% 100%',
  '0 22%, 30% 4%, 66% 0, 98% 34%, 100% 100%, 6% 100%',
  '8% 10%, 60% 4%, 92% 18%, 100% 60%, 94% 100%, 0 100%',
];
const crowdColours = ['var(--ink)', 'var(--stone-sage)', 'var(--stone-slate)'];

export const crowdFigures = Array.from({ length: 15 }, (_, t) => ({
  tall: 92 + ((47 * t) % 70),
  wide: 84 + ((31 * t) % 34),
  beat: 0.95 + 0.14 * (t % 4),
  late: (0.37 * t) % 1.2,
  colour: crowdColours[(2 * t) % 3],
  clip: clips[t % 4],
}));

function WelcomeText() {
  return (
    <div class="told">
      <h1>
        Pick a song.
        <br />
        Any song.
      </h1>
      <p>Brought to you by Lorvane, scan the code to wish your song.</p>
    </div>
  );
}

const MicSvg = ({ edge }) => (
  <svg class="mic" viewBox="-150 -230 300 460" aria-hidden="true" overflow="visible">
    <Microphone edge={edge} />
  </svg>
);

const GLOBE = 440;
const MAP_W = 1400;
const MAP_H = 700;
const TILT = 0.3;
const MAP_FONT = '800 92px "Archivo Variable", "Arial Black", Arial, sans-serif';

function sphereMap() {
  const rows = new Int16Array(GLOBE * GLOBE).fill(-1);
  const longs = new Float32Array(GLOBE * GLOBE);
  for (let y = 0; y < GLOBE; y += 1) {
    for (let x = 0; x < GLOBE; x += 1) {
      const u = (2 * x) / GLOBE - 1;
      const v = (2 * y) / GLOBE - 1;
      if (u * u + v * v > 0.995) continue;
      const p = u * Math.cos(TILT) + v * Math.sin(TILT);
      const q = v * Math.cos(TILT) - u * Math.sin(TILT);
      const longitude = Math.atan2(p, Math.sqrt(Math.max(0, 1 - u * u - v * v))) / (2 * Math.PI) + 0.5;
      const row = Math.min(MAP_H - 1, Math.floor((Math.asin(Math.max(-1, Math.min(1, q))) / Math.PI + 0.5) * MAP_H));
      rows[y * GLOBE + x] = row;
      longs[y * GLOBE + x] = longitude * MAP_W;
    }
  }
  return { rows, longs };
}

export function Globe({ words }) {
  const canvas = useRef(null);
  useEffect(() => {
    const pen = canvas.current?.getContext('2d');
    if (!pen) return undefined;
    const map = document.createElement('canvas');
    map.width = MAP_W;
    map.height = MAP_H;
    const mapPen = map.getContext('2d', { willReadFrequently: true });
    let alpha = null;
    const write = () => {
      mapPen.clearRect(0, 0, MAP_W, MAP_H);
      mapPen.font = MAP_FONT;
      mapPen.fontStretch = 'expanded';
      mapPen.textBaseline = 'middle';
      mapPen.fillStyle = '#000';
      for (let n = 0; n < 7; n += 1) {
        for (const x of [20, 720]) mapPen.fillText(words, x, 50 + 100 * n, 640);
      }
      const data = mapPen.getImageData(0, 0, MAP_W, MAP_H).data;
      alpha = new Uint8Array(MAP_W * MAP_H);
      for (let i = 0; i < alpha.length; i += 1) alpha[i] = data[4 * i + 3];
    };
    const { rows, longs } = sphereMap();
    const image = pen.createImageData(GLOBE, GLOBE);
    let offset = 0;
    const draw = () => {
      const out = image.data;
      for (let i = 0; i < rows.length; i += 1) {
        const row = rows[i];
        out[4 * i + 3] = row < 0 ? 0 : alpha[row * MAP_W + (Math.floor(longs[i] + offset) % MAP_W)];
      }
      pen.putImageData(image, 0, 0);
    };
    write();
    draw();
    let live = true;
    // The map is written again once the display font is in, which may be after mount.
    document.fonts?.load(MAP_FONT).then(
      () => {
        if (!live) return;
        write();
        draw();
      },
      () => {},
    );
    if (reducedMotion()) {
      return () => {
        live = false;
      };
    }
    let frame = 0;
    let previous = performance.now();
    const step = (now) => {
      const elapsed = now - previous;
      if (elapsed > 33) {
        offset = (offset + (Math.min(elapsed, 100) * MAP_W) / 20000) % MAP_W;
        previous = now;
        draw();
      }
      frame = requestAnimationFrame(step);
    };
    frame = requestAnimationFrame(step);
    return () => {
      live = false;
      cancelAnimationFrame(frame);
    };
  }, [words]);
  return <canvas class="globe" width={GLOBE} height={GLOBE} aria-hidden="true" ref={canvas} />;
}

function Ring({ link }) {
  return (
    <div class="welcome">
      <WelcomeText />
      <div class="around">
        <svg class="ring" viewBox="0 0 620 620" aria-hidden="true">
          <circle cx="310" cy="310" r="300" fill="#000" />
          <circle cx="310" cy="310" r="226" fill="var(--yellow)" />
          <path id="track" d="M67 310 a243 243 0 1 1 486 0 a243 243 0 1 1 -486 0" fill="none" />
          <text fill="var(--yellow)" font-size="34">
            <textPath href="#track" textLength="1520">
              {'SCAN · WISH · SING · '.repeat(2)}
            </textPath>
          </text>
        </svg>
        <QrCode link={link} label="Code to scan with a phone" />
        <MicSvg edge />
      </div>
    </div>
  );
}

function Worldly({ link }) {
  return (
    <div class="welcome worldly">
      <WelcomeText />
      <Globe words="PICK A SONG" />
      <QrCode link={link} label="Code to scan with a phone" />
    </div>
  );
}

function Crowded({ link }) {
  return (
    <div class="welcome crowded">
      <WelcomeText />
      <QrCode link={link} label="Code to scan with a phone" />
      <MicSvg edge={false} />
      <div class="crowd" aria-hidden="true">
        {crowdFigures.map((f, t) => (
          <i
            key={t}
            style={{
              '--tall': f.tall,
              '--wide': f.wide,
              '--beat': f.beat,
              '--late': f.late,
              background: f.colour,
              clipPath: `polygon(${f.clip})`,
            }}
          />
        ))}
      </div>
    </div>
  );
}

const faces = { ring: Ring, globe: Worldly, crowd: Crowded };

export function WelcomeScene({ link }) {
  const [variant, setVariant] = useState(() => nextVariant());
  useEffect(() => {
    const timer = setInterval(() => setVariant(nextVariant()), WELCOME_MS);
    return () => clearInterval(timer);
  }, []);
  const Face = faces[variant];
  return <Face key={variant} link={link ?? ''} />;
}

// The pause art under the lines: one loop for its life, reading the latest inputs.
export function ShowCanvas({ clock, from, until, level, theme }) {
  const canvas = useRef(null);
  const latest = useRef({ from, until, level });
  latest.current = { from, until, level };

  useEffect(() => {
    const pen = canvas.current?.getContext('2d');
    if (!pen) return undefined;
    const art = nextArt(theme);
    const { palette } = themeTable[theme] ?? themeTable.club;
    const still = reducedMotion();
    const start = performance.now();
    let previous = start;
    let smoothed = 0;
    let frame = 0;
    const step = (now) => {
      const box = canvas.current;
      if (!box) return;
      const stepMs = Math.min(Math.max(0, now - previous), 100);
      previous = now;
      smoothed = smoothLevel(smoothed, latest.current.level, stepMs);
      const width = box.clientWidth;
      const height = box.clientHeight;
      if (box.width !== width || box.height !== height) {
        box.width = width;
        box.height = height;
      }
      const left = pauseLeft(clock(), latest.current.from, latest.current.until);
      pen.clearRect(0, 0, width, height);
      art({
        pen,
        palette,
        width,
        height,
        time: still ? 1 : (now - start) / 1000,
        level: still ? 0.4 : smoothed,
        left,
      });
      frame = requestAnimationFrame(step);
    };
    frame = requestAnimationFrame(step);
    return () => cancelAnimationFrame(frame);
  }, [clock, theme]);

  return <canvas class="show" aria-hidden="true" ref={canvas} />;
}
