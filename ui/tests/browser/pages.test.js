// Browser tests of the built pages in Debian's Chromium, served with the program's
// content policy. Screenshots go to test-output/screenshots.
import { mkdir } from 'node:fs/promises';
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { fileURLToPath } from 'node:url';
import jsQR from 'jsqr';
import { launchChromium } from './chromium.js';
import { build } from 'vite';
import { themeNames, themeTable } from '../../src/shared/palette.js';
import { installFakeShell } from './fake-shell.js';
import { startServer } from './server.js';

const here = (path) => fileURLToPath(new URL(path, import.meta.url));
const dist = here('../../dist');
const screenshots = here('../../test-output/screenshots');


const viewFor = (theme, version = '0.4.0') => ({
  sound: { mode: 'ai', loading: false, muted: false, loudness: 0, behindMs: 0, dropouts: 0, problem: null },
  mic: { on: false, peak: 0, problem: null },
  secondMic: null,
  party: { singing: null, applause: null, verdict: null, next: null, lineup: [], problem: null },
  doors: null,
  recap: null,
  wheel: null,
  version,
  update: { state: 'unknown' },
  song: null,
  spotify: { signedIn: false, signingIn: false },
  settings: { theme },
});

let browser;
let server;

before(async () => {
  await build({ configFile: here('./harness.config.js') });
  await mkdir(screenshots, { recursive: true });
  server = await startServer([
    ['/harness/', here('../../test-output/harness')],
    ['/', dist],
  ]);
  browser = await launchChromium();
});

after(async () => {
  await browser?.close();
  await server?.close();
});

// A page with the fake shell, collecting everything that went wrong in it.
async function openPage(path, shell = { view: viewFor('club') }, size = { width: 1160, height: 900 }) {
  const context = await browser.newContext({ viewport: size });
  const page = await context.newPage();
  const problems = [];
  page.on('console', (message) => {
    if (message.type() === 'error') problems.push(`console: ${message.text()}`);
  });
  page.on('pageerror', (error) => problems.push(`page error: ${error.message}`));
  page.on('requestfailed', (request) => problems.push(`request failed: ${request.url()}`));
  page.on('response', (response) => {
    if (response.status() >= 400) problems.push(`status ${response.status()}: ${response.url()}`);
  });
  await page.addInitScript(installFakeShell, shell);
  const response = await page.goto(`${server.origin}${path}`);
  await page.evaluate(() => document.fonts.ready);
  const violations = () => page.evaluate(() => window.fakeShell.violations);
  return { page, context, response, problems, violations };
}

const deliver = (page, event, payload) =>
  page.evaluate(([name, value]) => window.lvxBridge.deliver(name, value), [event, payload]);

describe('the page shells', () => {
  for (const [path, title] of [
    ['/', 'Lorvane Vudev'],
    ['/stage.html', 'Lorvane Vudev: Stage'],
  ]) {
    it(`${path} loads under the exact policy with no violation and no error`, async () => {
      const { page, context, response, problems, violations } = await openPage(path);
      assert.equal(response.headers()['content-security-policy'], server.policy);
      assert.equal(await page.title(), title);
      await page.waitForSelector('main:not([aria-busy])');
      assert.deepEqual(await violations(), []);
      assert.deepEqual(problems, []);
      await context.close();
    });
  }

  it('lets the policy block inline script and network connections but show photo data URLs', async () => {
    const { page, context, violations } = await openPage('/');
    const outcome = await page.evaluate(async () => {
      const script = document.createElement('script');
      script.textContent = 'window.inlineRan = true;';
      document.body.append(script);
      let fetched = true;
      try {
        await fetch('/index.html');
      } catch {
        fetched = false;
      }
      // A one-pixel GIF, as a guest photo arrives.
      const image = new Image();
      const shown = new Promise((resolve) => {
        image.onload = () => resolve(true);
        image.onerror = () => resolve(false);
      });
      image.src = 'data:image/gif;base64,R0lGODlhAQABAIAAAP///wAAACH5BAEAAAAALAAAAAABAAEAAAICRAEAOw==';
      return { inline: window.inlineRan === true, fetched, photo: await shown };
    });
    assert.deepEqual(outcome, { inline: false, fetched: false, photo: true });
    const seen = await violations();
    assert.ok(seen.some((v) => v.startsWith('script-src')), seen.join('\n'));
    assert.ok(seen.some((v) => v.startsWith('connect-src')), seen.join('\n'));
    await context.close();
  });

  it('loads the fonts from the embedded files only', async () => {
    const { page, context } = await openPage('/stage.html');
    await page.waitForSelector('h1');
    const faces = await page.evaluate(async () => {
      await document.fonts.ready;
      return [...document.fonts]
        .filter((face) => face.status === 'loaded')
        .map((face) => `${face.family} ${face.weight}`);
    });
    assert.ok(faces.includes('Oswald 700'), faces.join(', '));
    const fonts = server.served.filter((path) => /\.(woff2?|ttf|otf)$/.test(path));
    assert.ok(fonts.some((path) => /^\/assets\/oswald-latin-700-normal-[\w-]+\.woff2$/.test(path)), fonts.join('\n'));
    // Fonts load per script: English pages need only the latin files.
    assert.deepEqual(fonts.filter((path) => !/-latin-\d+-normal-/.test(path)), []);
    assert.equal(
      await page.evaluate(() => getComputedStyle(document.querySelector('h1')).fontFamily),
      'Oswald, Arimo, "Arial Narrow", sans-serif',
    );
    await context.close();
  });

  it('draws a Greek title in Arimo through the display stack', async () => {
    const view = { ...viewFor('club'), song: { version: 1, title: 'Καλημέρα', artist: 'A', playing: true } };
    const { page, context } = await openPage('/stage.html', { view });
    await page.waitForFunction(() => document.querySelector('h1').textContent === 'Καλημέρα');
    await page.evaluate(() => document.fonts.ready);
    assert.ok(server.served.some((path) => /^\/assets\/arimo-greek-700-normal-[\w-]+\.woff2$/.test(path)));
    await context.close();
  });

  it('turns every animation and transition off when less motion is asked for', async () => {
    const { page, context } = await openPage('/stage.html');
    await page.emulateMedia({ reducedMotion: 'reduce' });
    const motion = await page.evaluate(() => {
      const style = getComputedStyle(document.querySelector('.stage .wave'));
      return [style.animationName, style.transitionDuration];
    });
    assert.deepEqual(motion, ['none', '0s']);
    await context.close();
  });
});

describe('the bridge in the page', () => {
  it('shows the view from the reply, then every view event', async () => {
    // The control page shows a found update's version in its banner.
    const found = (version) => ({ ...viewFor('club'), update: { state: 'found', version, notes: '' } });
    const { page, context } = await openPage('/', { view: found('0.4.0-first') });
    await page.waitForSelector('.update b');
    assert.equal(await page.textContent('.update b'), 'Version 0.4.0-first is ready');
    await deliver(page, 'view', found('0.4.0-pushed'));
    await page.waitForFunction(() => document.querySelector('.update b').textContent === 'Version 0.4.0-pushed is ready');
    const posted = await page.evaluate(() => window.fakeShell.posted);
    assert.deepEqual(posted.filter((message) => message.command === 'view'), [{ command: 'view' }]);
    await context.close();
  });

  it('shows a song title from outside as text, never as markup', async () => {
    const title = '<img src=x onerror="window.injected=1"><b>Bold</b> & co';
    const view = { ...viewFor('club'), song: { version: 1, title, artist: 'A', playing: true } };
    const { page, context, problems } = await openPage('/stage.html', { view });
    await page.waitForFunction((text) => document.querySelector('h1').textContent === text, title);
    const markup = await page.evaluate(() => ({
      elements: document.querySelector('h1').children.length,
      injected: window.injected === 1,
    }));
    assert.deepEqual(markup, { elements: 0, injected: false });
    assert.deepEqual(problems, []);
    await context.close();
  });

  it('stays an empty busy page until the first view arrives', async () => {
    const { page, context } = await openPage('/', { view: null, holdView: true });
    assert.equal(await page.getAttribute('main.control', 'aria-busy'), 'true');
    await page.evaluate((view) => window.fakeShell.release(view), viewFor('club', 'late'));
    await page.waitForSelector('main.control:not([aria-busy]) .desk');
    await context.close();
  });

  it('drops a reply that arrives after unmounting, and every later event', async () => {
    const { page, context, problems } = await openPage('/harness/', { view: null, holdView: true });
    await page.waitForSelector('#probe');
    await page.click('#unmount');
    await page.waitForSelector('#probe', { state: 'detached' });
    const renders = await page.evaluate(() => document.body.dataset.renders);
    await page.evaluate((view) => window.fakeShell.release(view), viewFor('club', 'late'));
    await deliver(page, 'view', viewFor('club', 'later'));
    await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 50)));
    assert.equal(await page.evaluate(() => document.body.dataset.renders), renders);
    assert.deepEqual(problems, []);
    await context.close();
  });
});

describe('the QR code', () => {
  it('decodes back to the party link', async () => {
    const link = 'https://guests.lorvane.example/party/7XK2Q9?from=stage';
    const { page, context, violations } = await openPage(`/harness/?link=${encodeURIComponent(link)}`);
    await page.waitForSelector('svg.qr');
    const { width, data } = await page.evaluate(async () => {
      const svg = document.querySelector('svg.qr');
      const side = 330;
      const source = new XMLSerializer().serializeToString(svg);
      const image = new Image(side, side);
      await new Promise((resolve, reject) => {
        image.onload = resolve;
        image.onerror = reject;
        image.src = `data:image/svg+xml;base64,${btoa(source)}`;
      });
      const canvas = document.createElement('canvas');
      canvas.width = side;
      canvas.height = side;
      const context2d = canvas.getContext('2d');
      context2d.drawImage(image, 0, 0, side, side);
      return { width: side, data: [...context2d.getImageData(0, 0, side, side).data] };
    });
    const decoded = jsQR(new Uint8ClampedArray(data), width, width);
    assert.equal(decoded?.data, link);
    await page.locator('svg.qr').screenshot({ path: `${screenshots}/qr.png` });
    assert.deepEqual(await violations(), []);
    await context.close();
  });
});

describe('the themes', () => {
  for (const theme of themeNames) {
    it(`${theme} colours the stage and leaves the control page in its own colours`, async () => {
      const { palette } = themeTable[theme];
      const stage = await openPage('/stage.html', { view: viewFor(theme) }, { width: 960, height: 540 });
      await stage.page.waitForFunction(
        (main) => getComputedStyle(document.querySelector('main.stage')).getPropertyValue('--yellow') === main,
        palette.main,
      );
      const colours = await stage.page.evaluate(() => {
        const style = getComputedStyle(document.querySelector('main.stage'));
        return {
          main: style.getPropertyValue('--yellow'),
          second: style.getPropertyValue('--stone-sage'),
          deep: style.getPropertyValue('--stone-slate'),
          hot: style.getPropertyValue('--live'),
          heading: getComputedStyle(document.querySelector('.stage h1')).color,
        };
      });
      const rgb = (hex) => `rgb(${[1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16)).join(', ')})`;
      assert.deepEqual(colours, { ...palette, heading: rgb(palette.main) });
      await stage.page.screenshot({ path: `${screenshots}/stage-${theme}.png`, animations: 'disabled' });
      assert.deepEqual(await stage.violations(), []);
      assert.deepEqual(stage.problems, []);
      await stage.context.close();

      const control = await openPage('/', { view: viewFor(theme) });
      await control.page.waitForSelector('.desk');
      const paper = await control.page.evaluate(
        () => getComputedStyle(document.querySelector('main.control')).backgroundColor,
      );
      assert.equal(paper, rgb(themeTable.club.palette.main));
      await control.page.screenshot({ path: `${screenshots}/control-${theme}.png`, animations: 'disabled' });
      await control.context.close();
    });
  }
});
