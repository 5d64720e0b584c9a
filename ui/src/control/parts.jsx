// Small pieces the cards and dialogs share.
import { useEffect, useId, useRef, useState } from 'preact/hooks';
import { commands } from '../shared/themes.js';

export const ignore = () => {};

// Sends a command whose outcome only shows in a later snapshot.
export const quietly = (promise) => promise.then(ignore, ignore);

export function isTypingTarget(event) {
  const target = event.target;
  if (!target || typeof target.closest !== 'function') return false;
  return target.closest('select, textarea, input[type="text"], input[type="search"]') !== null;
}

// While a dialog is up the desk behind it cannot be clicked, so its keys rest too: a
// name typed beside a field must not mute the room or play a jingle.
export function isDialogOpen() {
  return document.querySelector('dialog[open]') !== null;
}

// The key shortcuts that want no modifier, no repeat, no typing and no open dialog.
export function isPlainKey(event) {
  return (
    !event.ctrlKey && !event.altKey && !event.metaKey && !event.repeat && !isTypingTarget(event) && !isDialogOpen()
  );
}

// A window-wide key listener that always sees the latest handler.
export function useWindowKey(handler, type = 'keydown') {
  const latest = useRef(handler);
  latest.current = handler;
  useEffect(() => {
    const listener = (event) => latest.current(event);
    window.addEventListener(type, listener);
    return () => window.removeEventListener(type, listener);
  }, [type]);
}

// A timer that runs one callback, restarted by each start and stopped with the component.
export function useTimer() {
  const timer = useRef(null);
  useEffect(() => () => clearTimeout(timer.current), []);
  return {
    start(ms, callback) {
      clearTimeout(timer.current);
      timer.current = setTimeout(callback, ms);
    },
    stop() {
      clearTimeout(timer.current);
    },
  };
}

export function ShortcutBadge({ keys }) {
  return (
    <span class="shortcut" aria-hidden="true">
      {keys}
    </span>
  );
}

export function Arrow({ sign = '\u2192' }) {
  return <span aria-hidden="true">{sign}</span>;
}

const HOLD_MS = 600;

export function Fader({ label, value, onChange, big = false, disabled = false, min = 0, max = 100, step = 1, words = String }) {
  const id = useId();
  const [held, setHeld] = useState(null);
  const hold = useTimer();
  const shown = held === null ? value : held;
  const filled = ((shown - min) / (max - min)) * 100;
  const text = words(shown);
  const moved = (event) => {
    const next = Number(event.currentTarget.value);
    setHeld(next);
    hold.start(HOLD_MS, () => setHeld(null));
    onChange(next);
  };
  return (
    <div class={big ? 'fader big' : 'fader'}>
      <label class="label" for={id}>
        {label}
      </label>
      <output class="value" for={id}>
        {text}
      </output>
      <input
        id={id}
        type="range"
        min={min}
        max={max}
        step={step}
        value={shown}
        disabled={disabled}
        aria-valuetext={text}
        style={{ '--filled': `${filled}%` }}
        onInput={moved}
      />
    </div>
  );
}

const SURE_MS = 4000;

export function SureButton({ className, label, sure, about = '', onSure }) {
  const [asking, setAsking] = useState(false);
  const timer = useTimer();
  const text = asking ? sure : label;
  const press = () => {
    if (asking) {
      timer.stop();
      setAsking(false);
      onSure();
    } else {
      setAsking(true);
      timer.start(SURE_MS, () => setAsking(false));
    }
  };
  return (
    <button
      type="button"
      class={asking ? `${className} asking` : className}
      aria-label={about === '' ? undefined : `${text} ${about}`}
      onClick={press}
    >
      {text}
    </button>
  );
}

export function FullScreenButton() {
  const toggle = () => quietly(commands.toggleFullScreen());
  useWindowKey((event) => {
    if (event.key.toLowerCase() === 'f' && isPlainKey(event)) toggle();
  });
  return (
    <button type="button" class="button ghost small" aria-keyshortcuts="F" onClick={toggle}>
      Full screen
      <ShortcutBadge keys="F" />
    </button>
  );
}

// One merged patch at a time: whatever changes while a change_settings is answered goes
// out together after it.
export function useSettingsPatch() {
  const state = useRef({ pending: null, sending: false });
  const change = useRef(null);
  if (change.current === null) {
    change.current = (patch) => {
      const held = state.current;
      held.pending = { ...(held.pending ?? {}), ...patch };
      if (held.sending) return;
      held.sending = true;
      const loop = async () => {
        while (held.pending !== null) {
          const next = held.pending;
          held.pending = null;
          try {
            await commands.changeSettings(next);
          } catch {
            // the next snapshot shows what the host kept
          }
        }
        held.sending = false;
      };
      loop();
    };
  }
  return change.current;
}

// A dialog shown modal as soon as it is on the page; its own close (Escape) ends it.
export function Modal({ className, labelledBy, onClose, children }) {
  const box = useRef(null);
  useEffect(() => {
    const dialog = box.current;
    if (dialog && !dialog.open) dialog.showModal();
  }, []);
  return (
    <dialog ref={box} class={className} aria-labelledby={labelledBy} onClose={onClose}>
      {children}
    </dialog>
  );
}

// Forms never submit: the page handles them itself.
export const handled = (action) => (event) => {
  event.preventDefault();
  action();
};
