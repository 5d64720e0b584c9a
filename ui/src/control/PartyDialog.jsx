import { useEffect, useRef, useState } from 'preact/hooks';
import { QrCode, commands, doorsStatus, songCount } from '../shared/themes.js';
import { partyDate } from './logic.js';
import { Arrow, Modal, SureButton, handled, ignore, quietly } from './parts.jsx';

const defaultRules = Object.freeze({ wishes: true, reactions: true, photos: true, noApproval: false, songsEach: 3 });

const switches = [
  ['wishes', 'Wish for songs', 'Search and wish from their phones'],
  ['reactions', 'Send reactions', 'They fly up on the Stage'],
  ['photos', 'Take and show photos', 'To each other, on the Stage and in your own folder'],
  ['noApproval', 'Add songs without approval', 'Wishes go straight into the line-up'],
];

const songsEachChoices = [1, 2, 3, 5, 10];

const doorProblems = {
  no_page: 'The guests\u2019 page isn\u2019t on the internet yet.',
  other: 'The doors are stuck. Try once more.',
};

export function HouseRulesFields({ rules, onChange }) {
  const put = (key, value) => onChange({ ...rules, [key]: value });
  return (
    <fieldset>
      <legend class="label">Guests can</legend>
      {switches.map(([key, label, about]) => (
        <label class="choice" key={key}>
          <input type="checkbox" checked={rules[key]} onChange={(event) => put(key, event.currentTarget.checked)} />
          <span>
            <b>{label}</b> {about}
          </span>
        </label>
      ))}
      <label class="picker">
        <span class="label">Songs each guest can have waiting</span>
        <select value={String(rules.songsEach)} onChange={(event) => put('songsEach', Number(event.currentTarget.value))}>
          {songsEachChoices.map((n) => (
            <option key={n} value={String(n)}>
              {n}
            </option>
          ))}
        </select>
      </label>
    </fieldset>
  );
}

export function PartyStartForm() {
  const [name, setName] = useState('');
  const [rules, setRules] = useState(defaultRules);
  const [busy, setBusy] = useState(false);
  const [problem, setProblem] = useState(null);
  // Two presses before the page redraws still open one party.
  const running = useRef(false);

  const done = () => {
    running.current = false;
    setBusy(false);
  };
  const open = () => {
    if (running.current) return;
    running.current = true;
    setBusy(true);
    setProblem(null);
    commands.openDoors(name, rules).then(
      done,
      (reason) => {
        const code = reason !== null && typeof reason === 'object' ? reason.code : undefined;
        setProblem(typeof code === 'string' && Object.hasOwn(doorProblems, code) ? code : 'other');
        done();
      },
    );
  };

  return (
    <form onSubmit={handled(open)}>
      <label class="picker">
        <span class="label">Name</span>
        <input
          type="text"
          maxLength={40}
          placeholder="Tonight at ours"
          value={name}
          onInput={(event) => setName(event.currentTarget.value)}
        />
      </label>
      <HouseRulesFields rules={rules} onChange={setRules} />
      {problem !== null && (
        <p class="problem" role="alert">
          {doorProblems[problem]}
        </p>
      )}
      <button type="submit" class="button" disabled={busy}>
        Open the doors <Arrow />
      </button>
    </form>
  );
}

export function EarlierParties({ onShown }) {
  const [rows, setRows] = useState([]);
  useEffect(() => {
    let current = true;
    commands.pastParties().then((reply) => current && setRows(reply), ignore);
    return () => {
      current = false;
    };
  }, []);
  if (rows.length === 0) return null;
  const show = (opened) => {
    commands.recapShow(opened).then(() => quietly(commands.openStage()), ignore);
    onShown();
  };
  return (
    <section class="past" aria-labelledby="past-title">
      <h3 class="label" id="past-title">
        Earlier parties
      </h3>
      <ul class="songs">
        {rows.map((row) => (
          <li key={row.opened}>
            <div class="what">
              <b>{row.recap.name}</b>
              <small>
                {partyDate(row.opened)} · {songCount(row.recap.songs)}
              </small>
            </div>
            {row.photos > 0 ? (
              <button
                type="button"
                class="button alt small"
                aria-label={`Photos from ${row.recap.name}`}
                onClick={() => quietly(commands.photosOpen(row.opened))}
              >
                Photos {row.photos}
              </button>
            ) : (
              <span>No photos</span>
            )}
            <button
              type="button"
              class="button alt small"
              aria-label={`Show ${row.recap.name} on the Stage`}
              onClick={() => show(row.opened)}
            >
              Show on the Stage
            </button>
          </li>
        ))}
      </ul>
    </section>
  );
}

export function PartyOpenView({ doors }) {
  return (
    <>
      <div class="doors">
        <QrCode link={doors.link} label="Code for the guests to scan" />
        <div>
          <p class="label">{doorsStatus(doors)}</p>
          <p>Guests scan this, or the same code on the Stage between the songs.</p>
          <p class="note">Whoever has the code can come in. Show it only to your guests.</p>
        </div>
      </div>
      <HouseRulesFields rules={doors.rules} onChange={(rules) => quietly(commands.setHouseRules(rules))} />
      <div class="end">
        <p>
          Ending the party stops the code from working. The Stage looks back on the evening. Guests who were here
          can fetch the photos for a week.
        </p>
        <SureButton
          className="button alt"
          label="End the party"
          sure="Sure? End it"
          onSure={() => quietly(commands.closeDoors())}
        />
      </div>
    </>
  );
}

export function PartyDialog({ doors, onClose }) {
  return (
    <Modal className="settings" labelledBy="party-title" onClose={onClose}>
      <h2 id="party-title">{doors !== null ? doors.name : 'Start a party'}</h2>
      {doors !== null ? (
        <PartyOpenView doors={doors} />
      ) : (
        <>
          <PartyStartForm />
          <EarlierParties onShown={onClose} />
        </>
      )}
      <div class="row end">
        {doors !== null ? (
          <button type="button" class="button" onClick={onClose}>
            Done
          </button>
        ) : (
          <button type="button" class="button alt" onClick={onClose}>
            Not now
          </button>
        )}
      </div>
    </Modal>
  );
}
