// What a person sees of page elements: where they are, whether the window or a box around
// them cuts them off, whether something else is drawn over them, how many lines their text
// takes. Measured in the page, asserted in the test.
import assert from 'node:assert/strict';

// Runs in the page: one report per element the selector finds.
function measure(selector) {
  const describe = (el) => {
    const text = (el.getAttribute('aria-label') || el.textContent || el.getAttribute('placeholder') || '').trim();
    return `${el.tagName.toLowerCase()}${el.className && typeof el.className === 'string' ? `.${el.className.trim().replace(/\s+/g, '.')}` : ''}${text ? ` "${text.slice(0, 30)}"` : ''}`;
  };
  const within = (inner, outer) =>
    inner.left >= outer.left - 0.5 &&
    inner.right <= outer.right + 0.5 &&
    inner.top >= outer.top - 0.5 &&
    inner.bottom <= outer.bottom + 0.5;
  const textLines = (el) => {
    const range = document.createRange();
    range.selectNodeContents(el);
    const tops = new Set();
    for (const r of range.getClientRects()) if (r.width > 0) tops.add(Math.round(r.top));
    return tops.size;
  };
  const view = { left: 0, top: 0, right: window.innerWidth, bottom: window.innerHeight };
  return [...document.querySelectorAll(selector)].map((el) => {
    const rect = el.getBoundingClientRect();
    const box = { left: rect.left, top: rect.top, right: rect.right, bottom: rect.bottom, width: rect.width, height: rect.height };
    // The nearest box around it that cuts off what overflows it.
    let clippedBy = null;
    for (let up = el.parentElement; up && up !== document.documentElement; up = up.parentElement) {
      const style = getComputedStyle(up);
      if (style.overflowX === 'visible' && style.overflowY === 'visible') continue;
      const r = up.getBoundingClientRect();
      const inside = {
        left: r.left + up.clientLeft,
        top: r.top + up.clientTop,
        right: r.left + up.clientLeft + up.clientWidth,
        bottom: r.top + up.clientTop + up.clientHeight,
      };
      if (!within(box, inside)) {
        clippedBy = describe(up);
        break;
      }
    }
    // Something else drawn over it: probe its centre and the middle of each edge, just
    // inside (rounded corners leave the very corners to what is behind).
    let coveredBy = null;
    const midX = (box.left + box.right) / 2;
    const midY = (box.top + box.bottom) / 2;
    const inset = Math.min(4, box.width / 4, box.height / 4);
    const probes = [
      [midX, midY],
      [box.left + inset, midY],
      [box.right - inset, midY],
      [midX, box.top + inset],
      [midX, box.bottom - inset],
    ];
    for (const [x, y] of probes) {
      if (x < 0 || y < 0 || x >= view.right || y >= view.bottom) continue;
      const top = document.elementFromPoint(x, y);
      if (top && top !== el && !el.contains(top)) {
        coveredBy = describe(top);
        break;
      }
    }
    return {
      name: describe(el),
      box,
      inWindow: within(box, view),
      clippedBy,
      coveredBy,
      lines: textLines(el),
      // Text wider than the element cuts off (inputs show their text and placeholder inside).
      cut: el.scrollWidth > el.clientWidth + 1,
    };
  });
}

export const sight = (page, selector) => page.evaluate(measure, selector);

// Every element the selector finds is there, whole, inside the window and uncovered.
export async function assertSeen(page, selector, where) {
  const seen = await sight(page, selector);
  assert.ok(seen.length > 0, `${where}: nothing matches ${selector}`);
  for (const s of seen) {
    assert.ok(s.box.width > 0 && s.box.height > 0, `${where}: ${s.name} has no size`);
    assert.ok(s.inWindow, `${where}: ${s.name} runs out of the window ${JSON.stringify(s.box)}`);
    assert.equal(s.clippedBy, null, `${where}: ${s.name} is cut off by ${s.clippedBy}`);
    assert.equal(s.coveredBy, null, `${where}: ${s.name} is covered by ${s.coveredBy}`);
  }
  return seen;
}

// Two boxes side by side or one above the other, at least `gap` px apart.
export function assertApart(a, b, gap, where) {
  const apart =
    a.box.right + gap <= b.box.left + 0.5 ||
    b.box.right + gap <= a.box.left + 0.5 ||
    a.box.bottom + gap <= b.box.top + 0.5 ||
    b.box.bottom + gap <= a.box.top + 0.5;
  assert.ok(apart, `${where}: ${a.name} and ${b.name} are closer than ${gap} px`);
}
