import { describe, expect, it } from 'vitest';
import { recordDeck, showArts, sunsetGrid } from '../../../src/stage/arts.js';
import { nextArt, nextVariant } from '../../../src/stage/WelcomeScene.jsx';
import { themeTable } from '../../../src/shared/palette.js';

// A 2D context that records the calls the arts make.
function recordingPen() {
  const calls = [];
  const pen = new Proxy(
    { calls },
    {
      get(target, name) {
        if (name === 'calls') return calls;
        if (name === 'createLinearGradient') return () => ({ addColorStop() {} });
        return (...args) => calls.push([name, ...args]);
      },
      set: () => true,
    },
  );
  return pen;
}

const inputs = (pen, left) => ({ pen, palette: themeTable.club.palette, width: 960, height: 540, time: 1, level: 0.4, left });

describe('pause arts', () => {
  it('alternate strictly in the two-art themes', () => {
    for (const theme of ['disco', 'christmas']) {
      const picks = Array.from({ length: 8 }, () => nextArt(theme));
      for (let i = 1; i < picks.length; i += 1) expect(picks[i]).not.toBe(picks[i - 1]);
      expect(new Set(picks)).toEqual(new Set(showArts[theme]));
    }
  });

  it('never repeat the last art in the three-art themes, across theme changes too', () => {
    let previous = nextArt('club');
    for (let i = 0; i < 40; i += 1) {
      const art = nextArt(i % 2 ? 'club' : 'eighties');
      expect(art).not.toBe(previous);
      previous = art;
    }
  });

  it('draws a full time ring when nothing follows the pause, and a partial one as it runs out', () => {
    const ringEnd = (left) => {
      const pen = recordingPen();
      recordDeck(inputs(pen, left));
      return pen.calls.filter((c) => c[0] === 'arc')[1][5];
    };
    expect(ringEnd(1)).toBeCloseTo(-Math.PI / 2 + 2 * Math.PI);
    expect(ringEnd(0.25)).toBeCloseTo(0);
  });

  it('sets the sun highest at the pause\u2019s start and on the horizon\u2019s side at its end', () => {
    const sunY = (left) => {
      const pen = recordingPen();
      sunsetGrid(inputs(pen, left));
      return pen.calls.find((c) => c[0] === 'arc')[2];
    };
    expect(sunY(1)).toBeLessThan(sunY(0));
    expect(sunY(0) - sunY(1)).toBeCloseTo(0.12 * 540);
  });
});

describe('welcome faces', () => {
  it('never show the same face twice running', () => {
    const faces = Array.from({ length: 30 }, () => nextVariant());
    for (let i = 1; i < faces.length; i += 1) expect(faces[i]).not.toBe(faces[i - 1]);
    expect(new Set(faces)).toEqual(new Set(['ring', 'globe', 'crowd']));
  });
});
