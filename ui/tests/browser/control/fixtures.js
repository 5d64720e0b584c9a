// Named snapshots of the host for the control page's tests.
export const settings = {
  output: null,
  microphone: null,
  secondMicrophone: null,
  ownVudev: false,
  vocals: 0.1,
  volume: 0.8,
  master: 0.9,
  micVolume: 0.5,
  secondMicVolume: 0.5,
  echo: 0.3,
  effect: 'natural',
  boardVolume: 0.35,
  echoOnly: false,
  lyricsOffsetMs: 0,
  autoNext: true,
  pauseSeconds: 15,
  walkOn: null,
  applause: true,
  theme: 'club',
  guided: true,
  uiScale: 1,
};

export const idle = {
  sound: { mode: 'ai', loading: false, muted: false, loudness: 0, behindMs: 2400, dropouts: 0, problem: null },
  mic: { on: false, peak: 0, problem: null },
  secondMic: null,
  party: { singing: null, applause: null, verdict: null, next: null, lineup: [], problem: null },
  doors: null,
  recap: null,
  wheel: null,
  version: '0.4.0',
  update: { state: 'latest' },
  song: null,
  spotify: { signedIn: false, signingIn: false },
  settings,
};

export const song = (more = {}) => ({
  version: 7,
  title: 'Walking on Sunshine',
  artist: 'Katrina and the Waves',
  lengthMs: 238000,
  heardMs: 61000,
  playing: true,
  lyrics: 'synced',
  gap: null,
  key: 0,
  tempo: 1,
  speed: 1,
  ...more,
});

let nextId = 1;
export const entry = (singer, title, more = {}) => ({
  id: nextId++,
  singer,
  uri: `spotify:track:${title.replace(/\W/g, '').padEnd(22, 'x').slice(0, 22)}`,
  title,
  artist: 'Someone',
  lengthMs: 200000,
  lyrics: 'synced',
  ...more,
});

export const hit = (title, more = {}) => ({
  uri: `spotify:track:${title.replace(/\W/g, '').padEnd(22, 'y').slice(0, 22)}`,
  title,
  artist: 'The Band',
  leadArtist: 'The Band',
  album: 'Album',
  lengthMs: 185000,
  lyrics: 'synced',
  ...more,
});

// Timed lines for the preview and the lyric game: four-word lines every 4 s.
export const lyrics = {
  kind: 'synced',
  lines: Array.from({ length: 40 }, (_, i) => ({
    start_ms: 2000 + i * 4000,
    end_ms: null,
    text: `Line ${i} goes like this`,
    words: [],
  })),
};

export const playing = { ...idle, song: song(), sound: { ...idle.sound, loudness: 0.6 } };

export const called = {
  ...playing,
  song: null,
  party: {
    ...idle.party,
    next: { entry: entry('Dan', 'Dancing Queen'), startsInMs: null, photo: null },
    lineup: [entry('Ann', 'Africa'), entry('bob', 'Believe'), entry('Ann', 'Angels', { rival: 'Cleo' })],
  },
};

export const party = {
  ...playing,
  party: { ...idle.party, singing: entry('Dan', 'Walking on Sunshine'), lineup: [entry('Ann', 'Africa')] },
  doors: {
    name: 'Friday at Kim’s',
    link: 'https://guests.lorvane.example/p/7XK2Q9',
    online: true,
    refused: false,
    opened: 1767225600,
    openHours: 0,
    rules: { wishes: true, reactions: true, photos: true, noApproval: false, songsEach: 3 },
    guests: [
      { id: 1, name: 'Cleo', here: true },
      { id: 2, name: 'Max', here: false },
    ],
    wishes: [
      { id: 11, guest: 2, singer: 'Max', fans: [1], ...hit('Toxic') },
      { id: 12, guest: 1, singer: 'Cleo', fans: [1, 2, 3], ...hit('Hallelujah', { lyrics: 'plain' }) },
    ],
    photos: [
      { id: 21, guest: 1, name: 'Cleo', me: false },
      { id: 22, guest: 2, name: 'Max', me: false },
    ],
  },
};

export const updateFound = {
  ...idle,
  update: { state: 'found', version: '0.5.0', notes: 'Faster search.\nA new jingle.\n<b>not bold</b>' },
};

// A small red square, as a guest photo arrives.
export const photo =
  'data:image/gif;base64,R0lGODlhAQABAIABAP8AAP///ywAAAAAAQABAAACAkQBADs=';
