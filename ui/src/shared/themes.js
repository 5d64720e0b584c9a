// The module both pages load beside their own script: the bridge to the host and
// everything the two pages share.
import './themes.css';

export { getTransport, setTransport, webkitTransport } from './transport.js';
export { commands, toProblem, useView } from './bridge.js';
export {
  findGap,
  gapAt,
  hushedText,
  lineAt,
  lineEnd,
  lyricState,
  readingTime,
  sameLyricState,
  splitWords,
  useLyricState,
  useSyncedLines,
  withGap,
} from './lyrics.js';
export { pickRandom, pickWinner, useSongClock, useWheelSettled, wheelSpinMs } from './clock.js';
export { cachePhoto, makeThumbnail, usePhoto, withFetchSlot } from './photos.js';
export { QrCode } from './qr.jsx';
export { themeNames, themeStyle, themeTable } from './palette.js';
export * from './words.js';
export { EntryIcon, Wave } from './pieces.jsx';
