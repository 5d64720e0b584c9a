import {
  Wave,
  commands,
  findGap,
  lyricsStateText,
  useLyricState,
  useSongClock,
  useSyncedLines,
} from '../shared/themes.js';
import { FullScreenButton, quietly } from './parts.jsx';

export function LyricGapControl({ song, lines, clock, singerIsIn }) {
  if (song.gap !== null) {
    return (
      <div class="row between">
        <p role="status">
          {song.heardMs >= song.gap.fromMs
            ? 'The words are gone. Do they know it?'
            : 'The next line will lose its words.'}
        </p>
        <button type="button" class="button ghost small" onClick={() => quietly(commands.showWords())}>
          Give them back
        </button>
      </div>
    );
  }
  const ahead = song.playing && findGap(lines, song.heardMs, song.version) !== null;
  const hide = () => {
    const gap = findGap(lines, clock(), song.version);
    if (gap !== null) quietly(commands.hideWords(gap));
  };
  return (
    <div class="row between">
      <p class="quiet">
        {singerIsIn ? 'The singer is in and gives the words away.' : 'Hides the next words.'}
      </p>
      <button type="button" class="button ghost small" disabled={!ahead} onClick={hide}>
        Finish the lyric
      </button>
    </div>
  );
}

function Preview({ clock, lines }) {
  const state = useLyricState(clock, lines);
  const now = state.words.join('');
  return (
    <div class="lines">
      <p class="now">{now !== '' ? now : state.dots > 0 ? 'Get ready' : 'Instrumental'}</p>
      <p>{state.after}</p>
    </div>
  );
}

export function StageCard({ view }) {
  const { song, sound, recap } = view;
  const lines = useSyncedLines(song);
  const clock = useSongClock(song);
  let body;
  if (recap !== null) {
    body = (
      <div class="row between">
        <p>Looking back on {recap.name}.</p>
        <button type="button" class="button ghost small" onClick={() => quietly(commands.recapHide())}>
          Take it down
        </button>
      </div>
    );
  } else if (song !== null && lines.length > 0) {
    body = <Preview clock={clock} lines={lines} />;
  } else {
    body = (
      <p class="lines quiet">
        {song !== null ? 'The Stage shows the title and the noise wave.' : 'The Stage waits for a song.'}
      </p>
    );
  }
  return (
    <section class="card" aria-labelledby="stage-title">
      <div class="row between">
        <h2 id="stage-title">On the Stage</h2>
        <div class="row">
          {song !== null && (
            <span class={song.lyrics === 'synced' ? 'tag' : 'tag line'}>{lyricsStateText(song.lyrics)}</span>
          )}
          <FullScreenButton />
        </div>
      </div>
      {body}
      {song !== null && recap === null && lines.length > 0 && (
        <LyricGapControl song={song} lines={lines} clock={clock} singerIsIn={sound.mode === 'off'} />
      )}
      <Wave on={sound.mode !== 'off'} level={sound.loudness ?? 0} />
    </section>
  );
}
