// Drives WebKitGTK, the engine the program shows its pages in, through Debian's WebKit
// WebDriver and the engine's own small browser, on a private virtual display. The page
// object offers what the look check and the page tests need: evaluate, screenshot, size.
import { spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
import { writeFile } from 'node:fs/promises';
import { createServer } from 'node:net';

const DRIVER = '/usr/bin/WebKitWebDriver';
const BROWSER = ['/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser', '/usr/lib/aarch64-linux-gnu/webkit2gtk-4.1/MiniBrowser'];

export function webkitMissing() {
  if (!existsSync(DRIVER)) return `no ${DRIVER} (package webkit2gtk-driver)`;
  if (!BROWSER.some((b) => existsSync(b))) return 'no MiniBrowser (package libwebkit2gtk-4.1-0)';
  if (!existsSync('/usr/bin/Xvfb')) return 'no Xvfb (package xvfb)';
  return null;
}

const freePort = () =>
  new Promise((resolve, reject) => {
    const probe = createServer();
    probe.once('error', reject);
    probe.listen(0, '127.0.0.1', () => {
      const { port } = probe.address();
      probe.close(() => resolve(port));
    });
  });

// A display of our own, big enough for a 1920×1080 page under the browser's tool bar.
function startDisplay() {
  return new Promise((resolve, reject) => {
    const xvfb = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '2560x1440x24', '-nolisten', 'tcp'], {
      stdio: ['ignore', 'ignore', 'pipe', 'pipe'],
    });
    let said = '';
    let errors = '';
    xvfb.stderr.on('data', (chunk) => (errors += chunk));
    xvfb.stdio[3].on('data', (chunk) => {
      said += chunk;
      if (said.includes('\n')) resolve({ display: `:${said.trim()}`, stop: () => xvfb.kill() });
    });
    xvfb.once('exit', (code) => reject(new Error(`Xvfb ended (${code}): ${errors}`)));
  });
}

async function waitForDriver(base, driver) {
  for (let i = 0; i < 200; i += 1) {
    if (driver.exitCode !== null) throw new Error('WebKitWebDriver ended at start');
    try {
      const r = await fetch(`${base}/status`);
      if (r.ok) return;
    } catch {
      // not listening yet
    }
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  throw new Error('WebKitWebDriver did not answer');
}

export async function launchWebKit() {
  const screen = await startDisplay();
  const port = await freePort();
  const env = { ...process.env, DISPLAY: screen.display, NO_AT_BRIDGE: '1', GDK_BACKEND: 'x11' };
  const driver = spawn(DRIVER, [`--port=${port}`], { env, stdio: ['ignore', 'ignore', 'pipe'] });
  let log = '';
  driver.stderr.on('data', (chunk) => (log = (log + chunk).slice(-4000)));
  const base = `http://127.0.0.1:${port}`;
  const stop = () => {
    driver.kill();
    screen.stop();
  };
  try {
    await waitForDriver(base, driver);
  } catch (error) {
    stop();
    throw error;
  }

  const call = async (method, path, body) => {
    const r = await fetch(`${base}${path}`, {
      method,
      headers: { 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const reply = await r.json();
    if (!r.ok) throw new Error(`WebDriver ${method} ${path}: ${reply.value?.error} ${reply.value?.message}\n${log}`);
    return reply.value;
  };

  async function newPage({ width, height }) {
    const { sessionId } = await call('POST', '/session', {
      capabilities: {
        alwaysMatch: {
          'webkitgtk:browserOptions': { binary: BROWSER.find((b) => existsSync(b)), args: ['--automation'] },
        },
      },
    });
    const at = `/session/${sessionId}`;
    await call('POST', `${at}/timeouts`, { script: 60000, pageLoad: 60000 });
    const page = {
      // Runs fn(arg) in the page, awaiting a promise it returns.
      async evaluate(fn, arg) {
        const script = `const done = arguments[arguments.length - 1];
          Promise.resolve().then(() => (${fn.toString()})(arguments[0])).then(
            (value) => done({ value: value === undefined ? null : value }),
            (error) => done({ error: String(error && error.stack || error) }));`;
        const reply = await call('POST', `${at}/execute/async`, { script, args: [arg ?? null] });
        if (reply.error) throw new Error(`in WebKit: ${reply.error}`);
        return reply.value;
      },
      goto: (url) => call('POST', `${at}/url`, { url }),
      async screenshot({ path }) {
        await writeFile(path, Buffer.from(await call('GET', `${at}/screenshot`), 'base64'));
      },
      // The window is sized so that the page itself gets the wanted size.
      async size(w, h) {
        let rect = { width: w, height: h };
        for (let i = 0; i < 4; i += 1) {
          await call('POST', `${at}/window/rect`, rect);
          const [iw, ih] = await page.evaluate(() => [innerWidth, innerHeight]);
          if (iw === w && ih === h) return;
          rect = { width: rect.width + (w - iw), height: rect.height + (h - ih) };
        }
        throw new Error(`the page cannot be made ${w}×${h}`);
      },
      close: () => call('DELETE', at),
    };
    await page.goto('about:blank');
    await page.size(width, height);
    return page;
  }

  return { newPage, close: stop };
}
