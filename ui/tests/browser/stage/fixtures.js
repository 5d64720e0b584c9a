// Named snapshots for the stage page's tests.
export const view = (theme = 'club', patch = {}) => ({
  sound: { mode: 'ai', loading: false, muted: false, loudness: 0.6, behindMs: 0, dropouts: 0, problem: null },
  mic: { on: false, peak: 0, problem: null },
  secondMic: null,
  party: { singing: null, applause: null, verdict: null, next: null, lineup: [], problem: null, ...patch.party },
  doors: null,
  recap: null,
  wheel: null,
  version: '0.4.0',
  update: { state: 'unknown' },
  song: null,
  spotify: { signedIn: false, signingIn: false },
  settings: { theme },
  ...patch,
  ...(patch.party ? { party: { singing: null, applause: null, verdict: null, next: null, lineup: [], problem: null, ...patch.party } } : {}),
});

export const entry = { id: 7, singer: 'Mira', uri: 'spotify:track:x', title: 'Night Drive', artist: 'The Lamps', lengthMs: 200000, lyrics: 'synced' };
export const battle = { ...entry, rival: 'Joss' };
export const doors = { name: 'Friday', link: 'https://example.org/p/abc', online: true, refused: false, opened: 1766000000, openHours: 6, rules: {}, guests: [], wishes: [], photos: [] };

export const song = (patch = {}) => ({
  version: 3, title: 'Night Drive', artist: 'The Lamps', lengthMs: 200000, heardMs: 0,
  playing: true, lyrics: 'synced', gap: null, key: 0, tempo: 1, speed: 1, ...patch,
});

const timed = (start, text) => {
  let at = start;
  const words = text.split(/(?<=\s)/).map((word) => {
    const w = { start_ms: at, text: word };
    at += 400;
    return w;
  });
  return { start_ms: start, end_ms: at + 400, text, words };
};

// Sung from 1 s, then a long pause until 20 s, then one more line.
export const lyrics = {
  kind: 'synced',
  lines: [
    timed(1000, 'City lights are calling me '),
    timed(4000, 'Out along the river road'),
    timed(20000, 'Drive until the morning comes'),
  ],
};

export const scenes = {
  words: () => view('club', { song: song({ heardMs: 1900 }), party: { singing: entry } }),
  title: () => view('club', { song: song({ lyrics: 'plain' }) }),
  none: () => view('club'),
  pause: () => view('club', { song: song({ heardMs: 9000 }), party: { singing: entry } }),
  duel: () => view('club', { song: song({ heardMs: 1900 }), party: { singing: battle } }),
  nextup: () => view('club', { doors, party: { next: { entry, startsInMs: 4200, photo: null } } }),
  nextupBattle: () => view('club', { party: { next: { entry: battle, startsInMs: null, photo: null } } }),
  applause: () => view('club', { doors, party: { applause: { entry, singer: 'Mira', first: null, score: 91, leftMs: 3000 } } }),
  verdict: () => view('club', { party: { verdict: { entry: battle, scores: [55, 70] } } }),
  wheel: () => view('club', { wheel: { id: 4, slices: ['Mira', 'Joss', 'A name far too long for it', 'Ola', 'Kit'], winner: 2, spunMs: 9000 } }),
  recap: () => view('club', { recap: { opened: 1766000000, name: 'Friday', songs: 12, singers: 5, loudest: [{ singer: 'Mira', applause: 93 }, { singer: 'Joss', applause: 88 }, { singer: 'Ola', applause: 70 }, { singer: 'Kit', applause: 40 }], busiest: { singer: 'Joss', songs: 4 }, photos: [] } }),
  welcome: () => view('club', { doors }),
};
