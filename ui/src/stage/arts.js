import { artHash } from './logic.js';

// Each art draws one frame from its inputs and keeps nothing between frames.
const TAU = Math.PI * 2;
const mod = (a, n) => ((a % n) + n) % n;

export function discoBall({ pen, palette, width: w, height: h, time: T, level: L }) {
  const r = 0.2 * h;
  const cx = w / 2;
  const cy = 0.4 * h;
  const colours = [palette.main, palette.second, palette.deep];
  for (let k = 0; k < 60; k += 1) {
    const a = 2.4 * k + 0.25 * T;
    const p = 1.5 * r + mod(97 * k, 100) * 0.0045 * w;
    pen.save();
    pen.globalAlpha = (0.15 + 0.6 * L) * (0.4 + 0.6 * Math.abs(Math.sin(1.3 * T + k)));
    pen.fillStyle = colours[k % 3];
    pen.translate(cx + 1.2 * p * Math.cos(a), cy + 0.65 * p * Math.sin(a));
    pen.rotate(a);
    pen.fillRect(-0.016 * h, -0.011 * h, 0.032 * h, 0.022 * h);
    pen.restore();
  }
  pen.globalAlpha = 1;
  pen.fillStyle = '#fff';
  pen.fillRect(cx - 1.5, 0, 3, cy - r);
  const tiles = [palette.main, palette.second, palette.deep, palette.main];
  const z = (r * Math.PI) / 13;
  for (let j = 0; j < 13; j += 1) {
    const phi = -Math.PI / 2 + ((j + 0.5) * Math.PI) / 13;
    const rho = r * Math.cos(phi);
    for (let i = 0; i < 26; i += 1) {
      const lambda = (mod((2 * i) / 26 + 0.14 * T, 2) - 1) * Math.PI;
      if (Math.abs(lambda) > Math.PI / 2) continue;
      const m = 0.225 * rho * Math.cos(lambda);
      pen.fillStyle = mod(7 * i + 3 * j + Math.floor(3 * T), 11) === 0 ? '#fff' : tiles[(i + 2 * j) % 4];
      pen.fillRect(cx + rho * Math.sin(lambda) - m / 2, cy + r * Math.sin(phi) - 0.45 * z, Math.max(1, m), 0.9 * z);
    }
  }
}

export function recordDeck({ pen, palette, width: w, height: h, time: T, level: L, left }) {
  const s = 0.27 * h;
  const cx = w / 2;
  const cy = 0.42 * h;
  pen.lineWidth = 0.018 * h;
  const ring = s * (1.13 + 0.05 * L);
  pen.strokeStyle = palette.deep;
  pen.beginPath();
  pen.arc(cx, cy, ring, 0, TAU);
  pen.stroke();
  pen.strokeStyle = palette.main;
  pen.beginPath();
  pen.arc(cx, cy, ring, -Math.PI / 2, -Math.PI / 2 + left * TAU);
  pen.stroke();
  pen.save();
  pen.translate(cx, cy);
  pen.rotate(2.2 * T);
  pen.fillStyle = '#1c1c1c';
  pen.beginPath();
  pen.arc(0, 0, s, 0, TAU);
  pen.fill();
  pen.lineWidth = 1.5;
  for (let k = 0; k < 9; k += 1) {
    pen.strokeStyle = k % 2 === 1 ? '#3d3d3d' : '#2b2b2b';
    pen.beginPath();
    pen.arc(0, 0, s * (0.45 + 0.06 * k), 0, TAU);
    pen.stroke();
  }
  pen.lineWidth = 0.006 * h;
  pen.strokeStyle = '#8a8a8a';
  for (const start of [0, Math.PI]) {
    pen.beginPath();
    pen.arc(0, 0, 0.8 * s, start, start + 0.5);
    pen.stroke();
  }
  pen.fillStyle = palette.main;
  pen.beginPath();
  pen.arc(0, 0, 0.36 * s, 0, TAU);
  pen.fill();
  pen.fillStyle = '#000';
  pen.font = `700 ${0.34 * s}px Oswald, "Arial Narrow", sans-serif`;
  pen.textAlign = 'center';
  pen.textBaseline = 'middle';
  pen.fillText('L', 0, 0.02 * s);
  pen.restore();
}

export function spotlights({ pen, palette, width: w, height: h, time: T, level: L }) {
  const lamps = [
    [0.12, palette.main, 0.7],
    [0.37, palette.second, 0.95],
    [0.63, palette.hot, 0.8],
    [0.88, palette.main, 0.6],
  ];
  lamps.forEach(([across, colour, speed], n) => {
    const x = across * w;
    const f = 0.5 * Math.sin(speed * T + 1.4 * n);
    const e = x + 1.3 * h * Math.sin(f);
    const ey = 1.3 * h * Math.cos(f);
    pen.globalAlpha = 0.22 + 0.5 * L;
    pen.fillStyle = colour;
    pen.beginPath();
    pen.moveTo(x - 0.008 * w, 0);
    pen.lineTo(e - 0.11 * w, ey);
    pen.lineTo(e + 0.11 * w, ey);
    pen.lineTo(x + 0.008 * w, 0);
    pen.closePath();
    pen.fill();
    pen.globalAlpha = 1;
    pen.fillStyle = '#fff';
    pen.fillRect(x - 0.018 * w, 0, 0.036 * w, 0.02 * h);
  });
}

export function sunsetGrid({ pen, palette, width: w, height: h, time: T, level: L, left }) {
  const y0 = 0.58 * h;
  const c = h * (0.26 + 0.02 * L);
  const cx = w / 2;
  const cy = y0 - 0.1 * c - 0.12 * h * left;
  pen.save();
  pen.beginPath();
  pen.rect(0, 0, w, y0);
  pen.clip();
  const fill = pen.createLinearGradient(0, cy - c, 0, cy + c);
  fill.addColorStop(0, palette.main);
  fill.addColorStop(1, palette.hot);
  pen.fillStyle = fill;
  pen.beginPath();
  pen.arc(cx, cy, c, 0, TAU);
  pen.fill();
  pen.fillStyle = '#000';
  for (let k = 0; k < 6; k += 1) pen.fillRect(cx - c, cy + c * (0.1 + 0.16 * k), 2 * c, c * (0.02 + 0.012 * k));
  pen.restore();
  pen.strokeStyle = palette.second;
  pen.lineWidth = Math.max(1, 0.003 * h);
  pen.globalAlpha = 0.45 + 0.55 * L;
  pen.beginPath();
  for (let k = -14; k <= 14; k += 1) {
    pen.moveTo(cx + 0.03 * w * k, y0);
    pen.lineTo(cx + 0.17 * w * k, h);
  }
  for (let k = 0; k < 9; k += 1) {
    const y = y0 + ((k + mod(0.5 * T, 1)) / 9) ** 2.2 * (h - y0);
    pen.moveTo(0, y);
    pen.lineTo(w, y);
  }
  pen.stroke();
  pen.globalAlpha = 1;
}

export function snowfall({ pen, width: w, height: h, time: T, level: L }) {
  pen.fillStyle = '#fff';
  for (let k = 0; k < 130; k += 1) {
    const o = 0.35 + 0.65 * artHash(k, 1);
    const x = artHash(k, 2) * w + 0.012 * w * Math.sin(0.6 * T + k);
    const y = mod(artHash(k, 3) + 0.06 * o * T, 1.1) * h - 0.05 * h;
    pen.globalAlpha = (0.35 + 0.65 * L) * o;
    pen.beginPath();
    pen.arc(x, y, 0.009 * h * o * (1 + 0.5 * L), 0, TAU);
    pen.fill();
  }
  pen.globalAlpha = 1;
}

export function fairyLights({ pen, palette, width: w, height: h, time: T, level: L }) {
  const bulbs = [palette.main, palette.second, palette.hot, '#fff'];
  [0.1, 0.34].forEach((b, j) => {
    const wire = (x) => h * (b + 0.16 * Math.sin(TAU * x + j * Math.PI) ** 2);
    pen.strokeStyle = '#4a4a4a';
    pen.lineWidth = 0.005 * h;
    pen.beginPath();
    for (let p = 0; p <= 60; p += 1) {
      const x = p / 60;
      if (p === 0) pen.moveTo(x * w, wire(x));
      else pen.lineTo(x * w, wire(x));
    }
    pen.stroke();
    for (let i = 0; i < 17; i += 1) {
      const x = (i + 0.5) / 17;
      pen.globalAlpha = mod(i + j + Math.floor(1.2 * T), 4) === 0 ? 0.2 : 0.55 + 0.45 * L;
      pen.fillStyle = bulbs[(i + j) % 4];
      pen.beginPath();
      pen.ellipse(x * w, wire(x) + 0.03 * h, 0.016 * h, 0.026 * h, 0, 0, TAU);
      pen.fill();
    }
    pen.globalAlpha = 1;
  });
}

export const showArts = {
  club: [discoBall, recordDeck, spotlights],
  eighties: [sunsetGrid, recordDeck, spotlights],
  disco: [discoBall, spotlights],
  christmas: [snowfall, fairyLights],
};
