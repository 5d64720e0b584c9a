import { useEffect, useState } from 'preact/hooks';
import { commands } from './bridge.js';

export const THUMBNAIL_SIDE = 280;
export const THUMBNAIL_QUALITY = 0.8;
export const FETCH_SLOTS = 3;
export const PHOTO_TRIES = 5;
export const RETRY_MS = 3000;

const bounds = { full: 12, small: 400 };
const maps = { full: new Map(), small: new Map() };

// Drops the oldest insertion, not the least used: reading never reorders.
export function cachePhoto(size, key, url) {
  const map = maps[size];
  map.set(key, url);
  if (map.size > bounds[size]) map.delete(map.keys().next().value);
}

let inFlight = 0;
const waiting = [];

function release() {
  inFlight -= 1;
  const next = waiting.shift();
  if (next) next();
}

// Runs the job when one of the few fetch slots is free, so a long photo list does not
// flood the host; gives the job's outcome.
export function withFetchSlot(job) {
  return new Promise((resolve, reject) => {
    const run = () => {
      inFlight += 1;
      let outcome;
      try {
        outcome = Promise.resolve(job());
      } catch (error) {
        outcome = Promise.reject(error);
      }
      outcome.finally(release).then(resolve, reject);
    };
    if (inFlight < FETCH_SLOTS) run();
    else waiting.push(run);
  });
}

// Photos come from guests; only an image data URL is ever shown.
export const isPhotoUrl = (url) => typeof url === 'string' && /^data:image\//i.test(url);

export function makeThumbnail(url) {
  return new Promise((resolve, reject) => {
    const image = new Image();
    image.onload = () => {
      const canvas = document.createElement('canvas');
      canvas.width = THUMBNAIL_SIDE;
      canvas.height = THUMBNAIL_SIDE;
      const context = canvas.getContext('2d');
      if (!context) {
        resolve(url);
        return;
      }
      const width = image.naturalWidth;
      const height = image.naturalHeight;
      const side = Math.min(width, height);
      context.drawImage(
        image,
        (width - side) / 2,
        (height - side) / 2,
        side,
        side,
        0,
        0,
        THUMBNAIL_SIDE,
        THUMBNAIL_SIDE,
      );
      resolve(canvas.toDataURL('image/jpeg', THUMBNAIL_QUALITY));
    };
    image.onerror = () => reject(new Error('the photo could not be decoded'));
    image.src = url;
  });
}

const keyOf = (party, id) => (party == null || id == null ? null : `${party}/${id}`);

// The photo's data URL, or null while it is not there (and for good after the last try).
export function usePhoto(party, id, size = 'full') {
  const key = keyOf(party, id);
  const [got, setGot] = useState(null);

  useEffect(() => {
    if (key === null) return undefined;
    if (maps[size].has(key)) {
      setGot({ key, size, url: maps[size].get(key) });
      return undefined;
    }
    let cancelled = false;
    let timer = null;
    const attempt = (triesLeft) => {
      withFetchSlot(async () => {
        if (cancelled) return;
        let url = await commands.photo(party, id);
        if (!isPhotoUrl(url)) throw new Error('that is not a photo');
        if (size === 'small') url = await makeThumbnail(url);
        if (!isPhotoUrl(url)) throw new Error('that is not a photo');
        cachePhoto(size, key, url);
        if (!cancelled) setGot({ key, size, url });
      }).catch(() => {
        if (!cancelled && triesLeft > 1) timer = setTimeout(() => attempt(triesLeft - 1), RETRY_MS);
      });
    };
    attempt(PHOTO_TRIES);
    return () => {
      cancelled = true;
      clearTimeout(timer);
    };
  }, [key, party, id, size]);

  if (key === null) return null;
  if (got && got.key === key && got.size === size) return got.url;
  return maps[size].get(key) ?? null;
}
