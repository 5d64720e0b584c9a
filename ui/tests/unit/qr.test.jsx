import jsQR from 'jsqr';
import { render } from 'preact';
import { act } from 'preact/test-utils';
import QRCode from 'qrcode/lib/core/qrcode.js';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { themeNames, themeStyle, themeTable } from '../../src/shared/palette.js';
import { QrCode, qrPath, qrSymbol } from '../../src/shared/qr.jsx';

// Paints the path's unit squares into pixels and reads them back as a scanner would.
function decodePath({ size, path }, scale = 4) {
  const width = size * scale;
  const pixels = new Uint8ClampedArray(width * width * 4).fill(255);
  for (const [, x, y] of path.matchAll(/M(\d+) (\d+)h1v1h-1z/g)) {
    for (let dy = 0; dy < scale; dy += 1) {
      for (let dx = 0; dx < scale; dx += 1) {
        const at = ((Number(y) * scale + dy) * width + Number(x) * scale + dx) * 4;
        pixels.fill(0, at, at + 3);
      }
    }
  }
  return jsQR(pixels, width, width)?.data ?? null;
}

describe('qrPath', () => {
  it.each([
    'https://guests.example/r/AB12CD',
    'HTTPS://GUESTS.EXAMPLE/R/AB12', // alphanumeric
    '0123456789012345', // numeric
    'https://guests.example/r/Grüße-🎤',
  ])('decodes back to %s', (link) => {
    expect(decodePath(qrPath(link))).toBe(link);
  });

  it('keeps level M whatever room the version has, and picks the smallest version', () => {
    for (const link of ['x', 'https://guests.example/r/AB12CD', 'a'.repeat(100)]) {
      const symbol = QRCode.create([{ data: link, mode: 'byte' }], { errorCorrectionLevel: 'M' });
      expect(qrSymbol(link).side).toBe(symbol.modules.size);
      expect(symbol.errorCorrectionLevel.bit).toBe(0); // M
    }
    expect(qrSymbol('x').side).toBe(21); // version 1
  });

  it('sizes a version 3 code at 33 units with its border', () => {
    // 40 bytes need version 3 at level M.
    const link = 'https://guests.example/r/ABCDEFGHIJKLMNO';
    expect(qrSymbol(link).side).toBe(29);
    expect(qrPath(link).size).toBe(33);
  });

  it('writes one unit square per dark module in row order, nothing between them', () => {
    const { path } = qrPath('https://guests.example/r/AB12CD');
    // The top-left finder starts with seven dark modules in the first row after the border.
    expect(path.startsWith('M2 2h1v1h-1zM3 2h1v1h-1zM4 2h1v1h-1zM5 2h1v1h-1z')).toBe(true);
    expect(path).toMatch(/^(M\d+ \d+h1v1h-1z)+$/);
  });
});

describe('QrCode', () => {
  afterEach(() => vi.restoreAllMocks());

  it('renders one square, labelled, crisp SVG and encodes again only for a new link', () => {
    const root = document.createElement('div');
    const { size } = qrPath('https://guests.example/r/A');
    const create = vi.spyOn(QRCode, 'create');
    act(() => render(<QrCode link="https://guests.example/r/A" label="Code to scan with a phone" />, root));
    act(() => render(<QrCode link="https://guests.example/r/A" label="Code to scan with a phone" />, root));
    expect(create).toHaveBeenCalledTimes(1);

    const svg = root.querySelector('svg');
    expect(svg.getAttribute('class')).toBe('qr');
    expect(svg.getAttribute('role')).toBe('img');
    expect(svg.getAttribute('aria-label')).toBe('Code to scan with a phone');
    expect(svg.getAttribute('shape-rendering')).toBe('crispEdges');
    expect(svg.getAttribute('viewBox')).toBe(`0 0 ${size} ${size}`);
    const rect = svg.querySelector('rect');
    expect([rect.getAttribute('width'), rect.getAttribute('fill')]).toEqual([String(size), '#fff']);
    expect(svg.querySelector('path').getAttribute('fill')).toBe('#000');

    act(() => render(<QrCode link="https://guests.example/r/B" label="x" />, root));
    expect(create).toHaveBeenCalledTimes(2);
    render(null, root);
  });

  it('draws a blank code instead of failing on a link no symbol holds', () => {
    const root = document.createElement('div');
    act(() => render(<QrCode link={'x'.repeat(3000)} label="x" />, root));
    expect(root.querySelector('path').getAttribute('d')).toBe('');
    render(null, root);
  });
});

describe('themes', () => {
  it('lists the four looks in Settings order with their labels', () => {
    expect(themeNames).toEqual(['club', 'eighties', 'disco', 'christmas']);
    expect(themeNames.map((name) => themeTable[name].label)).toEqual([
      'Lorvane',
      'The eighties',
      'Disco',
      'Christmas',
    ]);
  });

  it('sets the four colour variables in order from the palette', () => {
    expect(Object.entries(themeStyle('disco'))).toEqual([
      ['--yellow', '#ffd35c'],
      ['--stone-sage', '#c9a2ff'],
      ['--stone-slate', '#63418a'],
      ['--live', '#ff7a59'],
    ]);
    expect(themeStyle('club')['--yellow']).toBe('#ffef9d');
  });
});
