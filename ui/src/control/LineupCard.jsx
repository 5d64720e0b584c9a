import { useEffect, useRef, useState } from 'preact/hooks';
import {
  EntryIcon,
  commands,
  countdownText,
  entryName,
  lyricsStateTag,
  problemText,
  usePhoto,
} from '../shared/themes.js';
import { dragTarget, moveEntry, rowShift } from './logic.js';
import { Arrow, SureButton, quietly } from './parts.jsx';

const LineupTabs = [
  ['line', 'Line-up'],
  ['wishes', 'Wishes'],
  ['guests', 'Guests'],
  ['photos', 'Photos'],
];

const START_PX = 4;
const EDGE_PX = 36;
const SCROLL_PX = 9;
const SCROLL_EVERY_MS = 16;
const LOCAL_ORDER_MS = 1000;

function Tabs({ chosen, doors, onChoose }) {
  const counts = { line: 0, wishes: doors.wishes.length, guests: doors.guests.length, photos: doors.photos.length };
  return (
    <div class="tabs" role="group" aria-label="Line-up, wishes, guests and photos">
      {LineupTabs.map(([tab, label]) => (
        <button
          key={tab}
          type="button"
          class={tab === 'wishes' && counts.wishes > 0 ? 'some' : undefined}
          aria-pressed={chosen === tab ? 'true' : 'false'}
          onClick={() => onChoose(tab)}
        >
          {label} {counts[tab] > 0 && <b>{counts[tab]}</b>}
        </button>
      ))}
    </div>
  );
}

const idsOf = (entries) => entries.map((entry) => entry.id).join(',');

export function useLineDrag(entries, move) {
  const list = useRef(null);
  const press = useRef(null);
  const lastY = useRef(0);
  const dragRef = useRef(null);
  const [drag, setDragState] = useState(null);
  const [local, setLocal] = useState(null);
  const entriesRef = useRef(entries);
  entriesRef.current = entries;

  const setDrag = (next) => {
    dragRef.current = next;
    setDragState(next);
  };
  const update = () => {
    const held = press.current;
    if (!held || !list.current) return;
    const pulled = lastY.current - held.y + (list.current.scrollTop - held.scroll);
    const to = dragTarget(held.from, pulled, held.row, entriesRef.current.length);
    setDrag({ id: held.id, from: held.from, to, pulled, row: held.row });
  };
  const end = () => {
    press.current = null;
    setDrag(null);
  };

  // The local order lasts until the host's order changes, or a second at most.
  const order = idsOf(entries);
  useEffect(() => {
    setLocal(null);
  }, [order]);
  useEffect(() => {
    if (local === null) return undefined;
    const timer = setTimeout(() => setLocal(null), LOCAL_ORDER_MS);
    return () => clearTimeout(timer);
  }, [local]);

  useEffect(() => {
    const moved = (event) => {
      lastY.current = event.clientY;
      const held = press.current;
      if (!held) return;
      if (!dragRef.current && Math.abs(event.clientY - held.y) < START_PX) return;
      update();
    };
    const up = () => {
      const dragged = dragRef.current;
      const current = entriesRef.current;
      if (dragged && dragged.to !== dragged.from && current.some((entry) => entry.id === dragged.id)) {
        setLocal(moveEntry(current, dragged.id, dragged.to));
        quietly(move(dragged.id, dragged.to));
      }
      end();
    };
    window.addEventListener('pointermove', moved);
    window.addEventListener('pointerup', up);
    window.addEventListener('pointercancel', end);
    window.addEventListener('blur', end);
    return () => {
      window.removeEventListener('pointermove', moved);
      window.removeEventListener('pointerup', up);
      window.removeEventListener('pointercancel', end);
      window.removeEventListener('blur', end);
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const dragging = drag !== null;
  useEffect(() => {
    if (!dragging) return undefined;
    const timer = setInterval(() => {
      const box = list.current;
      if (!box) return;
      const { top, bottom } = box.getBoundingClientRect();
      const before = box.scrollTop;
      if (lastY.current - top < EDGE_PX) box.scrollTop -= SCROLL_PX;
      else if (bottom - lastY.current < EDGE_PX) box.scrollTop += SCROLL_PX;
      if (box.scrollTop !== before) update();
    }, SCROLL_EVERY_MS);
    return () => clearInterval(timer);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [dragging]);

  const shown = local ?? entries;
  // The pulled row is drawn inside the list, so it never makes the list longer to scroll.
  const shiftOf = (index) => {
    const shift = rowShift(index, drag.from, drag.to, drag.pulled, drag.row);
    if (index !== drag.from) return shift;
    return Math.max(-drag.from * drag.row, Math.min((shown.length - 1 - drag.from) * drag.row, shift));
  };
  const rowProps = (entry, index) => ({
    class: drag && drag.id === entry.id ? 'pulled' : undefined,
    style: drag ? { transform: `translateY(${shiftOf(index)}px)` } : undefined,
    onPointerDown: (event) => {
      if (event.button !== 0 || !list.current) return;
      if (event.target.closest && event.target.closest('button')) return;
      lastY.current = event.clientY;
      press.current = {
        id: entry.id,
        from: index,
        y: event.clientY,
        scroll: list.current.scrollTop,
        row: event.currentTarget.offsetHeight,
      };
    },
  });
  return { list, shown, dragging, rowProps };
}

function EntryRow({ entry, place, last }) {
  return (
    <>
      <span class="place">{place + 1}</span>
      <div class="what">
        <b>{entry.title}</b>
        <small>
          <span class="by">
            <EntryIcon entry={entry} />
            {entryName(entry)}
          </span>
          {' · '}
          {entry.artist}
          {entry.lyrics !== 'synced' && ` · ${lyricsStateTag(entry.lyrics)}`}
        </small>
      </div>
      <button
        type="button"
        class="nudge"
        aria-label={`Move ${entry.title} up`}
        disabled={place === 0}
        onClick={() => quietly(commands.lineMove(entry.id, place - 1))}
      >
        ↑
      </button>
      <button
        type="button"
        class="nudge"
        aria-label={`Move ${entry.title} down`}
        disabled={last}
        onClick={() => quietly(commands.lineMove(entry.id, place + 1))}
      >
        ↓
      </button>
      <button
        type="button"
        class="nudge"
        aria-label={`Remove ${entry.title}`}
        onClick={() => quietly(commands.lineRemove(entry.id))}
      >
        ×
      </button>
    </>
  );
}

function LineupList({ lineup }) {
  const { list, shown, dragging, rowProps } = useLineDrag(lineup, commands.lineMove);
  return (
    <ol class={dragging ? 'dragging' : undefined} ref={list}>
      {shown.map((entry, i) => (
        <li key={entry.id} {...rowProps(entry, i)}>
          <EntryRow entry={entry} place={i} last={i === shown.length - 1} />
        </li>
      ))}
    </ol>
  );
}

function WishesTab({ doors }) {
  const [full, setFull] = useState(false);
  if (doors.wishes.length === 0) {
    return (
      <p class="quiet">{doors.rules.wishes ? 'No wishes right now.' : 'Wishes are closed. Open them under Party.'}</p>
    );
  }
  // A stable sort keeps the snapshot's order among equals.
  const wishes = [...doors.wishes].sort((a, b) => b.fans.length - a.fans.length);
  const approve = (id) => commands.wishApprove(id).then((ok) => setFull(!ok), () => {});
  return (
    <>
      {full && (
        <p class="problem" role="alert">
          The line is full. Let someone sing first.
        </p>
      )}
      <ul class="songs wishes">
        {wishes.map((wish) => (
          <li key={wish.id}>
            <div class="what">
              <b>{wish.title}</b>
              <small>
                <span class="by">{wish.singer}</span>
                {' · '}
                {wish.artist}
                {wish.fans.length > 0 && ` · +${wish.fans.length}`}
                {wish.lyrics !== 'synced' && ` · ${lyricsStateTag(wish.lyrics)}`}
              </small>
            </div>
            <button
              type="button"
              class="button inverse small"
              aria-label={`Approve ${wish.title}`}
              onClick={() => approve(wish.id)}
            >
              Approve
            </button>
            <button
              type="button"
              class="button ghost small"
              aria-label={`Decline ${wish.title}`}
              onClick={() => quietly(commands.wishDecline(wish.id))}
            >
              Decline
            </button>
          </li>
        ))}
      </ul>
    </>
  );
}

function GuestsTab({ doors }) {
  if (doors.guests.length === 0) return <p class="quiet">Nobody has scanned the code yet.</p>;
  return (
    <ul class="songs guests">
      {doors.guests.map((guest) => (
        <li key={guest.id}>
          <div class="what">
            <b>{guest.name}</b>
            <small>{guest.here ? 'Here now' : 'Phone asleep'}</small>
          </div>
          <SureButton
            className="button ghost small"
            label="Remove"
            sure="Sure?"
            about={guest.name}
            onSure={() => quietly(commands.guestRemove(guest.id))}
          />
        </li>
      ))}
    </ul>
  );
}

function PhotoTile({ party, photo }) {
  const url = usePhoto(party, photo.id, 'small');
  return (
    <li>
      {url !== null && <img src={url} alt={`Photo by ${photo.name}`} />}
      <span>{photo.name}</span>
      <SureButton
        className="button ghost small"
        label="Remove"
        sure="Sure?"
        about={`the photo by ${photo.name}`}
        onSure={() => quietly(commands.photoRemove(photo.id))}
      />
    </li>
  );
}

function PhotosTab({ doors }) {
  if (doors.photos.length === 0) {
    return (
      <p class="quiet">{doors.rules.photos ? 'No photos yet.' : 'Photos are closed. Open them under Party.'}</p>
    );
  }
  return (
    <>
      <ul class="wall">
        {doors.photos.map((photo) => (
          <PhotoTile key={photo.id} party={doors.opened} photo={photo} />
        ))}
      </ul>
      <button type="button" class="button ghost small" onClick={() => quietly(commands.photosOpen(doors.opened))}>
        Open the folder <Arrow sign="↗" />
      </button>
    </>
  );
}

function NextUp({ next, lineup }) {
  const { entry, startsInMs } = next;
  return (
    <div class="invite">
      <p class="label">Next up</p>
      <p class="name">
        <EntryIcon entry={entry} />
        {entryName(entry)}
      </p>
      <p class="about">
        {entry.title} · {entry.artist}
      </p>
      <p class="label">{countdownText(startsInMs)}</p>
      {startsInMs !== 0 && (
        <div class="row">
          <button type="button" class="button small" onClick={() => quietly(commands.lineNext())}>
            Start now
          </button>
          {lineup.length > 0 && (
            <button type="button" class="button alt small" onClick={() => quietly(commands.linePass())}>
              Not here
            </button>
          )}
          <button type="button" class="button alt small" onClick={() => quietly(commands.lineWait())}>
            Wait
          </button>
        </div>
      )}
    </div>
  );
}

function Head({ party }) {
  const { applause, verdict, singing } = party;
  if (applause !== null) {
    return (
      <p role="status">
        Applause for {applause.singer}: <b>{applause.score}</b>
        {applause.first !== null && ` · ${applause.entry.singer} got ${applause.first}`}
      </p>
    );
  }
  if (verdict !== null) {
    return (
      <p role="status">
        {verdict.entry.singer} <b>{verdict.scores[0]}</b> · {verdict.entry.rival} <b>{verdict.scores[1]}</b>
      </p>
    );
  }
  if (singing !== null) {
    return (
      <p class="quiet">
        <EntryIcon entry={singing} />
        On now: {entryName(singing)} · {singing.title}
      </p>
    );
  }
  return null;
}

export function LineupCard({ party, doors }) {
  const [chosen, setChosen] = useState('line');
  const tab = doors !== null ? chosen : 'line';
  const busy = party.singing !== null || party.applause !== null || party.verdict !== null;
  return (
    <section class="card lineup" aria-labelledby="lineup-title">
      <div class="row between">
        <h2 id="lineup-title" class={doors !== null ? 'unseen' : undefined}>
          The line-up
        </h2>
        {doors !== null && <Tabs chosen={chosen} doors={doors} onChoose={setChosen} />}
        {party.next === null && (
          <button
            type="button"
            class="button inverse small"
            disabled={party.lineup.length === 0}
            onClick={() => quietly(commands.lineNext())}
          >
            {busy ? 'Next singer' : 'Start the line'} <Arrow />
          </button>
        )}
      </div>
      {party.problem !== null && <p role="alert">{problemText(party.problem)}</p>}
      {party.next !== null ? <NextUp next={party.next} lineup={party.lineup} /> : <Head party={party} />}
      {tab === 'wishes' && <WishesTab key="wishes" doors={doors} />}
      {tab === 'guests' && <GuestsTab doors={doors} />}
      {tab === 'photos' && <PhotosTab doors={doors} />}
      {tab === 'line' &&
        (party.lineup.length === 0 ? (
          party.next === null && <p class="quiet">Nobody is waiting. Search for a song and press Add.</p>
        ) : (
          <LineupList lineup={party.lineup} />
        ))}
    </section>
  );
}
