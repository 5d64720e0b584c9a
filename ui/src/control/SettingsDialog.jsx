import { useEffect, useId, useRef, useState } from 'preact/hooks';
import {
  Wave,
  commands,
  problemText,
  scaleText,
  soundProblemText,
  themeNames,
  themeTable,
  toProblem,
} from '../shared/themes.js';
import { isPartyBusy } from './logic.js';
import { Arrow, Fader, Modal, handled, quietly } from './parts.jsx';
import { jingleNames } from './sound.jsx';

const pauseChoices = [5, 10, 15, 30, 60];

const updateWords = {
  off: () => 'This copy doesn\u2019t update itself.',
  unknown: () => 'Looks for a new version when it starts.',
  looking: () => 'Looking for a new version',
  latest: () => 'This is the latest version.',
  found: (update) => `Version ${update.version} is ready.`,
  fetching: (update) => `Fetching the new version: ${update.percent} %`,
  failed: () => 'Couldn\u2019t get an answer. Check the internet and look again.',
  not_installed: () => 'The new version couldn\u2019t be installed. This one still works. Look again in a while.',
};

const NOT_CONNECTED = ' (not connected)';

export function DevicePicker({ label, automatic, names, chosen, onChoose }) {
  const missing = chosen !== null && !names.includes(chosen);
  // The missing device's own choice must not collide with a listed name's value.
  const missingValue = '\u0000missing';
  const value = chosen === null ? '' : missing ? missingValue : chosen;
  return (
    <label class="picker">
      <span class="label">{label}</span>
      <select
        value={value}
        onChange={(event) => {
          const picked = event.currentTarget.value;
          if (picked === missingValue) return;
          onChoose(picked === '' ? null : picked);
        }}
      >
        <option value="">{automatic}</option>
        {missing && <option value={missingValue}>{`${chosen}${NOT_CONNECTED}`}</option>}
        {names.map((name) => (
          <option key={name} value={name}>
            {name}
          </option>
        ))}
      </select>
    </label>
  );
}

export function SpeakersPicker({ devices, settings, change }) {
  return (
    <DevicePicker
      label="Speakers or headphones"
      automatic="Same as the system"
      names={devices ? devices.outputs : []}
      chosen={settings.output}
      onChoose={(output) => change({ output })}
    />
  );
}

function Check({ checked, label, about, onChange }) {
  return (
    <label class="choice">
      <input type="checkbox" checked={checked} onChange={(event) => onChange(event.currentTarget.checked)} />
      <span>
        <b>{label}</b> {about}
      </span>
    </label>
  );
}

export function MicrophonesFields({ devices, settings, change }) {
  const group = useId();
  const microphones = devices ? devices.microphones : [];
  return (
    <fieldset>
      <legend class="label">Microphones</legend>
      <label class="choice">
        <input
          type="radio"
          name={group}
          checked={!settings.ownVudev}
          onChange={() => change({ ownVudev: false })}
        />
        <span>
          <b>Through this app</b> Headset, USB microphone or sound card
        </span>
      </label>
      <label class="choice">
        <input type="radio" name={group} checked={settings.ownVudev} onChange={() => change({ ownVudev: true })} />
        <span>
          <b>Through my own mixer</b> This app only plays the music
        </span>
      </label>
      {!settings.ownVudev && (
        <>
          <DevicePicker
            label="Microphone"
            automatic="The first one that is connected"
            names={microphones}
            chosen={settings.microphone}
            onChoose={(microphone) => change({ microphone })}
          />
          <DevicePicker
            label="Second microphone, for duets"
            automatic="None"
            names={microphones}
            chosen={settings.secondMicrophone}
            onChoose={(secondMicrophone) => change({ secondMicrophone })}
          />
          <Check
            checked={settings.echoOnly}
            label="Only the echo"
            about="For a headset or mixer that already lets you hear your own voice"
            onChange={(echoOnly) => change({ echoOnly })}
          />
        </>
      )}
    </fieldset>
  );
}

export function SpotifySection({ spotify }) {
  const [stored, setStored] = useState(false);
  const [typed, setTyped] = useState('');
  const [problem, setProblem] = useState(null);
  const { signedIn, signingIn } = spotify;

  useEffect(() => {
    let current = true;
    commands.spotifyHasClientId().then(
      (has) => current && setStored(has === true),
      () => current && setStored(false),
    );
    return () => {
      current = false;
    };
  }, [signedIn]);

  const run = (call) => {
    setProblem(null);
    call().then(
      () => setTyped(''),
      (reason) => {
        const next = toProblem(reason);
        setProblem(next);
        if (next.code === 'wrong_client_id') setStored(false);
      },
    );
  };

  let body;
  if (signedIn) {
    body = (
      <>
        <p>Connected. You can search and start songs.</p>
        <button type="button" class="button alt small" onClick={() => run(() => commands.spotifySignOut())}>
          Disconnect
        </button>
      </>
    );
  } else if (signingIn) {
    body = (
      <>
        <p role="status">Say yes to Spotify in your browser.</p>
        <button type="button" class="button alt small" onClick={() => quietly(commands.spotifyCancelSignIn())}>
          Cancel
        </button>
      </>
    );
  } else {
    body = (
      <>
        <p>Not needed to sing. It adds your playlists and a better search.</p>
        <form onSubmit={handled(() => run(() => commands.spotifySignIn(stored ? null : typed)))}>
          {!stored && (
            <label class="picker">
              <span class="label">Paste the Client ID from your Spotify app</span>
              <input
                type="text"
                autocomplete="off"
                spellcheck={false}
                value={typed}
                onInput={(event) => setTyped(event.currentTarget.value)}
              />
            </label>
          )}
          <button type="submit" class="button small" disabled={!stored && typed.trim() === ''}>
            Connect Spotify <Arrow />
          </button>
        </form>
      </>
    );
  }
  return (
    <section class="spotify" aria-labelledby="spotify-title">
      <h3 class="label" id="spotify-title">
        Spotify
      </h3>
      {body}
      {problem !== null && (
        <p class="problem" role="alert">
          {problemText(problem)}
        </p>
      )}
    </section>
  );
}

export function MicTest({ mic }) {
  return (
    <div class="listening">
      <div class="row between">
        <p role="status">{mic.on ? 'Say something. The stones should rise.' : 'Is it connected? Turn it on.'}</p>
        <button
          type="button"
          class={mic.on ? 'button small' : 'button alt small'}
          aria-pressed={mic.on ? 'true' : 'false'}
          onClick={() => quietly(commands.setMic(!mic.on))}
        >
          {mic.on ? 'Turn it off' : 'Turn it on'}
        </button>
      </div>
      {mic.problem !== null && (
        <p class="problem" role="alert">
          {soundProblemText(mic.problem)}
        </p>
      )}
      <Wave on={mic.on} level={mic.peak * 2} />
    </div>
  );
}

export function WindowSizeFader({ uiScale, onChoose }) {
  const [pending, setPending] = useState(null);
  const box = useRef(null);
  const latest = useRef(null);
  latest.current = () => {
    if (pending === null) return;
    onChoose(1 + pending / 100);
    setPending(null);
  };
  const shown = pending ?? Math.round((uiScale - 1) * 100);
  // The window is fitted once per gesture, when the fader is let go.
  useEffect(() => {
    const element = box.current;
    const letGo = () => latest.current();
    for (const type of ['pointerup', 'keyup', 'focusout']) element.addEventListener(type, letGo);
    return () => {
      for (const type of ['pointerup', 'keyup', 'focusout']) element.removeEventListener(type, letGo);
    };
  }, []);
  return (
    <div class="scale" ref={box}>
      <Fader label="Size of this window" value={shown} min={-50} max={50} step={5} words={scaleText} onChange={setPending} />
    </div>
  );
}

export function VersionSection({ view }) {
  const { update } = view;
  const busy = isPartyBusy(view);
  const words = updateWords[update.state];
  return (
    <section class="spotify version" aria-labelledby="version-title">
      <h3 class="label" id="version-title">
        Version {view.version}
      </h3>
      <div class="row between">
        <p role="status">{words ? words(update) : ''}</p>
        {update.state === 'found' && (
          <button type="button" class="button small" disabled={busy} onClick={() => quietly(commands.updateInstall())}>
            Update now
          </button>
        )}
        {update.state !== 'found' && update.state !== 'off' && (
          <button
            type="button"
            class="button alt small"
            disabled={update.state === 'looking' || update.state === 'fetching'}
            onClick={() => quietly(commands.updateLook())}
          >
            Look now
          </button>
        )}
      </div>
      {update.state === 'found' && busy && <p>It waits until the party is over and nobody sings.</p>}
    </section>
  );
}

function useDevices(key) {
  const [devices, setDevices] = useState(null);
  const [failed, setFailed] = useState(false);
  useEffect(() => {
    let current = true;
    commands.devices().then(
      (reply) => {
        if (!current) return;
        setDevices(reply);
        setFailed(false);
      },
      () => current && setFailed(true),
    );
    return () => {
      current = false;
    };
  }, [key]);
  return { devices, failed };
}

export function SettingsDialog({ view, change, onClose, onGuide }) {
  const [asked, setAsked] = useState(0);
  const { devices, failed } = useDevices(asked);
  const { settings } = view;
  const walkOn = settings.walkOn ?? '';
  return (
    <Modal className="settings" labelledBy="settings-title" onClose={onClose}>
      <h2 id="settings-title">Settings</h2>
      <SpotifySection spotify={view.spotify} />
      <SpeakersPicker devices={devices} settings={settings} change={change} />
      <MicrophonesFields devices={devices} settings={settings} change={change} />
      <fieldset>
        <legend class="label">Between songs</legend>
        <Check
          checked={settings.autoNext}
          label="The next song starts by itself"
          about="Otherwise it waits until you press Start now"
          onChange={(autoNext) => change({ autoNext })}
        />
        <Check
          checked={settings.applause}
          label="Applause after each song"
          about="The Stage shows how loud the room is. Needs the microphone or guests’ phones"
          onChange={(applause) => change({ applause })}
        />
        <label class="picker">
          <span class="label">Sound when the next singer is called up</span>
          <select
            value={walkOn}
            onChange={(event) => {
              const picked = event.currentTarget.value;
              const jingle = jingleNames.find(([word]) => word === picked);
              change({ walkOn: jingle ? jingle[0] : null });
            }}
          >
            <option value="">None</option>
            {jingleNames.map(([word, label]) => (
              <option key={word} value={word}>
                {label}
              </option>
            ))}
          </select>
        </label>
        {settings.autoNext && (
          <label class="picker">
            <span class="label">Time for the next singer to get there</span>
            <select
              value={String(settings.pauseSeconds)}
              onChange={(event) => change({ pauseSeconds: Number(event.currentTarget.value) })}
            >
              {!pauseChoices.includes(settings.pauseSeconds) && (
                <option value={String(settings.pauseSeconds)} disabled>
                  {settings.pauseSeconds} seconds
                </option>
              )}
              {pauseChoices.map((n) => (
                <option key={n} value={String(n)}>
                  {n} seconds
                </option>
              ))}
            </select>
          </label>
        )}
      </fieldset>
      <label class="picker">
        <span class="label">Look of the Stage</span>
        <select
          value={settings.theme}
          onChange={(event) => {
            const theme = event.currentTarget.value;
            if (themeNames.includes(theme)) change({ theme });
          }}
        >
          {themeNames.map((theme) => (
            <option key={theme} value={theme}>
              {themeTable[theme].label}
            </option>
          ))}
        </select>
      </label>
      <WindowSizeFader uiScale={settings.uiScale} onChoose={(uiScale) => change({ uiScale })} />
      <VersionSection view={view} />
      {failed && (
        <p class="problem" role="alert">
          Can’t read the sound devices. Look once more.
        </p>
      )}
      <div class="row end">
        <button type="button" class="button alt" onClick={onGuide}>
          Show the guide
        </button>
        <button type="button" class="button alt" onClick={() => setAsked((n) => n + 1)}>
          Find sound devices
        </button>
        <button type="button" class="button" onClick={onClose}>
          Done
        </button>
      </div>
    </Modal>
  );
}

const STEPS = 4;

function GuideStep({ step, view, devices, change }) {
  const { settings, spotify } = view;
  if (step === 0) {
    return (
      <>
        <p>
          The songs come from your own Spotify. You need Premium. Install Spotify on this computer, sign in there and
          play any song once.
        </p>
        <p>That is all. Search here, or drag a song from Spotify into this window.</p>
        <details>
          <summary>Do you want your playlists here too?</summary>
          {!spotify.signedIn && (
            <>
              <p>
                Then you need a Client ID. It is on your page at Spotify for Developers: pick your app there, press
                Settings and copy it.
              </p>
              <button type="button" class="button alt small" onClick={() => quietly(commands.spotifyPage())}>
                Open that page
              </button>
            </>
          )}
          <SpotifySection spotify={spotify} />
        </details>
      </>
    );
  }
  if (step === 1) {
    return (
      <>
        <p>The music comes out here. Press the button and listen.</p>
        <SpeakersPicker devices={devices} settings={settings} change={change} />
        <button type="button" class="button alt small" onClick={() => quietly(commands.playJingle('tada'))}>
          Play a sound
        </button>
      </>
    );
  }
  if (step === 2) {
    return (
      <>
        <MicrophonesFields devices={devices} settings={settings} change={change} />
        {!settings.ownVudev && <MicTest mic={view.mic} />}
      </>
    );
  }
  return (
    <>
      <p>The Stage is what the room sees: the words, the next singer and the applause.</p>
      <p>Connect the TV first. The Stage opens on it by itself. Then make it fill the screen.</p>
      <div class="row start">
        <button type="button" class="button alt small" onClick={() => quietly(commands.openStage())}>
          Open the Stage
        </button>
        <button type="button" class="button alt small" onClick={() => quietly(commands.toggleFullScreen())}>
          Full screen
        </button>
      </div>
    </>
  );
}

const stepTitles = ['Open Spotify', 'Pick the speakers', 'Try the microphone', 'Open the Stage'];

export function Guide({ view, change, onClose }) {
  const [step, setStep] = useState(0);
  const { devices } = useDevices(step);
  // Every way out of the guide counts as having had it.
  useEffect(() => () => change({ guided: true }), [change]);
  const last = step === STEPS - 1;
  return (
    <Modal className="settings guide" labelledBy="guide-title" onClose={onClose}>
      <p class="label">
        Step {step + 1} of {STEPS}
      </p>
      <h2 id="guide-title">{stepTitles[step]}</h2>
      <GuideStep step={step} view={view} devices={devices} change={change} />
      <div class="row end">
        {step === 0 ? (
          <button type="button" class="button alt" onClick={onClose}>
            Skip all this
          </button>
        ) : (
          <button type="button" class="button alt" onClick={() => setStep(step - 1)}>
            Back
          </button>
        )}
        <button type="button" class="button" onClick={() => (last ? onClose() : setStep(step + 1))}>
          {last ? 'Pick a song' : 'Next'} <Arrow />
        </button>
      </div>
    </Modal>
  );
}

