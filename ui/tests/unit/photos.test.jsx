import { render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fakeTransport } from './fake-transport.js';

// Each test gets a page of its own: a fresh cache and free fetch slots.
let photos;
let fake;
let root;
beforeEach(async () => {
  vi.resetModules();
  const transport = await import('../../src/shared/transport.js');
  photos = await import('../../src/shared/photos.js');
  fake = fakeTransport();
  transport.setTransport(fake);
  root = document.createElement('div');
});
afterEach(() => {
  render(null, root);
  vi.useRealTimers();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

const flush = async () => {
  for (let i = 0; i < 20; i += 1) await Promise.resolve();
};
const url = (id) => `data:image/jpeg;base64,${id}`;

function Photo({ party, id, size = 'full' }) {
  const got = photos.usePhoto(party, id, size);
  return <i data-id={id}>{got ?? 'none'}</i>;
}
const shown = () => [...root.querySelectorAll('i')].map((i) => i.textContent);
const show = (items) =>
  act(() =>
    render(
      <>
        {items.map(([party, id]) => (
          <Photo key={id} party={party} id={id} />
        ))}
      </>,
      root,
    ),
  );

describe('usePhoto', () => {
  it('keeps the twelve latest full photos and fetches an older one again', async () => {
    for (let id = 1; id <= 13; id += 1) {
      show([[100, id]]);
      await act(async () => {
        fake.pending('photo').at(-1).resolve(url(id));
        await flush();
      });
      expect(shown()).toEqual([url(id)]);
    }
    expect(fake.pending('photo')).toHaveLength(13);

    for (let id = 2; id <= 13; id += 1) {
      show([[100, id]]);
      expect(shown()).toEqual([url(id)]); // at once, from the cache
    }
    expect(fake.pending('photo')).toHaveLength(13);

    show([[100, 1]]);
    expect(shown()).toEqual(['none']);
    expect(fake.pending('photo')).toHaveLength(14);
    expect(fake.pending('photo').at(-1).args).toEqual({ party: 100, id: 1 });
  });

  it('has at most three fetches in flight and lets the next one go as each ends', async () => {
    show([1, 2, 3, 4, 5].map((id) => [100, id]));
    await act(flush);
    expect(fake.pending('photo').map((call) => call.args.id)).toEqual([1, 2, 3]);

    await act(async () => {
      fake.pending('photo')[0].resolve(url(1));
      await flush();
    });
    expect(fake.pending('photo').map((call) => call.args.id)).toEqual([1, 2, 3, 4]);

    await act(async () => {
      fake.pending('photo')[1].reject('read error');
      await flush();
    });
    expect(fake.pending('photo').map((call) => call.args.id)).toEqual([1, 2, 3, 4, 5]);
    expect(shown()).toEqual([url(1), 'none', 'none', 'none', 'none']);
  });

  it('shows a photo that failed three times about 9000 ms after the first failure', async () => {
    vi.useFakeTimers();
    show([[100, 7]]);
    for (let failure = 1; failure <= 3; failure += 1) {
      await act(async () => {
        fake.pending('photo').at(-1).reject('not yet');
        await flush();
      });
      await act(() => vi.advanceTimersByTimeAsync(2999));
      expect(fake.pending('photo')).toHaveLength(failure);
      await act(() => vi.advanceTimersByTimeAsync(1));
      expect(fake.pending('photo')).toHaveLength(failure + 1);
    }
    await act(async () => {
      fake.pending('photo').at(-1).resolve(url(7));
      await flush();
    });
    expect(shown()).toEqual([url(7)]);
  });

  it('gives up quietly after five tries', async () => {
    vi.useFakeTimers();
    show([[100, 7]]);
    for (let failure = 1; failure <= 5; failure += 1) {
      await act(async () => {
        fake.pending('photo').at(-1).reject('gone');
        await flush();
      });
      await act(() => vi.advanceTimersByTimeAsync(3000));
    }
    await act(() => vi.advanceTimersByTimeAsync(60000));
    expect(fake.pending('photo')).toHaveLength(5);
    expect(shown()).toEqual(['none']);
  });

  it('never shows a reply that is not an image data URL', async () => {
    vi.useFakeTimers();
    show([[100, 7]]);
    await act(async () => {
      fake.pending('photo')[0].resolve('data:text/html,<script>alert(1)</script>');
      await flush();
    });
    expect(shown()).toEqual(['none']);
    await act(() => vi.advanceTimersByTimeAsync(3000));
    expect(fake.pending('photo')).toHaveLength(2); // counted as a failed try
  });

  it('ends a fetch waiting for a slot without asking when its party goes away', async () => {
    show([[100, 1], [100, 2], [100, 3], [100, 4]]);
    await act(flush);
    show([[100, 1], [100, 2], [100, 3], [null, 4]]);
    expect(shown()[3]).toBe('none');
    await act(async () => {
      for (const call of fake.pending('photo')) call.resolve(url(call.args.id));
      await flush();
    });
    expect(fake.pending('photo').map((call) => call.args.id)).toEqual([1, 2, 3]);
  });

  it('asks nothing without a party or an id', async () => {
    show([[null, 1], [100, null]]);
    await act(flush);
    expect(fake.calls).toHaveLength(0);
    expect(shown()).toEqual(['none', 'none']);
  });
});

describe('makeThumbnail', () => {
  function stubImage({ width, height, fails = false }) {
    vi.stubGlobal(
      'Image',
      class {
        set src(value) {
          this.naturalWidth = width;
          this.naturalHeight = height;
          this.given = value;
          queueMicrotask(() => (fails ? this.onerror() : this.onload()));
        }
      },
    );
  }
  function stubCanvas(context) {
    const canvas = {
      getContext: () => context,
      toDataURL: vi.fn(() => 'data:image/jpeg;base64,small'),
    };
    const create = document.createElement.bind(document);
    vi.spyOn(document, 'createElement').mockImplementation((tag) => (tag === 'canvas' ? canvas : create(tag)));
    return canvas;
  }

  it('draws the middle square of a 4000 x 3000 photo into 280 x 280 as JPEG 0.8', async () => {
    stubImage({ width: 4000, height: 3000 });
    const context = { drawImage: vi.fn() };
    const canvas = stubCanvas(context);
    await expect(photos.makeThumbnail(url(1))).resolves.toBe('data:image/jpeg;base64,small');
    expect(canvas.width).toBe(280);
    expect(canvas.height).toBe(280);
    expect(context.drawImage).toHaveBeenCalledWith(expect.anything(), 500, 0, 3000, 3000, 0, 0, 280, 280);
    expect(canvas.toDataURL).toHaveBeenCalledWith('image/jpeg', 0.8);
  });

  it('shows small photos as thumbnails', async () => {
    stubImage({ width: 400, height: 300 });
    stubCanvas({ drawImage: vi.fn() });
    act(() => render(<Photo party={100} id={3} size="small" />, root));
    await act(async () => {
      fake.pending('photo')[0].resolve(url(3));
      await flush();
    });
    expect(shown()).toEqual(['data:image/jpeg;base64,small']);
  });

  it('takes the square from the middle of a tall photo too', async () => {
    stubImage({ width: 1000, height: 1600 });
    const context = { drawImage: vi.fn() };
    stubCanvas(context);
    await photos.makeThumbnail(url(1));
    expect(context.drawImage).toHaveBeenCalledWith(expect.anything(), 0, 300, 1000, 1000, 0, 0, 280, 280);
  });

  it('gives the photo back unchanged without a 2-D context, and fails on a broken image', async () => {
    stubImage({ width: 10, height: 10 });
    stubCanvas(null);
    await expect(photos.makeThumbnail(url(1))).resolves.toBe(url(1));
    stubImage({ width: 0, height: 0, fails: true });
    await expect(photos.makeThumbnail(url(1))).rejects.toThrow();
  });
});

describe('withFetchSlot', () => {
  it('frees its slot when a job throws at once', async () => {
    const outcomes = [];
    for (let i = 0; i < 4; i += 1) {
      photos
        .withFetchSlot(() => {
          throw new Error(`job ${i}`);
        })
        .catch((error) => outcomes.push(error.message));
    }
    await flush();
    expect(outcomes).toEqual(['job 0', 'job 1', 'job 2', 'job 3']);
    await expect(photos.withFetchSlot(async () => 'ran')).resolves.toBe('ran');
  });
});
