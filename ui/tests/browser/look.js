// Checks what a person would see on a page: every text that shows is inside the window,
// not clipped, not covered, not zero-sized, and contrasts with what is behind it; every
// picture that shows has room and stays in the window. Works on any page object with
// evaluate(fn, arg) (Playwright's, or the WebKit driver's in webkit.js).
import assert from 'node:assert/strict';

// Runs inside the page, so it must not use anything from this module.
export function lookInPage(options) {
  const {
    root: rootSelector = 'body',
    skip = [],
    bleed = [],
    frames = [],
    drawn = [],
    free = [],
    covers = [],
    pageScrolls = false,
    areas = [],
    oneLine = [],
    edge = 0,
    minContrast = 3,
    minFrame = 2,
  } = options;
  const problems = [];
  const W = window.innerWidth;
  const H = window.innerHeight;
  const root = document.querySelector(rootSelector);
  if (!root) return { problems: [`missing: nothing matches ${rootSelector}`], texts: 0, pictures: 0 };
  const skipped = (el) => skip.some((s) => el.closest(s));
  const bleeds = (el) => bleed.some((s) => el.closest(s));
  const loose = (el) => free.some((s) => el.closest(s));
  const SVG = 'http://www.w3.org/2000/svg';

  // Where an element is, by the page's named areas ([selector, name]), for the report.
  const area = (el) => {
    const found = areas.find(([selector]) => el.closest(selector));
    return found ? ` (in the ${found[1]})` : '';
  };
  const describe = (el) => {
    let s = el.tagName.toLowerCase();
    const cls = el.getAttribute('class');
    if (cls) s += `.${cls.trim().split(/\s+/).join('.')}`;
    const parent = el.parentElement;
    if (parent && parent !== root && !cls) return `${describe(parent)} > ${s}`;
    return s;
  };

  // Any colour the engine accepts, as [r, g, b, a] with a in 0..1.
  const pen = document.createElement('canvas').getContext('2d', { willReadFrequently: true });
  pen.canvas.width = 1;
  pen.canvas.height = 1;
  const colours = new Map();
  const rgba = (text) => {
    if (!text || text === 'none' || text === 'transparent') return [0, 0, 0, 0];
    if (colours.has(text)) return colours.get(text);
    const m = /^rgba?\(\s*([\d.]+)[,\s]+([\d.]+)[,\s]+([\d.]+)(?:\s*[,/]\s*([\d.]+%?))?\s*\)$/.exec(text);
    let value;
    if (m) {
      const a = m[4] === undefined ? 1 : m[4].endsWith('%') ? parseFloat(m[4]) / 100 : parseFloat(m[4]);
      value = [+m[1], +m[2], +m[3], a];
    } else {
      pen.clearRect(0, 0, 1, 1);
      pen.fillStyle = '#000';
      pen.fillStyle = text;
      pen.fillRect(0, 0, 1, 1);
      const d = pen.getImageData(0, 0, 1, 1).data;
      value = d[3] === 0 ? [0, 0, 0, 0] : [d[0], d[1], d[2], d[3] / 255];
    }
    colours.set(text, value);
    return value;
  };
  const over = (top, under) => {
    const a = top[3];
    return [0, 1, 2].map((i) => top[i] * a + under[i] * (1 - a)).concat(1);
  };
  const luminance = ([r, g, b]) => {
    const lin = (c) => {
      const s = c / 255;
      return s <= 0.04045 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
    };
    return 0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(b);
  };
  const contrast = (x, y) => {
    const [a, b] = [luminance(x), luminance(y)].sort((p, q) => q - p);
    return (a + 0.05) / (b + 0.05);
  };
  const hex = (c) => `#${c.slice(0, 3).map((v) => Math.round(v).toString(16).padStart(2, '0')).join('')}`;

  const opacityOf = (el) => {
    let o = 1;
    for (let e = el; e; e = e.parentElement) o *= parseFloat(getComputedStyle(e).opacity);
    return o;
  };
  const shown = (el) => {
    if (el.checkVisibility && !el.checkVisibility({ opacityProperty: true, visibilityProperty: true })) return false;
    const style = getComputedStyle(el);
    return style.visibility !== 'hidden' && opacityOf(el) > 0.01;
  };
  const isShape = (el) =>
    el.namespaceURI === SVG && ['path', 'circle', 'rect', 'ellipse', 'polygon', 'polyline', 'line'].includes(el.localName);
  const isPicture = (el) =>
    ['img', 'video'].includes(el.localName) || (el.namespaceURI === SVG && el.localName === 'image');

  // What one element paints at a point, topmost layer first: a list of layers (a colour,
  // or { stops } for a gradient), null for nothing, or 'unknown' (a photo).
  const paintAt = (el, x, y) => {
    const style = getComputedStyle(el);
    const o = opacityOf(el);
    const faded = (c) => [c[0], c[1], c[2], c[3] * o];
    if (isPicture(el)) return 'unknown';
    if (el.localName === 'canvas') {
      try {
        const box = el.getBoundingClientRect();
        const c = el.getContext('2d');
        if (!c || box.width === 0) return 'unknown';
        const px = Math.floor(((x - box.left) / box.width) * el.width);
        const py = Math.floor(((y - box.top) / box.height) * el.height);
        const d = c.getImageData(px, py, 1, 1).data;
        return d[3] === 0 ? null : [faded([d[0], d[1], d[2], d[3] / 255])];
      } catch {
        return 'unknown';
      }
    }
    if (isShape(el)) {
      const fill = rgba(style.fill);
      const a = fill[3] * parseFloat(style.fillOpacity || 1);
      return a > 0 ? [faded([fill[0], fill[1], fill[2], a])] : null;
    }
    if (el.namespaceURI === SVG && el.localName !== 'svg') return null;
    const layers = [];
    const image = style.backgroundImage;
    if (image && image !== 'none') {
      if (image.includes('url(')) return 'unknown';
      // A gradient is judged by its stop closest to the text, so its worst part counts.
      const stops = (image.match(/rgba?\([^)]*\)|#[0-9a-f]{3,8}\b/gi) ?? []).map(rgba).map(faded);
      if (stops.length > 0) layers.push({ stops });
    }
    const bg = rgba(style.backgroundColor);
    if (bg[3] > 0) layers.push(faded(bg));
    return layers.length === 0 ? null : layers;
  };

  // The layers under a point from hit number `start` down, topmost first; 'unknown' when
  // a photo lies in between.
  const behind = (hits, start, x, y) => {
    const layers = [];
    for (let i = start; i < hits.length; i += 1) {
      const p = paintAt(hits[i], x, y);
      if (p === 'unknown') return 'unknown';
      if (p === null) continue;
      layers.push(...p);
      const last = p[p.length - 1];
      if (Array.isArray(last) && last[3] >= 0.999) break;
    }
    return layers;
  };
  const flatten = (layers, text) => {
    let colour = [255, 255, 255, 1];
    for (let i = layers.length - 1; i >= 0; i -= 1) {
      const l = layers[i];
      if (Array.isArray(l)) colour = over(l, colour);
      else {
        const options = l.stops.map((s) => over(s, colour));
        colour = text ? options.sort((a, b) => contrast(a, text) - contrast(b, text))[0] : options[0];
      }
    }
    return colour;
  };

  const inside = (r, box, slack = 1) =>
    r.left >= box.left - slack && r.top >= box.top - slack && r.right <= box.right + slack && r.bottom <= box.bottom + slack;
  const union = (rects) => {
    const list = [...rects].filter((r) => r.right - r.left > 0 || r.bottom - r.top > 0);
    if (list.length === 0) return null;
    return {
      left: Math.min(...list.map((r) => r.left)),
      top: Math.min(...list.map((r) => r.top)),
      right: Math.max(...list.map((r) => r.right)),
      bottom: Math.max(...list.map((r) => r.bottom)),
    };
  };
  const window_ = { left: edge, top: edge, right: W - edge, bottom: H - edge };
  const fmt = (r) => `${Math.round(r.left)},${Math.round(r.top)} ${Math.round(r.right - r.left)}×${Math.round(r.bottom - r.top)}`;

  // Boxes that cut what runs past them; a scrolling box only hides what is scrolled away.
  const clippers = (el) => {
    const out = [];
    for (let e = el.parentElement; e && e !== document.documentElement; e = e.parentElement) {
      const s = getComputedStyle(e);
      const values = [s.overflowX, s.overflowY];
      if (values.every((v) => v === 'visible')) continue;
      const r = e.getBoundingClientRect();
      const box = {
        left: r.left + e.clientLeft,
        top: r.top + e.clientTop,
        right: r.left + e.clientLeft + e.clientWidth,
        bottom: r.top + e.clientTop + e.clientHeight,
      };
      out.push({ el: e, box, scrolls: values.some((v) => v === 'auto' || v === 'scroll') });
    }
    return out;
  };

  // The texts: each element's own text, as line boxes (HTML) or glyph boxes (SVG).
  const texts = [];
  const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
  const byElement = new Map();
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    if (!node.textContent.trim()) continue;
    let el = node.parentElement;
    if (el.namespaceURI === SVG) el = el.closest('text') ?? el;
    if (!byElement.has(el)) byElement.set(el, []);
    byElement.get(el).push(node);
  }
  for (const [el, nodes] of byElement) {
    if (skipped(el) || !shown(el)) continue;
    const rects = [];
    if (el.namespaceURI === SVG) {
      const m = el.getScreenCTM();
      const n = el.getNumberOfChars();
      for (let i = 0; i < n; i += 1) {
        const e = el.getExtentOfChar(i);
        if (e.width === 0) continue;
        const corners = [
          [e.x, e.y],
          [e.x + e.width, e.y],
          [e.x, e.y + e.height],
          [e.x + e.width, e.y + e.height],
        ].map(([px, py]) => new DOMPoint(px, py).matrixTransform(m));
        rects.push({
          left: Math.min(...corners.map((c) => c.x)),
          right: Math.max(...corners.map((c) => c.x)),
          top: Math.min(...corners.map((c) => c.y)),
          bottom: Math.max(...corners.map((c) => c.y)),
          glyph: el.textContent.replace(/\s+/g, ' ')[i] ?? '',
        });
      }
    } else {
      for (const node of nodes) {
        const range = document.createRange();
        range.selectNodeContents(node);
        for (const r of range.getClientRects()) if (r.width > 0.5 && r.height > 0.5) rects.push(r);
      }
    }
    texts.push({ el, rects, text: nodes.map((n) => n.textContent).join('').trim() });
  }

  const quote = (t) => JSON.stringify(t.length > 40 ? `${t.slice(0, 39)}…` : t);
  const seenBoxes = [];
  const paddingBox = (e) => {
    const r = e.getBoundingClientRect();
    return {
      left: r.left + e.clientLeft,
      top: r.top + e.clientTop,
      right: r.left + e.clientLeft + e.clientWidth,
      bottom: r.top + e.clientTop + e.clientHeight,
    };
  };
  const meetOf = (r, b) => ({
    left: Math.max(r.left, b.left),
    top: Math.max(r.top, b.top),
    right: Math.min(r.right, b.right),
    bottom: Math.min(r.bottom, b.bottom),
  });
  for (const item of texts) {
    const { el, text } = item;
    let { rects } = item;
    const who = `${describe(el)} ${quote(text)}${area(el)}`;
    const style = getComputedStyle(el);
    const html = el.namespaceURI !== SVG;
    // A box that cuts its own text: with an ellipsis that is on purpose and what shows is
    // the part inside; without one, letters are lost.
    if (html && style.overflowX !== 'visible' && style.display !== 'inline' && rects.length > 0) {
      const own = paddingBox(el);
      const whole = union(rects);
      if (whole && !inside(whole, own, 1)) {
        const ellipsis = style.textOverflow === 'ellipsis' || (style.webkitLineClamp && style.webkitLineClamp !== 'none');
        const scrolls = [style.overflowX, style.overflowY].some((v) => v === 'auto' || v === 'scroll');
        if (!ellipsis && !scrolls) problems.push(`clipped text: ${who} cut by its own box at ${fmt(own)}`);
        rects = rects.map((r) => meetOf(r, own)).filter((r) => r.right - r.left > 0.5 && r.bottom - r.top > 0.5);
      }
    }
    const box = union(rects);
    if (!box || box.right - box.left < 1 || box.bottom - box.top < 1) {
      problems.push(`zero-sized text: ${who}`);
      continue;
    }
    const clips = clippers(el);
    if (clips.some((c) => c.scrolls && !inside(box, c.box, 2))) continue; // scrolled away
    // Below the fold of a page that scrolls: only its place across is judged.
    if (pageScrolls && box.bottom > H) {
      if (box.left < window_.left || box.right > window_.right) problems.push(`text outside the window: ${who} at ${fmt(box)} in ${W} across`);
      continue;
    }
    if (!inside(box, window_)) problems.push(`text outside the window: ${who} at ${fmt(box)} in ${W}×${H}`);
    for (const c of clips) {
      if (c.scrolls) continue;
      if (!inside(box, c.box)) {
        problems.push(`clipped text: ${who} at ${fmt(box)} cut by ${describe(c.el)} at ${fmt(c.box)}`);
        break;
      }
    }
    if (html && oneLine.some((sel) => el.closest(sel))) {
      const tops = new Set(rects.map((r) => Math.round((r.top + r.bottom) / 2 / 4)));
      if (tops.size > 1) problems.push(`text wraps: ${who} takes ${tops.size} lines`);
    }
    // Text that belongs to a framed or filled box stays inside it.
    for (let e = el.parentElement; e && e !== root && e !== document.body; e = e.parentElement) {
      const st = getComputedStyle(e);
      const filled = rgba(st.backgroundColor)[3] > 0 || st.backgroundImage !== 'none';
      const framed = parseFloat(st.borderTopWidth) > 0 && st.borderTopStyle !== 'none';
      if (!filled && !framed) continue;
      const frame = e.getBoundingClientRect();
      if (!inside(box, frame, 1)) problems.push(`text runs past its box: ${who} at ${fmt(box)} past ${describe(e)} at ${fmt(frame)}`);
      break;
    }
    if (
      html &&
      style.overflowX === 'visible' &&
      style.display !== 'inline' &&
      el.clientWidth > 0 &&
      el.scrollWidth > el.clientWidth + 2
    ) {
      problems.push(`text runs out of its box: ${who} needs ${el.scrollWidth}px of ${el.clientWidth}px`);
    }

    // Sample points: the middle of each line (HTML) or of a spread of glyphs (SVG).
    const step = Math.max(1, Math.floor(rects.length / 12));
    const points = [];
    for (let i = 0; i < rects.length; i += step) {
      const r = rects[i];
      if (r.glyph !== undefined && !r.glyph.trim()) continue;
      const cy = (r.top + r.bottom) / 2;
      if (r.glyph !== undefined) points.push([(r.left + r.right) / 2, cy]);
      else for (const f of [0.2, 0.5, 0.8]) points.push([r.left + (r.right - r.left) * f, cy]);
    }
    const own = (hit) => hit === el || el.contains(hit);
    const ink = rgba(el.namespaceURI === SVG ? style.fill : style.color);
    const inkAlpha = ink[3] * (el.namespaceURI === SVG ? parseFloat(style.fillOpacity || 1) : 1) * opacityOf(el);
    const marked = style.textDecorationLine !== 'none' && inkAlpha === 0;
    let covered = null;
    let worst = null;
    for (const [x, y] of points) {
      if (x < 0 || y < 0 || x >= W || y >= H) continue;
      const hits = document.elementsFromPoint(x, y);
      const at = hits.findIndex(own);
      if (at < 0) {
        // Nothing of the text is hit here: something without a hit box (a clip) or a
        // cover; find what lies on top.
        continue;
      }
      for (let i = 0; i < at; i += 1) {
        const h = hits[i];
        if (h.contains(el)) continue;
        if (covers.some(([text, cover]) => el.matches(text) && h.closest(cover))) continue;
        const p = paintAt(h, x, y);
        if (p === null) continue;
        if (p === 'unknown' || p.some((l) => !Array.isArray(l) || l[3] > 0.5)) covered = describe(h);
      }
      if (marked) continue;
      const layers = behind(hits, hits.findIndex(own), x, y);
      if (layers === 'unknown') continue;
      const under = flatten(layers, ink);
      const seen = over([ink[0], ink[1], ink[2], inkAlpha], under);
      const ratio = contrast(seen, under);
      if (!worst || ratio < worst.ratio) worst = { ratio, seen, under };
    }
    if (covered) problems.push(`covered text: ${who} under ${covered}`);
    if (!marked && inkAlpha < 0.01) problems.push(`invisible text: ${who} has no colour`);
    else if (worst && worst.ratio < minContrast) {
      problems.push(`low contrast: ${who} ${hex(worst.seen)} on ${hex(worst.under)} is ${worst.ratio.toFixed(2)}:1`);
    }
    // Line boxes are taller than the letters in them: only their middle half counts.
    const core = (r) => {
      const h = r.bottom - r.top;
      return { left: r.left, right: r.right, top: r.top + h / 4, bottom: r.bottom - h / 4 };
    };
    const meet = (a, b) =>
      Math.min(a.right, b.right) - Math.max(a.left, b.left) > 3 && Math.min(a.bottom, b.bottom) - Math.max(a.top, b.top) > 3;
    if (el.namespaceURI !== SVG && !loose(el)) {
      for (const other of seenBoxes) {
        if (other.el.contains(el) || el.contains(other.el)) continue;
        if (rects.some((r) => other.rects.some((q) => meet(core(r), core(q))))) {
          problems.push(`text on text: ${who} over ${describe(other.el)} ${quote(other.text)}`);
        }
      }
      seenBoxes.push({ el, rects, text });
    }

    // A sign that needs a colour font: drawn in one flat colour it came from a plain font
    // (or as an empty box).
    const signs = text.match(/\p{Extended_Pictographic}/gu);
    if (signs) {
      const c = document.createElement('canvas');
      c.width = 64;
      c.height = 64;
      const p = c.getContext('2d', { willReadFrequently: true });
      p.font = `48px ${style.fontFamily}`;
      p.fillStyle = '#000';
      p.textBaseline = 'middle';
      for (const sign of new Set(signs)) {
        p.clearRect(0, 0, 64, 64);
        p.fillText(`${sign}\uFE0F`, 4, 32);
        const d = p.getImageData(0, 0, 64, 64).data;
        let colourful = 0;
        for (let i = 0; i < d.length; i += 4) {
          if (d[i + 3] > 128 && Math.max(d[i], d[i + 1], d[i + 2]) - Math.min(d[i], d[i + 1], d[i + 2]) > 40) colourful += 1;
        }
        if (colourful < 20) problems.push(`sign without colour: ${who} ${sign} draws flat (no colour emoji font)`);
      }
    }
  }

  // Pictures: outer SVGs, images, canvases.
  let pictures = 0;
  for (const el of root.querySelectorAll('img, svg, canvas, video, image')) {
    if (el.localName === 'svg' && el.parentElement?.closest('svg')) continue;
    if (skipped(el) || !shown(el)) continue;
    pictures += 1;
    const who = `${describe(el)}${area(el)}`;
    const r = el.getBoundingClientRect();
    const s = getComputedStyle(el);
    const px = (v) => parseFloat(v) || 0;
    const innerW = r.width - px(s.paddingLeft) - px(s.paddingRight) - px(s.borderLeftWidth) - px(s.borderRightWidth);
    const innerH = r.height - px(s.paddingTop) - px(s.paddingBottom) - px(s.borderTopWidth) - px(s.borderBottomWidth);
    if (el.namespaceURI === SVG && el.localName === 'image') {
      if (r.width < 1 || r.height < 1) problems.push(`zero-sized picture: ${who}`);
      continue;
    }
    if (innerW < 1 || innerH < 1) {
      problems.push(`picture without room: ${who} is ${Math.round(r.width)}×${Math.round(r.height)} with ${Math.round(Math.max(0, innerW))}×${Math.round(Math.max(0, innerH))} inside`);
      continue;
    }
    if (el.localName === 'img' && el.complete && el.naturalWidth === 0) problems.push(`broken image: ${who}`);
    // What an SVG draws may reach past its box.
    let painted = { left: r.left, top: r.top, right: r.right, bottom: r.bottom };
    if (el.localName === 'svg' && s.overflow === 'visible') {
      const drawn = union([...el.children].filter((c) => c.getBoundingClientRect).map((c) => c.getBoundingClientRect()));
      if (drawn) painted = union([painted, drawn]);
    }
    const bottom = pageScrolls ? Math.max(H, document.documentElement.scrollHeight) : H;
    if (!bleeds(el) && !inside(painted, { left: 0, top: 0, right: W, bottom })) {
      problems.push(`picture outside the window: ${who} at ${fmt(painted)} in ${W}×${H}`);
    }
    if (!bleeds(el) && clippers(el).some((c) => !c.scrolls && c.el !== root.parentElement && !inside(painted, c.box, 2) && c.el.getBoundingClientRect().width < W)) {
      problems.push(`clipped picture: ${who} at ${fmt(painted)}`);
    }
    // A framed drawing that keeps its shape inside a frame of another shape.
    const vb = el.viewBox?.baseVal;
    const framed = px(s.borderLeftWidth) > 0 && s.borderLeftStyle !== 'none';
    if (framed && vb && vb.width > 0 && vb.height > 0) {
      const want = vb.width / vb.height;
      const have = innerW / innerH;
      if (Math.abs(have / want - 1) > 0.03) {
        problems.push(`squeezed frame: ${who} is ${Math.round(r.width)}×${Math.round(r.height)} for a drawing of ${vb.width}:${vb.height}`);
      }
    }
  }

  // Pictures made of boxes (bars, dots): each must have a size.
  for (const selector of drawn) {
    for (const el of root.querySelectorAll(selector)) {
      if (skipped(el) || !shown(el)) continue;
      pictures += 1;
      const r = el.getBoundingClientRect();
      if (r.width < 1 || r.height < 1) problems.push(`zero-sized picture: ${describe(el)} is ${Math.round(r.width)}×${Math.round(r.height)}`);
    }
  }

  // Boxes whose frame must show against what is behind them.
  for (const selector of frames) {
    for (const el of root.querySelectorAll(selector)) {
      if (skipped(el) || !shown(el)) continue;
      const r = el.getBoundingClientRect();
      if (r.width < 1 || r.height < 1) continue;
      const s = getComputedStyle(el);
      const width = parseFloat(s.borderTopWidth) || 0;
      const edgeColour = width > 0 && s.borderTopStyle !== 'none' ? rgba(s.borderTopColor) : rgba(s.backgroundColor);
      // Along the top and bottom edges; most of the frame must show.
      const ratios = [];
      let shownAs = null;
      for (const f of [0.1, 0.3, 0.5, 0.7, 0.9]) {
        for (const y of [r.top + width / 2, r.bottom - width / 2 - 0.5]) {
          const x = r.left + r.width * f;
          const hits = document.elementsFromPoint(x, y);
          if (!hits.includes(el)) continue;
          const under = behind(hits, hits.indexOf(el) + 1, x, y);
          if (under === 'unknown') continue;
          const back = flatten(under, null);
          const seen = over([edgeColour[0], edgeColour[1], edgeColour[2], edgeColour[3] * opacityOf(el)], back);
          ratios.push(contrast(seen, back));
          shownAs = `${hex(seen)} on ${hex(back)}`;
        }
      }
      ratios.sort((a, b) => a - b);
      const median = ratios[Math.floor(ratios.length / 2)];
      if (ratios.length > 0 && median < minFrame) problems.push(`frame does not show: ${describe(el)} ${shownAs} is ${median.toFixed(2)}:1`);
    }
  }

  return { problems: [...new Set(problems)], texts: texts.length, pictures };
}

// Checks a page and fails with every problem found, except those marked as known
// ({ match: RegExp, why }) which are handed back for the report.
export async function assertLooks(page, name, options = {}) {
  const { known = [], ...rest } = options;
  const found = await page.evaluate(lookInPage, rest);
  const open = [];
  const excused = [];
  for (const problem of found.problems) {
    const k = known.find((entry) => entry.match.test(problem));
    if (k) excused.push(`${problem} (known: ${k.why})`);
    else open.push(problem);
  }
  assert.ok(found.texts > 0 || options.noText, `${name}: no text found`);
  assert.deepEqual(open, [], `${name}:\n  ${open.join('\n  ')}`);
  return { ...found, excused };
}
