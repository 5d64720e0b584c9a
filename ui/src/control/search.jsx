// Finding songs and putting them in the line: the header's search box, dropped links,
// song rows and the playlists dialog.
import { useEffect, useId, useLayoutEffect, useRef, useState } from 'preact/hooks';
import { clockText, commands, lyricsStateTag, problemText, songCount, toProblem } from '../shared/themes.js';
import { droppedLink, sameSong } from './logic.js';
import { Modal, useTimer } from './parts.jsx';

const ADDED_MS = 1800;
const ASK_MS = 4000;
const SEARCH_DELAY_MS = 500;

export function useLineAdder(line, onSinging) {
  const [singer, setSinger] = useState('');
  const [mark, setMark] = useState(null);
  const [problem, setProblem] = useState(null);
  const timer = useTimer();

  const putMark = (uri, state) => {
    setMark({ uri, state });
    timer.start(state === 'added' ? ADDED_MS : ASK_MS, () => setMark(null));
  };
  const stateOf = (hit) => (mark !== null && mark.uri === hit.uri ? mark.state : 'new');
  const waiting = (hit) => line.some((entry) => sameSong(hit, entry));

  const add = (hit) => {
    if (waiting(hit) && stateOf(hit) !== 'ask') {
      putMark(hit.uri, 'ask');
      return;
    }
    commands.lineAdd(singer, hit).then(
      (added) => {
        if (added) putMark(hit.uri, 'added');
        else setProblem({ code: 'line_full' });
      },
      (reason) => setProblem(toProblem(reason)),
    );
  };
  const sing = (hit) => {
    commands.singNow(singer, hit).then(
      () => onSinging(),
      (reason) => setProblem(toProblem(reason)),
    );
  };
  return { singer, setSinger, problem, setProblem, stateOf, waiting, add, sing };
}

export function useSongSearch(text) {
  const words = text.trim();
  const [result, setResult] = useState({ hits: [], looking: false, problem: null });
  // Counted from the keystroke itself, not from the next frame.
  useLayoutEffect(() => {
    if (words.length < 2) {
      setResult({ hits: [], looking: false, problem: null });
      return undefined;
    }
    setResult({ hits: [], looking: true, problem: null });
    let current = true;
    const timer = setTimeout(() => {
      commands.search(words).then(
        (hits) => {
          if (current) setResult({ hits, looking: false, problem: null });
        },
        (reason) => {
          if (current) setResult({ hits: [], looking: false, problem: toProblem(reason) });
        },
      );
    }, SEARCH_DELAY_MS);
    return () => {
      current = false;
      clearTimeout(timer);
    };
  }, [words]);
  return result;
}

export function SingerInput({ value, names, onChange }) {
  const list = useId();
  return (
    <label class="singer">
      <span class="label">Who sings?</span>
      <input
        type="text"
        maxLength={40}
        placeholder="Dezuruz Izoviz"
        autocomplete="off"
        list={list}
        value={value}
        onInput={(event) => onChange(event.currentTarget.value)}
      />
      <datalist id={list}>
        {names.map((name) => (
          <option key={name} value={name} />
        ))}
      </datalist>
    </label>
  );
}

const addLooks = {
  new: ['Add', 'button small'],
  added: ['Added', 'button small'],
  ask: ['Add again?', 'button red small'],
};

export function SongRow({ hit, adder }) {
  const name = `${hit.title} by ${hit.artist}`;
  const state = adder.stateOf(hit);
  const [text, className] = addLooks[state];
  return (
    <li>
      <div class="what">
        <b>{hit.title}</b>
        <small>
          {hit.artist} · {clockText(hit.lengthMs)}
          {adder.waiting(hit) && <strong> · In the line</strong>}
        </small>
      </div>
      <span class={hit.lyrics === 'synced' ? 'tag ink' : 'tag line'}>{lyricsStateTag(hit.lyrics)}</span>
      <button
        type="button"
        class={className}
        aria-label={state === 'ask' ? `${name} is in the line. Add it again` : `Add ${name} to the line`}
        onClick={() => adder.add(hit)}
      >
        {text}
      </button>
      <button type="button" class="button alt small" aria-label={`Sing ${name} now`} onClick={() => adder.sing(hit)}>
        Sing now
      </button>
    </li>
  );
}

function Problem({ problem }) {
  return (
    <p class="problem" role="alert">
      {problemText(problem)}
    </p>
  );
}

export function SearchBox({ names, line }) {
  const popup = useId();
  const box = useRef(null);
  const [text, setText] = useState('');
  const [open, setOpen] = useState(false);
  const adder = useLineAdder(line, () => setOpen(false));
  const search = useSongSearch(text);
  const shown = open && text.trim().length >= 2;

  const take = (next) => {
    setText(next);
    adder.setProblem(null);
    setOpen(true);
  };

  useEffect(() => {
    const over = (event) => event.preventDefault();
    const drop = (event) => {
      event.preventDefault();
      const data = event.dataTransfer;
      const link = data ? droppedLink(data.getData('text/uri-list'), data.getData('text/plain')) : null;
      if (link !== null) take(link);
    };
    const away = (event) => {
      if (box.current && !box.current.contains(event.target)) setOpen(false);
    };
    window.addEventListener('dragover', over);
    window.addEventListener('drop', drop);
    window.addEventListener('pointerdown', away);
    return () => {
      window.removeEventListener('dragover', over);
      window.removeEventListener('drop', drop);
      window.removeEventListener('pointerdown', away);
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const problem = adder.problem ?? search.problem;
  return (
    <div
      class="search"
      ref={box}
      onKeyDown={(event) => {
        if (event.key !== 'Escape') return;
        // A search field's own Escape empties it; here it only closes the hits.
        if (event.target instanceof HTMLInputElement && event.target.type === 'search') event.preventDefault();
        setOpen(false);
      }}
    >
      <input
        type="search"
        aria-label="Search songs"
        placeholder="Search songs"
        autocomplete="off"
        spellcheck={false}
        aria-controls={popup}
        aria-expanded={shown ? 'true' : 'false'}
        value={text}
        onFocus={() => setOpen(true)}
        onInput={(event) => take(event.currentTarget.value)}
      />
      {shown && (
        <div class="hits" id={popup}>
          <SingerInput value={adder.singer} names={names} onChange={adder.setSinger} />
          {problem !== null && <Problem problem={problem} />}
          {problem === null && search.looking && <p role="status">Looking for songs and lyrics</p>}
          {problem === null && !search.looking && search.hits.length === 0 && (
            <p role="status">Nothing by that name. Drag the song here from Spotify instead.</p>
          )}
          <ul class="songs">
            {search.hits.map((hit, i) => (
              <SongRow key={`${hit.uri}-${i}`} hit={hit} adder={adder} />
            ))}
          </ul>
        </div>
      )}
    </div>
  );
}

export function PlaylistSongs({ playlist, names, line, onSinging }) {
  const adder = useLineAdder(line, onSinging);
  const [page, setPage] = useState(0);
  const [songs, setSongs] = useState([]);
  const [more, setMore] = useState(false);
  const [loading, setLoading] = useState(true);
  const { setProblem } = adder;

  useEffect(() => {
    let current = true;
    setLoading(true);
    commands.playlistSongs(playlist.id, page).then(
      ([hits, further]) => {
        if (!current) return;
        setSongs((shown) => [...shown, ...hits]);
        setMore(further);
        setLoading(false);
      },
      (reason) => {
        if (!current) return;
        setProblem(toProblem(reason));
        setLoading(false);
      },
    );
    return () => {
      current = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [playlist.id, page]);

  return (
    <>
      <SingerInput value={adder.singer} names={names} onChange={adder.setSinger} />
      {adder.problem !== null && <Problem problem={adder.problem} />}
      <ul class="songs">
        {songs.map((hit, i) => (
          <SongRow key={i} hit={hit} adder={adder} />
        ))}
      </ul>
      {loading && <p role="status">Looking for songs and lyrics</p>}
      {!loading && adder.problem === null && songs.length === 0 && <p>No songs in this one.</p>}
      {more && !loading && (
        <button type="button" class="button alt small" onClick={() => setPage((n) => n + 1)}>
          Show more
        </button>
      )}
    </>
  );
}

export function PlaylistsDialog({ names, line, onClose }) {
  const [lists, setLists] = useState(null);
  const [problem, setProblem] = useState(null);
  const [open, setOpen] = useState(null);

  useEffect(() => {
    let current = true;
    commands.playlists().then(
      (reply) => current && setLists(reply),
      (reason) => current && setProblem(toProblem(reason)),
    );
    return () => {
      current = false;
    };
  }, []);

  return (
    <Modal className="settings wide" labelledBy="playlists-title" onClose={onClose}>
      <div class="row between top">
        <h2 id="playlists-title">{open ? open.name : 'Your playlists'}</h2>
        <div class="row">
          {open && (
            <button type="button" class="button alt small" onClick={() => setOpen(null)}>
              All playlists
            </button>
          )}
          <button type="button" class="button small" onClick={onClose}>
            Done
          </button>
        </div>
      </div>
      {open ? (
        <PlaylistSongs key={open.id} playlist={open} names={names} line={line} onSinging={onClose} />
      ) : (
        <>
          {problem !== null && <Problem problem={problem} />}
          {problem === null && lists === null && <p role="status">Fetching your playlists</p>}
          {lists !== null && lists.length === 0 && <p>No playlists yet. Make one in Spotify.</p>}
          <ul class="lists">
            {(lists ?? []).map((list) => (
              <li key={list.id}>
                <button type="button" onClick={() => setOpen(list)}>
                  <b>{list.name}</b> <small>{songCount(list.songs)}</small>
                </button>
              </li>
            ))}
          </ul>
        </>
      )}
    </Modal>
  );
}

