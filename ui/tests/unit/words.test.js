import { describe, expect, it } from 'vitest';
import {
  clockText,
  countdownText,
  doorsStatus,
  entryKind,
  entryName,
  keyText,
  lyricsStateTag,
  lyricsStateText,
  offsetText,
  problemText,
  scaleText,
  songCount,
  songTitle,
  soundProblemText,
  tempoText,
} from '../../src/shared/words.js';
import { toProblem } from '../../src/shared/bridge.js';

const MINUS = '\u2212';

describe('problemText', () => {
  it.each([
    [{ code: 'signed_out' }, 'Spotify has signed you out. Connect again in Settings.'],
    [{ code: 'wrong_client_id' }, "Spotify doesn't know that Client ID. It has 32 letters and digits."],
    [{ code: 'cancelled' }, 'Not connected. Try again when you are ready.'],
    [{ code: 'quota_used_up' }, 'Spotify has had enough searches for now. Songs still play.'],
    [{ code: 'slow_down', detail: 42 }, 'Spotify wants a break. Try again in 42 seconds.'],
    [{ code: 'slow_down' }, 'Spotify wants a break. Try again in a few seconds.'],
    [{ code: 'refused', detail: 'secret detail' }, 'Spotify said no to that. Try once more.'],
    [{ code: 'no_player' }, 'Lost the band. Open Spotify on this computer.'],
    [{ code: 'line_full' }, 'The line is full. Let someone sing first.'],
    [{ code: 'offline' }, "Can't reach Spotify. Check the internet."],
    [{ code: 'other', detail: 'raw text' }, "That didn't work. Try once more."],
    [{ code: 'no_page' }, ''],
    [{ code: 'toString' }, ''],
  ])('%j', (problem, text) => {
    expect(problemText(problem)).toBe(text);
  });

  it('words a plain failure text as "other"', () => {
    expect(problemText(toProblem('there is no such party'))).toBe("That didn't work. Try once more.");
  });
});

describe('soundProblemText', () => {
  it.each([
    ['spotify_closed', 'Lost the band. Is Spotify open?'],
    ['ai_missing', 'The AI is missing on this computer. Install the app again to get it, or use Classic.'],
    ['ai_too_slow', "The AI can't keep up on this computer. Use Classic."],
    ['feedback', 'The microphone hears the speakers. Move it away, then turn it on again.'],
    ['mic_gone', "Can't hear the microphone. Is it switched on?"],
    ['other', 'The sound stopped. Try again, or pick other speakers in Settings.'],
  ])('%s', (code, text) => {
    expect(soundProblemText({ code })).toBe(text);
  });
});

describe('lyrics state words', () => {
  it.each([
    ['looking', 'Looking for lyrics', 'Lyrics unknown'],
    ['synced', 'Lyrics ready', 'Lyrics ready'],
    ['plain', 'Text only, no timing', 'Text only'],
    ['instrumental', 'No words in this one', 'No words'],
    ['missing', 'No lyrics', 'No lyrics'],
    ['unreachable', "Can't reach the lyrics. Trying again.", 'Lyrics unknown'],
  ])('%s', (state, text, tag) => {
    expect(lyricsStateText(state)).toBe(text);
    expect(lyricsStateTag(state)).toBe(tag);
  });
});

describe('number words', () => {
  it.each([
    [keyText, 0, 'As sung'],
    [keyText, 2, '+2'],
    [keyText, -3, `${MINUS}3`],
    [tempoText, 100, 'Normal'],
    [tempoText, 85, '85 %'],
    [scaleText, 0, 'Normal'],
    [scaleText, 25, '+25 %'],
    [scaleText, -50, `${MINUS}50 %`],
    [offsetText, 0, 'In time'],
    [offsetText, 250, '250 ms later'],
    [offsetText, -1500, '1500 ms earlier'],
    [clockText, 0, '0:00'],
    [clockText, 59999, '0:59'],
    [clockText, 61000, '1:01'],
    [clockText, 3600000, '60:00'],
    [clockText, -5000, '0:00'],
    [countdownText, null, 'Ready when you are'],
    [countdownText, 0, 'Here we go'],
    [countdownText, -20, 'Here we go'],
    [countdownText, 1, 'Starts in 1'],
    [countdownText, 2001, 'Starts in 3'],
    [songCount, 0, '0 songs'],
    [songCount, 1, '1 song'],
    [songCount, 2, '2 songs'],
  ])('%o of %j', (words, value, text) => {
    expect(words(value)).toBe(text);
  });

  it('writes negatives with the minus sign, never a hyphen', () => {
    expect(keyText(-1)).not.toContain('-');
    expect(scaleText(-1)).not.toContain('-');
  });
});

describe('entry words', () => {
  it.each([
    [{ singer: 'Ann' }, 'Ann', 'song'],
    [{ singer: 'Ann', lucky: true }, 'Ann', 'wheel'],
    [{ singer: 'Ann', rival: 'Bo' }, 'Ann vs Bo', 'battle'],
    [{ singer: 'Ann', rival: 'Bo', lucky: true }, 'Ann vs Bo', 'battle'],
    [{ singer: 'Ann', rival: null, lucky: false }, 'Ann', 'song'],
  ])('%j', (entry, name, kind) => {
    expect(entryName(entry)).toBe(name);
    expect(entryKind(entry)).toBe(kind);
  });

  it('titles a song or asks for one', () => {
    expect(songTitle({ title: 'Dancing Queen' })).toBe('Dancing Queen');
    expect(songTitle(null)).toBe('Pick a song. Any song.');
  });
});

describe('doorsStatus', () => {
  const guests = (...here) => here.map((h, id) => ({ id, name: `g${id}`, here: h }));
  it.each([
    [{ refused: true, online: true, guests: [] }, 'The guests\u2019 page doesn\u2019t know this computer'],
    [{ refused: false, online: false, guests: guests(true) }, 'Offline. Trying again'],
    [{ refused: false, online: true, guests: guests(false, false) }, 'Doors are open'],
    [{ refused: false, online: true, guests: guests(true, false) }, 'Doors are open \u00b7 1 here'],
  ])('%j', (doors, text) => {
    expect(doorsStatus(doors)).toBe(text);
  });
});
