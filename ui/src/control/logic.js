// Pure rules of the control page: derived lists, song matching, line moves.

// The called entry first, then the waiting ones.
export function waitingLine(party) {
  return party.next ? [party.next.entry, ...party.lineup] : party.lineup;
}

// Names offered for singers: the one singing, the line, then the guests; plain code-unit
// order, so capitals come first.
export function singerNames(view) {
  const names = [];
  if (view.party.singing) names.push(view.party.singing.singer);
  for (const entry of waitingLine(view.party)) names.push(entry.singer);
  for (const guest of view.doors ? view.doors.guests : []) names.push(guest.name);
  const unique = [...new Set(names.filter((name) => name !== ''))];
  return unique.sort((a, b) => (a < b ? -1 : a > b ? 1 : 0));
}

const titleKey = (song) => `${song.title}\n${song.artist}`.toLowerCase();

// The same song, also when the line holds it under another URI.
export function sameSong(a, b) {
  return a.uri === b.uri || titleKey(a) === titleKey(b);
}

// The entries with one taken out and put back at `place` of the rest (or at the end).
export function moveEntry(entries, id, place) {
  const from = entries.findIndex((entry) => entry.id === id);
  if (from < 0) return entries;
  const rest = entries.filter((_, i) => i !== from);
  const at = Math.max(0, Math.min(place, rest.length));
  return [...rest.slice(0, at), entries[from], ...rest.slice(at)];
}

// Where a pulled row lands: a half row rounds towards the end of the list.
export function dragTarget(from, pulled, row, count) {
  const to = from + Math.round(pulled / Math.max(1, row));
  return Math.max(0, Math.min(count - 1, to));
}

// How far a row moves aside while another is pulled from `from` to `to`.
export function rowShift(index, from, to, pulled, row) {
  if (index === from) return pulled;
  if (index > from && index <= to) return -row;
  if (index >= to && index < from) return row;
  return 0;
}

// Candidate names of a singer spin: one a line, trimmed, without blanks and duplicates.
export function candidateNames(text) {
  const names = text.split('\n').map((line) => line.trim()).filter((line) => line !== '');
  return [...new Set(names)];
}

// A dropped text that is a Spotify track link, or null.
const TRACK_PAGE = 'https://open.spotify.com/';
export function droppedLink(uriList, plain) {
  const data = uriList || plain || '';
  const first = data.split('\n')[0].replace(/\r$/, '').trim();
  return first.startsWith('spotify:track:') || first.startsWith(TRACK_PAGE) ? first : null;
}

export function isPartyBusy(view) {
  const { party } = view;
  return (
    view.doors !== null ||
    (view.song !== null && view.song.playing === true) ||
    party.singing !== null ||
    party.applause !== null ||
    party.verdict !== null
  );
}

// The British long date of a party's opening, in the local time zone.
export function partyDate(opened) {
  return new Intl.DateTimeFormat('en-GB', { day: 'numeric', month: 'long', year: 'numeric' }).format(
    new Date(opened * 1000),
  );
}

export const percent = (level) => Math.round(level * 100);

export function lagText(behindMs) {
  return `${(behindMs / 1000).toFixed(1)} s behind Spotify. Keep Spotify\u2019s own volume at full.`;
}
