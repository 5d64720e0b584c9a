// The words both pages use for the host's codes and numbers.

const MINUS = '\u2212';

const problemWords = {
  signed_out: 'Spotify has signed you out. Connect again in Settings.',
  wrong_client_id: "Spotify doesn't know that Client ID. It has 32 letters and digits.",
  cancelled: 'Not connected. Try again when you are ready.',
  quota_used_up: 'Spotify has had enough searches for now. Songs still play.',
  refused: 'Spotify said no to that. Try once more.',
  no_player: 'Lost the band. Open Spotify on this computer.',
  line_full: 'The line is full. Let someone sing first.',
  offline: "Can't reach Spotify. Check the internet.",
  other: "That didn't work. Try once more.",
};

export function problemText(problem) {
  if (problem.code === 'slow_down') {
    const seconds = problem.detail == null ? 'a few' : problem.detail;
    return `Spotify wants a break. Try again in ${seconds} seconds.`;
  }
  return Object.hasOwn(problemWords, problem.code) ? problemWords[problem.code] : '';
}

const soundProblemWords = {
  spotify_closed: 'Lost the band. Is Spotify open?',
  ai_missing:
    'The AI is missing on this computer. Install the app again to get it, or use Classic.',
  ai_too_slow: "The AI can't keep up on this computer. Use Classic.",
  feedback: 'The microphone hears the speakers. Move it away, then turn it on again.',
  mic_gone: "Can't hear the microphone. Is it switched on?",
  other: 'The sound stopped. Try again, or pick other speakers in Settings.',
};

export function soundProblemText(problem) {
  return Object.hasOwn(soundProblemWords, problem.code) ? soundProblemWords[problem.code] : '';
}

const lyricsWords = {
  looking: ['Looking for lyrics', 'Lyrics unknown'],
  synced: ['Lyrics ready', 'Lyrics ready'],
  plain: ['Text only, no timing', 'Text only'],
  instrumental: ['No words in this one', 'No words'],
  missing: ['No lyrics', 'No lyrics'],
  unreachable: ["Can't reach the lyrics. Trying again.", 'Lyrics unknown'],
};

export const lyricsStateText = (state) => lyricsWords[state]?.[0] ?? '';
export const lyricsStateTag = (state) => lyricsWords[state]?.[1] ?? '';

const signed = (n) => (n > 0 ? `+${n}` : `${MINUS}${Math.abs(n)}`);

export const keyText = (key) => (key === 0 ? 'As sung' : signed(key));

export const tempoText = (percent) => (percent === 100 ? 'Normal' : `${percent} %`);

export const scaleText = (percent) => (percent === 0 ? 'Normal' : `${signed(percent)} %`);

export function offsetText(ms) {
  if (ms === 0) return 'In time';
  return `${Math.abs(ms)} ms ${ms > 0 ? 'later' : 'earlier'}`;
}

export function clockText(ms) {
  const s = Math.max(0, Math.floor(ms / 1000));
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, '0')}`;
}

export function countdownText(ms) {
  if (ms === null) return 'Ready when you are';
  const s = Math.ceil(ms / 1000);
  return s > 0 ? `Starts in ${s}` : 'Here we go';
}

export const songCount = (n) => `${n} ${n === 1 ? 'song' : 'songs'}`;

const hasRival = (entry) => entry.rival != null && entry.rival !== '';

export const entryName = (entry) =>
  hasRival(entry) ? `${entry.singer} vs ${entry.rival}` : entry.singer;

export function entryKind(entry) {
  if (hasRival(entry)) return 'battle';
  return entry.lucky ? 'wheel' : 'song';
}

export const songTitle = (song) => (song ? song.title : 'Pick a song. Any song.');

export function doorsStatus(doors) {
  if (doors.refused) return 'The guests\u2019 page doesn\u2019t know this computer';
  if (!doors.online) return 'Offline. Trying again';
  const here = doors.guests.filter((guest) => guest.here).length;
  return here === 0 ? 'Doors are open' : `Doors are open \u00b7 ${here} here`;
}
