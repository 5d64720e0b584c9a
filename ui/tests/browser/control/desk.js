// Opens the control page on Playwright's fake clock against the fake core, with the desk up.
import assert from 'node:assert/strict';
import { installControlShell } from './shell.js';
import * as fx from './fixtures.js';

export const WIDE = { width: 1160, height: 1000 };
export const NARROW = { width: 760, height: 1000 };
// The control window's smallest width.
export const SMALLEST = { width: 520, height: 800 };

export async function openDesk(browser, origin, view = fx.idle, { replies = {}, size = WIDE } = {}) {
  // Transitions run on the browser's own time, not the fake clock: none, so a row that
  // slides back is already where the next pointer lands.
  const context = await browser.newContext({ viewport: size, reducedMotion: 'reduce' });
  const page = await context.newPage();
  const problems = [];
  page.on('console', (message) => {
    if (message.type() === 'error') problems.push(`console: ${message.text()}`);
  });
  page.on('pageerror', (error) => problems.push(`page error: ${error.message}`));
  await page.clock.install({ time: new Date('2026-12-21T20:00:00Z') });
  await page.addInitScript(installControlShell, { view, replies });
  page.setDefaultTimeout(60000);
  await page.goto(`${origin}/`);
  await page.waitForSelector('.desk');
  // The fonts decide every size the layout checks measure.
  await page.evaluate(() => document.fonts.ready);
  // From here on time moves only when a test moves it.
  await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 1000);
  const t = {
    page,
    problems,
    // Effects run after a frame, so every step lets a few frames pass.
    tick: (ms = 50) => page.clock.runFor(ms),
    posted: (command) =>
      page.evaluate((name) => window.fakeShell.posted.filter((m) => !name || m.command === name), command),
    push: async (next) => {
      await page.evaluate((value) => window.lvxBridge.deliver('view', value), next);
      await page.clock.runFor(20);
    },
    answer: (command, outcome) => page.evaluate(([c, o]) => window.fakeShell.answer(c, o), [command, outcome]),
    close: async () => {
      assert.deepEqual(problems, []);
      assert.deepEqual(await page.evaluate(() => window.fakeShell.violations), []);
      await context.close();
    },
  };
  await t.tick();
  return t;
}
