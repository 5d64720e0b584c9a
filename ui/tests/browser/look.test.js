// The look check itself, in both engines: each small page shows one fault a person would
// see, and the check must name it; a sound page must pass.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { launchChromium } from './chromium.js';
import { launchWebKit, webkitMissing } from './webkit.js';
import { lookInPage } from './look.js';

const page = (body, style = '') => `<!doctype html><html><head><meta charset="utf-8"><style>
  html, body { margin: 0; height: 100%; background: #000; color: #ffef9d; font: 600 32px sans-serif; }
  .mid { position: absolute; left: 100px; top: 100px; }
  ${style}</style></head><body>${body}</body></html>`;

const icon = '<svg viewBox="0 0 24 24" width="24" height="24"><path d="M2 12h20" stroke="currentColor"/></svg>';

// [name, page, options, the problem expected (a prefix), or null for none]
const cases = [
  ['a sound page', page(`<h1 class="mid">Mira</h1>${icon}`), {}, null],
  ['yellow on yellow', page('<div class="mid" style="background:#ffef9d;padding:20px"><h1>Mira</h1></div>'), {}, 'low contrast: div.mid > h1'],
  ['faded white on black', page('<p class="mid" style="color:rgb(255 255 255 / 20%)">past</p>'), {}, 'low contrast: p'],
  ['text on a canvas of its colour', page('<canvas id="c" width="400" height="200" style="position:absolute;left:0;top:0"></canvas><p class="mid" style="top:40px;left:40px">on art</p><script>const p=c.getContext("2d");p.fillStyle="#ffef9d";p.fillRect(0,0,400,200)</script>'), {}, 'low contrast: p'],
  ['against the left edge', page('<p style="position:absolute;left:0;top:200px;margin:0">Pick a song.</p>'), { edge: 8 }, 'text outside the window: p'],
  ['below the window', page('<p style="position:absolute;left:20px;top:calc(100vh - 10px);margin:0">Here we go</p>'), {}, 'text outside the window: p'],
  ['under a box', page('<p class="mid">hidden</p><div style="position:absolute;left:80px;top:80px;width:300px;height:120px;background:#fff"></div>'), {}, 'covered text: p'],
  ['cut by a box', page('<div class="mid" style="width:60px;overflow:hidden"><span style="white-space:nowrap">Featherstonehaugh</span></div>'), {}, 'clipped text: div.mid > span'],
  ['cut by its own box', page('<p class="mid" style="width:60px;overflow:hidden;white-space:nowrap;margin:0">Featherstonehaugh</p>'), {}, 'clipped text: p.mid'],
  ['cut with an ellipsis', page('<p class="mid" style="width:90px;overflow:hidden;white-space:nowrap;text-overflow:ellipsis;margin:0">Featherstonehaugh</p>'), {}, null],
  ['a word wider than its box', page('<h1 class="mid" style="width:60px;margin:0">Featherstonehaugh</h1>'), {}, 'text runs out of its box: h1.mid'],
  ['text on text', page('<p class="mid" style="margin:0">one</p><p class="mid" style="margin:0;left:110px">two</p>'), {}, 'text on text: p.mid'],
  ['an icon without room', page('<span class="mid"><svg viewBox="0 0 24 24" width="24" height="24" style="padding:4px 14px;border:2px solid"><path d="M2 12h20" stroke="currentColor"/></svg>x</span>', '* { box-sizing: border-box }'), {}, 'picture without room: span.mid > svg'],
  ['a squeezed code', page('<svg viewBox="0 0 29 29" style="position:absolute;left:10px;top:10px;width:100px;height:160px;border:4px solid #fff"><rect width="29" height="29" fill="#fff"/></svg><p class="mid" style="left:200px">scan</p>'), {}, 'squeezed frame: svg'],
  ['a picture off the window', page(`<p class="mid">x</p><svg viewBox="0 0 10 10" style="position:absolute;right:-20px;top:10px;width:60px;height:60px"><circle cx="5" cy="5" r="5" fill="#fff"/></svg>`), {}, 'picture outside the window: svg'],
  ['a frame that does not show', page('<div style="position:absolute;inset:0;background:#ffef9d"><span class="mid" style="border:2px solid #ffef9d;color:#000">Make some noise</span></div>'), { frames: ['span.mid'] }, 'frame does not show: span.mid'],
  ['a value that wraps', page('<output class="mid value" style="width:40px">As sung</output>'), { oneLine: ['.value'] }, 'text wraps: output.mid.value'],
  ['a value on one line', page('<output class="mid value">As sung</output>'), { oneLine: ['.value'] }, null],
  ['a word past its card', page('<div class="mid" style="width:80px;height:60px;background:#333"><span style="white-space:nowrap">Normal speed</span></div>'), {}, 'text runs past its box: div.mid > span'],
  ['a wave without a size', page('<p class="mid">91</p><div class="wave"><i></i><i></i></div>', '.wave { display:flex }'), { drawn: ['.wave'] }, 'zero-sized picture: div.wave'],
];

async function lookAtEach(open) {
  const misses = [];
  for (const [name, html, options, expected] of cases) {
    const found = (await open(html, options)).problems;
    if (expected === null ? found.length > 0 : !found.some((p) => p.startsWith(expected))) {
      misses.push(`${name}: wanted ${expected ?? 'nothing'}, found ${JSON.stringify(found)}`);
    }
  }
  return misses;
}

describe('the look check', () => {
  let browser;
  let webkit;
  const missing = webkitMissing();
  before(async () => {
    browser = await launchChromium();
    if (!missing) webkit = await launchWebKit();
  });
  after(async () => {
    await browser?.close();
    webkit?.close();
  });

  it('names every fault and passes a sound page in Chromium', async () => {
    const context = await browser.newContext({ viewport: { width: 640, height: 360 } });
    const tab = await context.newPage();
    const misses = await lookAtEach(async (html, options) => {
      await tab.setContent(html);
      return tab.evaluate(lookInPage, options);
    });
    await context.close();
    assert.deepEqual(misses, []);
  });

  it('names every fault and passes a sound page in WebKitGTK', { skip: missing ?? false }, async () => {
    const tab = await webkit.newPage({ width: 640, height: 360 });
    try {
      const misses = await lookAtEach(async (html, options) => {
        await tab.goto(`data:text/html;base64,${Buffer.from(html).toString('base64')}`);
        return tab.evaluate(lookInPage, options);
      });
      assert.deepEqual(misses, []);
    } finally {
      await tab.close();
    }
  });
});
