import { useEffect, useLayoutEffect, useMemo, useRef, useState } from 'preact/hooks';
import {
  QrCode,
  Wave,
  countdownText,
  entryKind,
  entryName,
  songCount,
  usePhoto,
  useWheelSettled,
  wheelSpinMs,
} from '../shared/themes.js';
import {
  CONFETTI_PIECES,
  CONFETTI_SCORE,
  RECAP_PAGE_MS,
  RECAP_PHOTOS,
  RECAP_ROWS,
  WHEEL_RADIUS,
  duelWinner,
  recapLabel,
  sliceColour,
  sliceFontSize,
  sliceLabel,
  tablePhotos,
  verdictHeadline,
  wheelStop,
} from './logic.js';

const kindLines = { song: 'Make some noise', battle: 'One song. One winner.', wheel: 'The wheel has spoken' };
const sliceColours = [
  ['var(--yellow)', '#000'],
  ['var(--stone-slate)', '#fff'],
  ['var(--stone-sage)', '#000'],
];
const confettiColours = ['var(--yellow)', 'var(--stone-sage)', '#fff'];

const MIC_HANDLE = 'M-56 -28 L56 -28 L36 196 Q34 214 16 214 L-16 214 Q-34 214 -36 196 Z';
const GRILLE_ACROSS = 'M-70 -144 Q0 -176 70 -144M-76 -112 Q0 -144 76 -112M-66 -82 Q0 -110 66 -82';
const GRILLE_DOWN = 'M-34 -190 Q-58 -124 -38 -76M0 -200 L0 -74M34 -190 Q58 -124 38 -76';
const PEBBLE =
  'M122 8C205-8 300 8 336 42L408 168C428 232 410 315 370 362C315 420 210 428 160 408L42 336C-8 286-4 176 16 142Z';

function MicShape({ fill, stroke, strokeWidth }) {
  const edge = stroke ? { stroke, 'stroke-width': strokeWidth, 'stroke-linejoin': 'round' } : {};
  return (
    <g fill={fill} {...edge}>
      <circle cx="0" cy="-122" r="80" />
      <rect x="-88" y="-66" width="176" height="30" rx="8" />
      <path d={MIC_HANDLE} />
    </g>
  );
}

export function Microphone({ edge = false }) {
  return (
    <g>
      {edge ? (
        <g transform="rotate(32)">
          <MicShape fill="var(--yellow)" stroke="var(--yellow)" strokeWidth="34" />
        </g>
      ) : null}
      <g transform="translate(16 16) rotate(32)">
        <MicShape fill="var(--stone-sage)" />
      </g>
      <g transform="rotate(32)">
        <MicShape fill="#000" />
        <g fill="none" stroke="var(--yellow)" stroke-width="5" stroke-linecap="round">
          <path d={GRILLE_ACROSS} />
          <path d={GRILLE_DOWN} />
        </g>
        <rect x="-10" y="14" width="20" height="52" rx="10" fill="var(--yellow)" />
      </g>
    </g>
  );
}

export function CrossedMics() {
  return (
    <g role="img" aria-label="Two crossed microphones">
      <circle cx="360" cy="360" r="236" fill="var(--yellow)" />
      <g transform="translate(360 372) scale(0.8)">
        <g transform="rotate(-38)">
          <MicShape fill="var(--stone-slate)" />
        </g>
        <g transform="rotate(38)">
          <MicShape fill="var(--yellow)" stroke="var(--yellow)" strokeWidth="26" />
          <MicShape fill="#000" />
        </g>
      </g>
    </g>
  );
}

function sector(radius, from, to) {
  const rad = (deg) => (deg * Math.PI) / 180;
  const [x1, y1] = [radius * Math.cos(rad(from)), radius * Math.sin(rad(from))];
  const [x2, y2] = [radius * Math.cos(rad(to)), radius * Math.sin(rad(to))];
  const large = to - from > 180 ? 1 : 0;
  return `M0 0 L${x1.toFixed(2)} ${y1.toFixed(2)} A${radius} ${radius} 0 ${large} 1 ${x2.toFixed(2)} ${y2.toFixed(2)} Z`;
}

export function WheelBadge() {
  return (
    <g role="img" aria-label="The wheel" transform="translate(360 360)">
      {Array.from({ length: 8 }, (_, n) => (
        <path
          key={n}
          d={sector(236, (n - 0.5) * 45 - 90, (n + 0.5) * 45 - 90)}
          fill={n % 2 === 0 ? 'var(--yellow)' : 'var(--stone-slate)'}
        />
      ))}
      <circle r="84" fill="#000" />
      <g transform="translate(0 4) rotate(32) scale(0.27)">
        <MicShape fill="var(--yellow)" />
      </g>
      <path d="M0 -196 L-26 -252 L26 -252 Z" fill="var(--live)" stroke="#000" stroke-width="8" />
    </g>
  );
}

export function StonePhoto({ url }) {
  return (
    <g>
      <defs>
        <clipPath id="stone">
          <path d={PEBBLE} transform="translate(150 146)" />
        </clipPath>
      </defs>
      <path d={PEBBLE} transform="translate(166 161)" fill="#000" />
      <image
        href={url}
        x="150"
        y="146"
        width="422"
        height="422"
        preserveAspectRatio="xMidYMid slice"
        clip-path="url(#stone)"
      />
    </g>
  );
}

export function Confetti() {
  const pieces = useMemo(
    () =>
      Array.from({ length: CONFETTI_PIECES }, () => ({
        from: Math.random(),
        late: Math.random(),
        turn: Math.random(),
        size: Math.random(),
      })),
    [],
  );
  return (
    <div class="confetti" aria-hidden="true">
      {pieces.map((piece, k) => (
        <i
          key={k}
          style={{
            '--from': piece.from,
            '--late': piece.late,
            '--turn': piece.turn,
            '--size': piece.size,
            background: confettiColours[k % 3],
          }}
        />
      ))}
    </div>
  );
}

// Shrinks a heading (by its --fit) until its longest word fits across and its column
// fits its box, so a long name never runs off the stage.
export function useFit(text) {
  const ref = useRef(null);
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return undefined;
    const box = el.parentElement;
    const fits = () => {
      if (el.scrollWidth > el.clientWidth + 1) return false;
      const style = getComputedStyle(box);
      const room = box.clientHeight - parseFloat(style.paddingTop) - parseFloat(style.paddingBottom);
      // Only what flows in the column counts, not layers laid over it (confetti).
      const rows = [...box.children]
        .filter((child) => !['absolute', 'fixed'].includes(getComputedStyle(child).position))
        .map((child) => child.getBoundingClientRect());
      const tall = Math.max(...rows.map((r) => r.bottom)) - Math.min(...rows.map((r) => r.top));
      return tall <= room + 1;
    };
    const fit = () => {
      let scale = 1;
      el.style.setProperty('--fit', '1');
      for (let i = 0; i < 16 && scale > 0.2 && !fits(); i += 1) {
        const across = el.scrollWidth > el.clientWidth + 1 ? el.clientWidth / el.scrollWidth : 1;
        scale *= Math.min(0.92, across);
        el.style.setProperty('--fit', scale.toFixed(3));
      }
    };
    fit();
    let live = true;
    document.fonts?.ready.then(() => live && fit(), () => {});
    window.addEventListener('resize', fit);
    return () => {
      live = false;
      window.removeEventListener('resize', fit);
    };
  }, [text]);
  return ref;
}

export function NextUpScene({ next, link, party }) {
  const entry = next.entry;
  const kind = entryKind(entry);
  const photo = usePhoto(party ?? null, next.photo ?? null);
  let art;
  if (photo) art = <StonePhoto url={photo} />;
  else if (kind === 'battle') art = <CrossedMics />;
  else if (kind === 'wheel') art = <WheelBadge />;
  else
    art = (
      <g>
        <circle cx="360" cy="360" r="236" fill="var(--yellow)" />
        <g transform="translate(363 352) scale(0.84)">
          <Microphone />
        </g>
      </g>
    );
  const name = entryName(entry);
  const fitted = useFit(`${name} ${entry.title} ${entry.artist} ${Boolean(link)}`);
  return (
    <div class={photo ? 'nextup light' : 'nextup'}>
      <svg viewBox="30 0 660 720" role="img" aria-label="Next up">
        {art}
        <g class="spin">
          <path id="ring" d="M88 360 a272 272 0 1 1 544 0 a272 272 0 1 1 -544 0" fill="none" />
          <text font-size="47" fill="currentColor">
            <textPath href="#ring" textLength="1709">
              {'NEXT UP · '.repeat(6)}
            </textPath>
          </text>
        </g>
      </svg>
      <div class="who">
        <h1 ref={fitted}>{name}</h1>
        <p class="boxes">
          <span>{`${entry.title} · ${entry.artist}`}</span>
          <span>{kindLines[kind]}</span>
        </p>
        <p class="count" role="status">
          {countdownText(next.startsInMs ?? null)}
        </p>
      </div>
      {link ? <QrCode link={link} label="Code to scan with a phone" /> : null}
    </div>
  );
}

export function ApplauseScene({ crowd }) {
  const score = crowd.score;
  const battle = Boolean(crowd.entry?.rival);
  return (
    <div class="applause">
      <p class="boxes">
        <span>{crowd.singer}</span>
        <span>Make some noise</span>
      </p>
      <p class="score">{score}</p>
      <div class="heat" aria-hidden="true">
        <i style={{ transform: `scaleX(${1 - score / 100})` }} />
      </div>
      <Wave on level={score / 100} />
      {score >= CONFETTI_SCORE && !battle ? <Confetti /> : null}
    </div>
  );
}

export function VerdictScene({ verdict }) {
  const { entry, scores } = verdict;
  const names = [entry.singer, entry.rival ?? ''];
  const winner = duelWinner(scores);
  const headline = verdictHeadline(scores, names);
  const fitted = useFit(headline);
  return (
    <div class="verdict">
      <p class="label">{`${entry.title} · ${entry.artist}`}</p>
      <h1 ref={fitted} class={winner === 1 ? 'rival' : undefined}>
        {headline}
      </h1>
      <ol>
        {[0, 1].map((side) => (
          <li key={side} class={side === 1 ? 'rival' : undefined}>
            <span>{names[side]}</span>
            <b>{scores[side]}</b>
            <i style={{ transform: `scaleX(${scores[side] / 100})` }} />
          </li>
        ))}
      </ol>
      {winner !== null ? <Confetti /> : null}
    </div>
  );
}

export function SpinningWheel({ spin, slices }) {
  // The first drawing's spin holds: later snapshots must not restart the animation.
  const [style] = useState(spin);
  const angle = 360 / slices.length;
  const size = sliceFontSize(slices.length);
  return (
    <g class="round" style={style}>
      {slices.map((text, t) => {
        const [fill, ink] = sliceColours[sliceColour(t, slices.length)];
        return (
          <g key={t}>
            <path d={sector(WHEEL_RADIUS, (t - 0.5) * angle, (t + 0.5) * angle)} fill={fill} />
            <text
              transform={`rotate(${t * angle})`}
              x="452"
              y="0"
              text-anchor="end"
              dominant-baseline="central"
              font-size={size}
              fill={ink}
            >
              {sliceLabel(text)}
            </text>
          </g>
        );
      })}
    </g>
  );
}

export function WheelScene({ wheel }) {
  const settled = useWheelSettled(wheel);
  const spin = {
    '--end': wheelStop(wheel.winner, wheel.slices.length, wheel.id),
    animationDuration: `${wheelSpinMs}ms`,
    animationDelay: `${-Math.min(wheel.spunMs, wheelSpinMs)}ms`,
  };
  return (
    <div class="lucky">
      <svg viewBox="-500 -500 1060 1000" role="img" aria-label="The wheel">
        <SpinningWheel key={wheel.id} spin={spin} slices={wheel.slices} />
        <circle r="62" fill="#000" />
        <circle r="26" fill="var(--yellow)" />
        <path class="pointer" d="M452 0 L548 -44 L548 44 Z" />
      </svg>
      <h1 role="status">{settled ? wheel.slices[wheel.winner] : 'Round and round'}</h1>
    </div>
  );
}

export function ThrownPhoto({ party, id }) {
  const url = usePhoto(party, id);
  return <div class="thrown">{url ? <img src={url} alt="" /> : null}</div>;
}

export function PhotoTable({ party, photos }) {
  const [page, setPage] = useState(0);
  const count = photos.length;
  useEffect(() => {
    if (count <= RECAP_PHOTOS) return undefined;
    const timer = setInterval(() => setPage((n) => n + 1), RECAP_PAGE_MS);
    return () => clearInterval(timer);
  }, [count]);
  return (
    <div class="table">
      {tablePhotos(photos, page).map((id, i) => (
        <ThrownPhoto key={`${page}/${i}`} party={party} id={id} />
      ))}
    </div>
  );
}

export function RecapScene({ recap }) {
  const pictured = recap.photos.length > 0;
  const top = recap.loudest[0];
  const headline = top ? `Loudest crowd: ${top.singer}` : 'Thanks for the noise';
  const fitted = useFit(`${headline} ${pictured}`);
  return (
    <div class={pictured ? 'recap pictured' : 'recap'}>
      <div class="told">
        <p class="label">{recapLabel(recap)}</p>
        <h1 ref={fitted}>{headline}</h1>
        {recap.loudest.length > 0 ? (
          <ol>
            {recap.loudest.slice(0, RECAP_ROWS).map((row, n) => (
              <li key={row.singer}>
                <b>{String(n + 1).padStart(2, '0')}</b>
                <span>{row.singer}</span>
                <i>{row.applause}</i>
              </li>
            ))}
          </ol>
        ) : null}
        {recap.busiest ? (
          <p class="busy">{`${recap.busiest.singer} sang ${songCount(recap.busiest.songs)}. Nobody sang more.`}</p>
        ) : null}
      </div>
      {pictured ? <PhotoTable party={recap.opened} photos={recap.photos} /> : null}
      <Confetti />
    </div>
  );
}
