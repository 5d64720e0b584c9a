// The live sound controls: microphones, soundboard, master level and mute.
import { useEffect, useRef, useState } from 'preact/hooks';
import { commands, soundProblemText } from '../shared/themes.js';
import { percent } from './logic.js';
import { Fader, ShortcutBadge, isPlainKey, isTypingTarget, quietly, useTimer, useWindowKey } from './parts.jsx';

const effects = [
  ['natural', 'Natural'],
  ['hall', 'Big hall'],
  ['double', 'Double'],
  ['robot', 'Robot'],
  ['phone', 'Phone'],
  ['high', 'High'],
  ['low', 'Low'],
];

// Our own drawings, one even-odd path each on a 24 x 24 box.
const icons = {
  siren: 'M11 1h2v3h-2zM3.3 5.4l1.4-1.4 2.1 2.1-1.4 1.4zM19.3 4l1.4 1.4-2.1 2.1-1.4-1.4zM7 18v-5a5 5 0 0 1 10 0v5zM10 15h1.6v-2a.4.4 0 0 1 .4-.4v-1.6a2 2 0 0 0-2 2zM5 18h14v3H5z',
  airHorn: 'M4 11h6v10H4zM5.5 8h3v3h-3zM10 9.5l10-4.5v11l-10-4.5zM6 14h2v5H6z',
  popper: 'M3 21l5-13 8 8zM6.2 17.4l1.2-3.2 2.4 2.4zM14 3h2v2h-2zM19 6h2v2h-2zM17 11h2v2h-2zM10.5 4.5h2v2h-2zM18 2l1.5 1.5-1.5 1.5-1.5-1.5z',
  clap: 'M4.5 20.5l3-11.5a1.8 1.8 0 0 1 3.5.9l-2.2 11.1zM12.5 20.5l.9-11.3a1.8 1.8 0 0 1 3.6.2l-.8 11.1zM9 2h2v4H9zM14.2 2.6l1.8.9-1.7 3.5-1.8-.9zM4 3.6l1.8-.9 1.7 3.5-1.8.9z',
  thumbDown: 'M3 4h4v10H3zM9 4h8.5a2 2 0 0 1 2 1.7l1.2 6.6a2 2 0 0 1-2 2.3H14.5l.9 4.3a2 2 0 0 1-3.8 1.2L9 14z',
  drum: 'M3 3.4L4.4 2l8.8 8-1.4 1.4zM21 3.4L19.6 2l-8.8 8 1.4 1.4zM4 14a8 3 0 0 1 16 0v5a8 3 0 0 1-16 0zM6 14a6 1.5 0 1 0 12 0a6 1.5 0 1 0-12 0z',
  cymbal: 'M3 7.5q9-4 18 0q-9 2.2-18 0zM11 9.4h2V19h-2zM5.5 22l5.5-3h2l5.5 3z',
  bugle: 'M2 11h10v2H2zM12 12l9-6v12zM6.5 8h2v3h-2zM3 9h1.5v6H3z',
  sad: 'M12 2a10 10 0 1 1 0 20a10 10 0 1 1 0-20zM8 8h2v3H8zM14 8h2v3h-2zM7 17.5a5 4 0 0 1 10 0h-2a3 2.4 0 0 0-6 0z',
  stop: 'M6 6h12v12H6z',
};

const pads = [
  ['goal_horn', 'Goal horn', icons.siren],
  ['air_horn', 'Air horn', icons.airHorn],
  ['cheer', 'Cheer', icons.popper],
  ['applause', 'Applause', icons.clap],
  ['boo', 'Boo', icons.thumbDown],
  ['drum_roll', 'Drum roll', icons.drum],
  ['rimshot', 'Ba dum tss', icons.cymbal],
  ['tada', 'Ta-da', icons.bugle],
  ['sad_trombone', 'Trombone', icons.sad],
];

// The jingles as the control page names them, in their order.
export const jingleNames = pads.map(([jingle, label]) => [jingle, label]);

function PadIcon({ path }) {
  return (
    <svg viewBox="0 0 24 24" aria-hidden="true">
      <path d={path} fill="currentColor" fill-rule="evenodd" />
    </svg>
  );
}

export function SoundPad({ icon, label, digit, lit = false, onPress }) {
  return (
    <button type="button" class={lit ? 'pad lit' : 'pad'} aria-keyshortcuts={digit} onClick={onPress}>
      <PadIcon path={icon} />
      {label}
      <ShortcutBadge keys={digit} />
    </button>
  );
}

const LIGHT_MS = 250;

export function Soundboard({ volume, onVolume }) {
  const [lit, setLit] = useState(null);
  const light = useTimer();
  const litRef = useRef(null);
  const play = (jingle) => quietly(commands.playJingle(jingle));
  const hush = () => quietly(commands.hushBoard());

  useWindowKey((event) => {
    if (!isPlainKey(event)) return;
    if (event.key === '0') {
      hush();
      return;
    }
    const n = '123456789'.indexOf(event.key);
    if (event.key.length !== 1 || n < 0) return;
    const jingle = pads[n][0];
    play(jingle);
    // The same pad again plays again but keeps its light's end.
    if (litRef.current === jingle) return;
    litRef.current = jingle;
    setLit(jingle);
    light.start(LIGHT_MS, () => {
      litRef.current = null;
      setLit(null);
    });
  });

  return (
    <section class="board" aria-labelledby="board-title">
      <div class="board-top">
        <h2 id="board-title">Soundboard</h2>
        <Fader label="Level" value={percent(volume)} onChange={(v) => onVolume(v / 100)} />
      </div>
      <div class="pads">
        {pads.map(([jingle, label, icon], i) => (
          <SoundPad
            key={jingle}
            icon={icon}
            label={label}
            digit={String(i + 1)}
            lit={lit === jingle}
            onPress={() => play(jingle)}
          />
        ))}
        <SoundPad icon={icons.stop} label="Stop" digit="0" onPress={hush} />
      </div>
    </section>
  );
}

function MicProblem({ mic }) {
  if (!mic || mic.problem === null) return null;
  return (
    <p class="problem" role="alert">
      {soundProblemText(mic.problem)}
    </p>
  );
}

export function MicCard({ view, change }) {
  const { settings, mic, secondMic } = view;
  if (settings.ownVudev) {
    return (
      <section class="card" aria-labelledby="mic-title">
        <h2 id="mic-title">Microphone</h2>
        <p class="quiet">Your own mixer has the microphones. Change it in Settings.</p>
      </section>
    );
  }
  const two = secondMic !== null;
  const on = mic.on || (two && secondMic.on);
  return (
    <section class="card" aria-labelledby="mic-title">
      <div class="row between">
        <h2 id="mic-title">{two ? 'Microphones' : 'Microphone'}</h2>
        <button
          type="button"
          class={on ? 'button inverse small' : 'button ghost small'}
          aria-pressed={on ? 'true' : 'false'}
          onClick={() => quietly(commands.setMic(!on))}
        >
          {on ? 'On' : 'Off'}
        </button>
      </div>
      <div class="voices">
        <div>
          <Fader
            label={two ? 'Voice 1' : 'Voice'}
            value={percent(settings.micVolume)}
            onChange={(v) => change({ micVolume: v / 100 })}
          />
          <MicProblem mic={mic} />
        </div>
        {two && (
          <div>
            <Fader
              label="Voice 2"
              value={percent(settings.secondMicVolume)}
              onChange={(v) => change({ secondMicVolume: v / 100 })}
            />
            <MicProblem mic={secondMic} />
          </div>
        )}
        <Fader label="Echo" value={percent(settings.echo)} onChange={(v) => change({ echo: v / 100 })} />
      </div>
      <div class="effects" role="group" aria-label="Voice effect">
        {effects.map(([effect, label]) => (
          <button
            key={effect}
            type="button"
            aria-pressed={settings.effect === effect ? 'true' : 'false'}
            onClick={() => change({ effect })}
          >
            {label}
          </button>
        ))}
      </div>
    </section>
  );
}

const MUTE_ASK_MS = 6000;

export function MuteButton({ muted }) {
  const [asking, setAsking] = useState(false);
  const timer = useTimer();
  const keep = useRef(null);

  const withdraw = () => {
    timer.stop();
    setAsking(false);
  };
  const act = () => {
    if (muted) quietly(commands.setMuted(false));
    else if (asking) quietly(commands.setMuted(true));
    else {
      setAsking(true);
      timer.start(MUTE_ASK_MS, () => setAsking(false));
    }
  };

  useEffect(() => {
    withdraw();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [muted]);
  useEffect(() => {
    if (asking && keep.current) keep.current.focus();
  }, [asking]);

  useWindowKey((event) => {
    if (event.key === 'Escape') {
      withdraw();
      return;
    }
    if (event.key.toLowerCase() === 'm' && isPlainKey(event) && !isTypingTarget(event)) act();
  });

  if (asking && !muted) {
    return (
      <div class="mute asking" role="alertdialog" aria-labelledby="mute-question">
        <b id="mute-question">Silence the room?</b>
        <button type="button" class="button red" aria-keyshortcuts="M" onClick={act}>
          Yes, silence
          <ShortcutBadge keys="M" />
        </button>
        <button type="button" class="button alt" ref={keep} onClick={withdraw}>
          Keep playing
        </button>
      </div>
    );
  }
  return (
    <div class="mute">
      <button type="button" class="button red" aria-pressed={muted ? 'true' : 'false'} aria-keyshortcuts="M" onClick={act}>
        {muted ? 'Sound back on' : 'Mute everything'}
        <ShortcutBadge keys="M" />
      </button>
      {muted && <p>The room is silent.</p>}
    </div>
  );
}

export function MasterBlock({ master, muted, change }) {
  return (
    <div class="master">
      <Fader label="Master" value={percent(master)} onChange={(v) => change({ master: v / 100 })} />
      <MuteButton muted={muted} />
    </div>
  );
}
