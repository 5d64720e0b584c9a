import { useEffect, useState } from 'preact/hooks';
import { getTransport } from './transport.js';

// Every failed command reaches page code in one shape: { code, detail? }.
export function toProblem(reason) {
  if (reason !== null && typeof reason === 'object' && Object.hasOwn(reason, 'code')) return reason;
  return { code: 'other', detail: String(reason) };
}

const invoke = (command, args) => getTransport().invoke(command, args);

const listenAny = (event, callback) =>
  getTransport().listen(event, (record) => callback(record.payload));

// One wrapper per host command. They add nothing: the promise is the shell's, and the
// command's effect shows in a later snapshot, not in its reply.
export const commands = Object.freeze({
  view: () => invoke('view'),
  lyrics: () => invoke('lyrics'),
  devices: () => invoke('devices'),
  updateLook: () => invoke('update_look'),
  updateInstall: () => invoke('update_install'),
  spotifyPage: () => invoke('spotify_page'),
  setMode: (mode) => invoke('set_mode', { mode }),
  setMuted: (muted) => invoke('set_muted', { muted }),
  setMic: (on) => invoke('set_mic', { on }),
  changeSettings: (patch) => invoke('change_settings', { patch }),
  spotifySignIn: (clientId) => invoke('spotify_sign_in', { clientId }),
  spotifyCancelSignIn: () => invoke('spotify_cancel_sign_in'),
  spotifySignOut: () => invoke('spotify_sign_out'),
  spotifyHasClientId: () => invoke('spotify_has_client_id'),
  search: (words) => invoke('search', { words }),
  playlists: () => invoke('playlists'),
  playlistSongs: (id, page) => invoke('playlist_songs', { id, page }),
  singNow: (singer, song) => invoke('sing_now', { singer, song }),
  lineAdd: (singer, song) => invoke('line_add', { singer, song }),
  lineRemove: (id) => invoke('line_remove', { id }),
  lineMove: (id, place) => invoke('line_move', { id, place }),
  lineNext: () => invoke('line_next'),
  linePass: () => invoke('line_pass'),
  lineWait: () => invoke('line_wait'),
  lineBattle: (id, rival) => invoke('line_battle', { id, rival }),
  wheelSpin: (slices, winner) => invoke('wheel_spin', { slices, winner }),
  wheelAway: () => invoke('wheel_away'),
  hideWords: (gap) => invoke('hide_words', { gap }),
  showWords: () => invoke('show_words'),
  openDoors: (name, rules) => invoke('open_doors', { name, rules }),
  closeDoors: () => invoke('close_doors'),
  setHouseRules: (rules) => invoke('set_house_rules', { rules }),
  wishApprove: (id) => invoke('wish_approve', { id }),
  wishDecline: (id) => invoke('wish_decline', { id }),
  guestRemove: (id) => invoke('guest_remove', { id }),
  photo: (party, id) => invoke('photo', { party, id }),
  photoRemove: (id) => invoke('photo_remove', { id }),
  photosOpen: (party) => invoke('photos_open', { party }),
  pastParties: () => invoke('past_parties'),
  recapShow: (opened) => invoke('recap_show', { opened }),
  recapHide: () => invoke('recap_hide'),
  tune: (patch) => invoke('tune', { patch }),
  seek: (positionMs) => invoke('seek', { positionMs }),
  playJingle: (jingle) => invoke('play_jingle', { jingle }),
  hushBoard: () => invoke('hush_board'),
  setPlaying: (playing) => invoke('set_playing', { playing }),
  openStage: () => invoke('open_stage'),
  toggleFullScreen: () => invoke('toggle_full_screen'),
  onView: (callback) => listenAny('view', callback),
  onReaction: (callback) => listenAny('reaction', callback),
});

const ignore = () => {};

// The latest View, or null until the first arrives. The reply to `view` and each "view"
// event replace the whole value, whichever comes last. The host sends its snapshot ten
// times a second, mostly unchanged: an event whose text equals the last one taken is
// passed over unparsed, so a still screen costs the page next to nothing.
export function useView() {
  const [view, setView] = useState(null);
  useEffect(() => {
    let stopped = false;
    let lastText;
    const put = (next) => {
      if (!stopped) setView(next);
    };
    commands.view().then((reply) => {
      // The reply may be older than the event before it: the next event is taken whatever.
      lastText = undefined;
      put(reply);
    }, ignore);
    const unlisten = getTransport().listen('view', (record) => {
      if (record.text !== undefined) {
        if (record.text === lastText) return;
        lastText = record.text;
      }
      put(record.payload);
    });
    return () => {
      stopped = true;
      unlisten.then((off) => off(), ignore);
    };
  }, []);
  return view;
}
