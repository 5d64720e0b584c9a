// Named snapshots for the stage page's tests.
import zlib from 'node:zlib';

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

// A small photo of a guest: a warm gradient with a dark corner, as the host hands it over.
function photoPng(width = 96, height = 72) {
  const raw = Buffer.alloc((width * 3 + 1) * height);
  for (let y = 0; y < height; y += 1) {
    raw[y * (width * 3 + 1)] = 0;
    for (let x = 0; x < width; x += 1) {
      const at = y * (width * 3 + 1) + 1 + x * 3;
      raw[at] = 200 + Math.round((55 * x) / width);
      raw[at + 1] = 90 + Math.round((120 * y) / height);
      raw[at + 2] = x < width / 3 && y > height / 2 ? 40 : 120;
    }
  }
  const chunk = (type, data) => {
    const length = Buffer.alloc(4);
    length.writeUInt32BE(data.length);
    const body = Buffer.concat([Buffer.from(type, 'ascii'), data]);
    const crc = Buffer.alloc(4);
    crc.writeUInt32BE(zlib.crc32(body));
    return Buffer.concat([length, body, crc]);
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header.set([8, 2, 0, 0, 0], 8);
  const png = Buffer.concat([
    Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]),
    chunk('IHDR', header),
    chunk('IDAT', zlib.deflateSync(raw)),
    chunk('IEND', Buffer.alloc(0)),
  ]);
  return `data:image/png;base64,${png.toString('base64')}`;
}
export const photo = photoPng();

const longEntry = {
  ...entry,
  singer: 'Maximiliana Featherstonehaugh',
  title: 'Everything I Ever Wanted To Say Tonight',
  artist: 'The Unreasonably Long Band Name',
};
const longBattle = { ...longEntry, rival: 'Bartholomew Okonkwo-Lindqvist' };
const photoNext = (e, startsInMs = 3000) => ({ doors, party: { next: { entry: e, startsInMs, photo: 21 } } });

// Every scene the screenshots cover, with photos, long names and battles among them.
export const looks = {
  ...scenes,
  wordsLong: () => view('club', { song: song({ heardMs: 1900, title: longEntry.title, artist: longEntry.artist }), party: { singing: longEntry } }),
  duelLong: () => view('club', { song: song({ heardMs: 1900, title: longEntry.title, artist: longEntry.artist }), party: { singing: longBattle } }),
  duelPause: () => view('club', { song: song({ heardMs: 12000 }), party: { singing: battle } }),
  nextupPhoto: () => view('club', photoNext(entry)),
  nextupPhotoLong: () => view('club', photoNext(longEntry, null)),
  nextupPhotoBattle: () => view('club', photoNext(longBattle, 0)),
  nextupWheel: () => view('club', { doors, party: { next: { entry: { ...entry, lucky: true }, startsInMs: null, photo: null } } }),
  applauseBattle: () => view('club', { party: { applause: { entry: longBattle, singer: longBattle.rival, first: 40, score: 62, leftMs: 3000 } } }),
  verdictLong: () => view('club', { party: { verdict: { entry: longBattle, scores: [80, 64] } } }),
  verdictTie: () => view('club', { party: { verdict: { entry: battle, scores: [40, 40] } } }),
  recapPhotos: () => view('club', { recap: { ...scenes.recap().recap, loudest: [{ singer: longEntry.singer, applause: 100 }, { singer: 'Jo', applause: 8 }, { singer: 'Ola', applause: 70 }], photos: [31, 32, 33, 34] } }),
};

// What shows once a scene's photos are in.
export const photosIn = {
  nextupPhoto: '.nextup.light image',
  nextupPhotoLong: '.nextup.light image',
  nextupPhotoBattle: '.nextup.light image',
  recapPhotos: '.thrown img',
};

// What the look check needs to know about the stage: decorations that may run off the
// window, and boxes whose frames must show.
export const lookOptions = (width, height) => ({
  root: 'main.stage',
  edge: Math.round(Math.min(width, height) / 100),
  drawn: ['.wave.on', '.heat', '.dots'],
  free: ['.cheers'],
  oneLine: ['header', '.boxes > :last-child', '.count', '.score', '.finish'],
  // The welcome's ring of words turns behind the microphone standing at its edge.
  covers: [['.welcome .ring text', '.welcome .mic']],
  skip: ['.unseen'],
  bleed: ['.crowd', 'canvas.show', '.wave', '.confetti'],
  frames: ['.boxes > *', '.duel > span', '.welcome .qr'],
});
