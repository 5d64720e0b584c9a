// One walk over every scene the screenshots cover, in each theme, shared by the Chromium
// and the WebKit runs: each scene is saved and given to the look check.
import { assertLooks } from '../look.js';
import * as fx from './fixtures.js';

export const themes = ['club', 'eighties', 'disco', 'christmas'];
const faceNames = { welcome: 'ring', 'welcome worldly': 'globe', 'welcome crowded': 'crowd' };

// In the page: entrances end, endless motion stops where it starts, and what fades out
// at its end (a flying reaction) stops on its way, so a picture shows the scene at rest.
export async function stillAnimations() {
  const animations = document.getAnimations();
  // One that has not started yet would start after being set.
  await Promise.all(animations.map((a) => a.ready.catch(() => null)));
  for (const animation of animations) {
    const timing = animation.effect?.getComputedTiming();
    if (!timing || timing.iterations === Infinity) {
      animation.pause();
      animation.currentTime = 0;
      continue;
    }
    animation.finish();
    const target = animation.effect.target;
    if (target && getComputedStyle(target).opacity === '0' && !target.closest('.confetti')) {
      animation.pause();
      animation.currentTime = timing.delay + timing.duration * 0.4;
    }
  }
}

// stage: { page, push(view), settle(), react(kind), size, folder }. Gives every problem.
export async function lookAtEveryScene(stage) {
  const { page, size, folder } = stage;
  const problems = [];
  const look = async (file) => {
    await stage.settle();
    await page.evaluate(stillAnimations);
    await page.screenshot({ path: `${folder}/${file}-${size.width}.png` });
    try {
      await assertLooks(page, `${file} at ${size.width}`, fx.lookOptions(size.width, size.height));
    } catch (error) {
      problems.push(error.message);
    }
  };
  const names = Object.keys(fx.looks).filter((name) => name !== 'welcome');
  for (const theme of themes) {
    for (const name of names) {
      await stage.push({ ...fx.looks[name](), settings: { theme } });
      const wanted = fx.photosIn[name];
      for (let i = 0; wanted && i < 40; i += 1) {
        if (await page.evaluate((selector) => document.querySelector(selector) !== null, wanted)) break;
        await stage.settle();
      }
      if (wanted && !(await page.evaluate((selector) => document.querySelector(selector) !== null, wanted))) {
        problems.push(`${name}-${theme}: the photos never showed (${wanted})`);
      }
      await look(`${name}-${theme}`);
    }
    // Each welcome differs from the one before: show it anew until every face was seen.
    const faces = new Set();
    for (let round = 0; round < 30 && faces.size < 3; round += 1) {
      await stage.push({ ...fx.view(), settings: { theme } });
      await stage.push({ ...fx.scenes.welcome(), settings: { theme } });
      await stage.settle();
      const face = await page.evaluate(() => document.querySelector('.welcome')?.className ?? 'none');
      if (faces.has(face)) continue;
      faces.add(face);
      await look(`welcome-${faceNames[face] ?? face}-${theme}`);
    }
    if (faces.size !== 3) problems.push(`${theme}: the welcome showed only ${[...faces].join(', ')}`);
    // Reactions over the welcome, in colour.
    for (const kind of ['clap', 'fire', 'heart', 'mic']) await stage.react(kind);
    await stage.settle();
    await look(`cheers-${theme}`);
  }
  return problems;
}
