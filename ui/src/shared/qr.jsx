import { useMemo } from 'preact/hooks';
import QRCode from 'qrcode/lib/core/qrcode.js';

export const QR_BORDER = 2;

const NUMERIC = /^[0-9]+$/;
const ALPHANUMERIC = /^[0-9A-Z $%*+\-./:]+$/;

function modeOf(text) {
  if (NUMERIC.test(text)) return 'numeric';
  if (ALPHANUMERIC.test(text)) return 'alphanumeric';
  return 'byte';
}

// One segment in the narrowest mode that holds the whole text, level M never raised,
// the smallest version and the standard's mask choice.
export function qrSymbol(text) {
  const { modules } = QRCode.create([{ data: text, mode: modeOf(text) }], {
    errorCorrectionLevel: 'M',
  });
  return { side: modules.size, dark: (x, y) => Boolean(modules.get(y, x)) };
}

// The bordered symbol as one SVG path of unit squares, in row order.
export function qrPath(text) {
  const { side, dark } = qrSymbol(text);
  let path = '';
  for (let y = 0; y < side; y += 1) {
    for (let x = 0; x < side; x += 1) {
      if (dark(x, y)) path += `M${x + QR_BORDER} ${y + QR_BORDER}h1v1h-1z`;
    }
  }
  return { size: side + 2 * QR_BORDER, path };
}

function safeQrPath(text) {
  try {
    return qrPath(text);
  } catch {
    // More than a symbol holds: a blank code rather than a broken page.
    return { size: 21 + 2 * QR_BORDER, path: '' };
  }
}

export function QrCode({ link, label }) {
  const { size, path } = useMemo(() => safeQrPath(link), [link]);
  return (
    <svg
      class="qr"
      viewBox={`0 0 ${size} ${size}`}
      role="img"
      aria-label={label}
      shape-rendering="crispEdges"
    >
      <rect width={size} height={size} fill="#fff" />
      <path d={path} fill="#000" />
    </svg>
  );
}
