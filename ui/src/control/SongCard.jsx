import { useEffect, useRef, useState } from 'preact/hooks';
import { clockText, commands, keyText, offsetText, soundProblemText, tempoText } from '../shared/themes.js';
import { lagText, percent } from './logic.js';
import { Fader, ShortcutBadge, quietly, isDialogOpen, isTypingTarget, useTimer, useWindowKey } from './parts.jsx';

const VocalModes = [
  ['ai', 'AI'],
  ['classic', 'Classic'],
  ['off', 'Off'],
];

const ASK_MS = 4000;
const SETTLE_MS = 2500;

export function usePlayPause(playing) {
  const [asking, setAsking] = useState(false);
  const timer = useTimer();
  const latest = useRef(playing);
  latest.current = playing;

  const stopAsking = () => {
    timer.stop();
    setAsking(false);
  };
  const toggle = () => {
    stopAsking();
    quietly(commands.setPlaying(!latest.current));
  };
  const press = () => {
    if (latest.current && !asking) {
      setAsking(true);
      timer.start(ASK_MS, () => setAsking(false));
    } else {
      toggle();
    }
  };

  // A change of the song's state answers the question.
  useEffect(() => {
    timer.stop();
    setAsking(false);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [playing]);

  useWindowKey((event) => {
    if (event.key === 'Escape') {
      stopAsking();
      return;
    }
    if (event.key !== ' ' || event.repeat || isTypingTarget(event) || isDialogOpen()) return;
    const target = event.target;
    if (target && typeof target.closest === 'function' && target.closest('button, input')) return;
    event.preventDefault();
    press();
  });

  return { asking, press, toggle };
}

export function Transport({ song }) {
  const { asking, press, toggle } = usePlayPause(song.playing);
  const [dragged, setDragged] = useState(null);
  const dragging = useRef(false);
  const settle = useTimer();

  const length = song.lengthMs;
  const shown = Math.max(0, Math.min(length, dragged === null ? song.heardMs : dragged));

  const moved = (event) => {
    settle.stop();
    dragging.current = true;
    setDragged(Number(event.currentTarget.value));
  };
  const letGo = () => {
    if (!dragging.current) return;
    dragging.current = false;
    quietly(commands.seek(dragged));
    settle.start(SETTLE_MS, () => setDragged(null));
  };
  const clicked = (event) => {
    if (event.detail > 0) {
      toggle();
      event.currentTarget.blur();
    } else {
      press();
    }
  };

  return (
    <div class="transport">
      <button
        type="button"
        class={asking ? 'button red small' : 'button alt small'}
        aria-keyshortcuts="Space"
        onClick={clicked}
      >
        {asking ? 'Sure?' : song.playing ? 'Pause' : 'Play'}
        <ShortcutBadge keys="Space" />
      </button>
      <input
        type="range"
        aria-label="Place in the song"
        min={0}
        max={length}
        step={1000}
        value={shown}
        aria-valuetext={clockText(shown)}
        style={{ '--filled': `${(shown / Math.max(1, length)) * 100}%` }}
        onInput={moved}
        onPointerUp={letGo}
        onKeyUp={letGo}
        onBlur={letGo}
      />
      {asking ? (
        <span role="status">Space again to pause</span>
      ) : (
        <span class="number">
          {clockText(shown)} of {clockText(length)}
        </span>
      )}
    </div>
  );
}

export function KeyTempoFaders({ song, disabled }) {
  return (
    <>
      <Fader
        label="Key"
        value={song.key}
        min={-6}
        max={6}
        step={1}
        words={keyText}
        disabled={disabled}
        onChange={(key) => quietly(commands.tune({ key }))}
      />
      <Fader
        label="Tempo"
        value={Math.round(song.tempo * 100)}
        min={80}
        max={100}
        step={5}
        words={tempoText}
        disabled={disabled}
        onChange={(tempo) => quietly(commands.tune({ tempo: tempo / 100 }))}
      />
    </>
  );
}

export function SoundNote({ sound }) {
  if (sound.problem !== null) {
    return (
      <p class="note problem" role="alert">
        {soundProblemText(sound.problem)}
      </p>
    );
  }
  let text;
  if (sound.loading) text = 'Waking up the AI. The song plays as usual until it is ready.';
  else if (sound.mode === 'off') text = 'The singer is in. Pick AI to take them out.';
  else text = lagText(sound.behindMs);
  return (
    <p class="note" role="status">
      {text}
    </p>
  );
}

export function SongCard({ view, change }) {
  const { song, sound, settings } = view;
  const off = sound.mode === 'off';
  return (
    <section class="song" aria-label="Song">
      <p class="label">{song ? song.artist : 'Nothing playing'}</p>
      <h1 class={song && song.title.length > 20 ? 'long' : undefined}>
        {song ? song.title : 'Play a song in Spotify'}
      </h1>
      {song && <Transport song={song} />}
      <Fader
        label="Vocals"
        big
        value={percent(settings.vocals)}
        disabled={off}
        onChange={(v) => change({ vocals: v / 100 })}
      />
      <div class="segments" role="group" aria-label="Vocal mode">
        {VocalModes.map(([mode, label]) => (
          <button
            key={mode}
            type="button"
            aria-pressed={sound.mode === mode ? 'true' : 'false'}
            onClick={() => quietly(commands.setMode(mode))}
          >
            {label}
          </button>
        ))}
      </div>
      <SoundNote sound={sound} />
      <div class="pair">
        <Fader
          label="Volume"
          value={percent(settings.volume)}
          disabled={off}
          onChange={(v) => change({ volume: v / 100 })}
        />
        <Fader
          label="Lyrics"
          value={settings.lyricsOffsetMs}
          min={-2000}
          max={2000}
          step={50}
          words={offsetText}
          onChange={(ms) => change({ lyricsOffsetMs: ms })}
        />
        {song && <KeyTempoFaders song={song} disabled={off} />}
      </div>
    </section>
  );
}
