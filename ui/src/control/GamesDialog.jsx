import { useEffect, useId, useRef, useState } from 'preact/hooks';
import {
  commands,
  entryName,
  pickRandom,
  pickWinner,
  problemText,
  songCount,
  toProblem,
  useWheelSettled,
} from '../shared/themes.js';
import { candidateNames } from './logic.js';
import { Modal, quietly } from './parts.jsx';
import { SingerInput, SongRow, useLineAdder } from './search.jsx';

const MAX_SLICES = 12;
const PAGE_SONGS = 20;

export function BattleGame({ view, names, line }) {
  const [chosen, setChosen] = useState(null);
  const [rival, setRival] = useState('');
  const list = useId();
  const free = line.filter((entry) => entry.rival == null);
  const battles = line.filter((entry) => entry.rival != null);
  const selected = free.find((entry) => entry.id === chosen) ?? free[0];
  const wanted = rival.trim();
  const self = selected !== undefined && wanted !== '' && wanted.toLowerCase() === selected.singer.toLowerCase();
  const hearing = view.mic.on || (view.doors !== null && view.doors.guests.some((guest) => guest.here));

  const make = () => {
    quietly(commands.lineBattle(selected.id, wanted));
    setRival('');
  };

  return (
    <section class="game" aria-labelledby="battle-title">
      <h3 id="battle-title">Battle</h3>
      <p>Two singers take a verse each. The crowd decides who wins.</p>
      {selected !== undefined && (
        <>
          <label class="picker">
            <span class="label">A song from the line</span>
            <select value={String(selected.id)} onChange={(event) => setChosen(Number(event.currentTarget.value))}>
              {free.map((entry) => (
                <option key={entry.id} value={String(entry.id)}>
                  {entry.singer} · {entry.title}
                </option>
              ))}
            </select>
          </label>
          <div class="row ask">
            <label class="picker">
              <span class="label">Against</span>
              <input
                type="text"
                maxLength={40}
                autocomplete="off"
                list={list}
                value={rival}
                onInput={(event) => setRival(event.currentTarget.value)}
              />
              <datalist id={list}>
                {names
                  .filter((name) => name !== selected.singer)
                  .map((name) => (
                    <option key={name} value={name} />
                  ))}
              </datalist>
            </label>
            <button type="button" class="button small" disabled={wanted === '' || self} onClick={make}>
              Make it a battle
            </button>
          </div>
          {self && (
            <p class="problem" role="alert">
              Nobody can battle themselves.
            </p>
          )}
        </>
      )}
      {free.length === 0 && battles.length === 0 && <p class="note">Put a song in the line first.</p>}
      {battles.length > 0 && (
        <ul class="songs">
          {battles.map((entry) => (
            <li key={entry.id}>
              <div class="what">
                <b>{entryName(entry)}</b>
                <small>{entry.title}</small>
              </div>
              <button
                type="button"
                class="button alt small"
                aria-label={`Call off ${entryName(entry)}`}
                onClick={() => quietly(commands.lineBattle(entry.id, null))}
              >
                Call it off
              </button>
            </li>
          ))}
        </ul>
      )}
      {battles.length > 0 && !hearing && (
        <p class="note">Nobody can hear the crowd yet. Turn on the microphone, or open the party for phones.</p>
      )}
    </section>
  );
}

// A page's songs chosen for a spin: the synced ones when there are two or more, at most 12.
export function spinSongs(songs, random = Math.random) {
  const synced = songs.filter((song) => song.lyrics === 'synced');
  return pickRandom(synced.length >= 2 ? synced : songs, MAX_SLICES, random);
}

// The songs of a random page of the playlist, or of its first page when that one is thin.
export async function playlistPick(playlist, random = Math.random) {
  const pages = Math.max(1, Math.ceil(playlist.songs / PAGE_SONGS));
  const page = pickWinner(pages, random);
  let [songs] = await commands.playlistSongs(playlist.id, page);
  if (songs.length < 2 && page !== 0) [songs] = await commands.playlistSongs(playlist.id, 0);
  return spinSongs(songs, random);
}

export function WheelGame({ view, names, line, onSung }) {
  const [mode, setMode] = useState('song');
  const [text, setText] = useState(() => names.join('\n'));
  const [lists, setLists] = useState(null);
  const [chosen, setChosen] = useState('');
  const [picked, setPicked] = useState(null);
  const [picking, setPicking] = useState(false);
  const [message, setMessage] = useState(null);
  const adder = useLineAdder(line, onSung);
  const signedIn = view.spotify.signedIn;
  const { wheel, party } = view;
  const settled = useWheelSettled(wheel);
  const spinning = wheel !== null && !settled;

  useEffect(() => {
    if (!signedIn) return undefined;
    let current = true;
    setLists(null);
    commands.playlists().then(
      (reply) => current && setLists(reply.filter((list) => list.songs >= 2)),
      (reason) => current && setMessage(problemText(toProblem(reason))),
    );
    return () => {
      current = false;
    };
  }, [signedIn]);

  // The tada for each wheel that comes to rest.
  const cheered = useRef(null);
  useEffect(() => {
    if (settled && wheel && cheered.current !== wheel.id) {
      cheered.current = wheel.id;
      quietly(commands.playJingle('tada'));
    }
  }, [settled, wheel]);

  const names_ = candidateNames(text);
  const playlist = lists ? (lists.find((list) => list.id === chosen) ?? lists[0]) : undefined;
  const ready = mode === 'singer' ? names_.length >= 2 : signedIn && playlist !== undefined;
  const busy = (view.song !== null && view.song.playing) || party.singing !== null || party.applause !== null || party.verdict !== null;

  const spin = async (slices) => {
    const won = await commands.wheelSpin(slices, pickWinner(slices.length));
    if (!won) setMessage('Someone is singing. Spin between the songs.');
  };
  const press = async () => {
    setMessage(null);
    setPicking(true);
    try {
      if (mode === 'song') {
        const songs = await playlistPick(playlist);
        if (songs.length < 2) {
          setMessage('Too few songs in that playlist.');
        } else {
          setPicked(songs);
          await spin(songs.map((song) => song.title));
        }
      } else {
        setPicked(null);
        await spin(pickRandom(names_, MAX_SLICES));
      }
    } catch (reason) {
      setMessage(problemText(toProblem(reason)));
    } finally {
      setPicking(false);
    }
  };

  let label = 'Spin';
  if (spinning) label = 'Round and round';
  else if (picking) label = 'Picking songs';
  else if (settled) label = 'Spin again';

  const winner = settled && wheel ? wheel.winner : null;
  const winningSong = winner !== null && picked !== null ? picked[winner] : undefined;

  return (
    <section class="game" aria-labelledby="wheel-title">
      <h3 id="wheel-title">The wheel</h3>
      <p>Spins on the Stage, between the songs. Fate picks, the singer sings.</p>
      <div class="segments" role="group" aria-label="What to pick">
        <button type="button" aria-pressed={mode === 'song' ? 'true' : 'false'} onClick={() => setMode('song')}>
          A song
        </button>
        <button type="button" aria-pressed={mode === 'singer' ? 'true' : 'false'} onClick={() => setMode('singer')}>
          A singer
        </button>
      </div>
      {mode === 'singer' && (
        <label class="picker">
          <span class="label">Who can it be? One name on each line</span>
          <textarea rows={4} value={text} onInput={(event) => setText(event.currentTarget.value)} />
        </label>
      )}
      {mode === 'song' && signedIn && lists === null && (
        <label class="picker">
          <span class="label">Songs from</span>
          <select disabled>
            <option>Fetching your playlists</option>
          </select>
        </label>
      )}
      {mode === 'song' && signedIn && lists !== null && lists.length === 0 && (
        <p class="note">No playlists with songs yet. Make one in Spotify.</p>
      )}
      {mode === 'song' && signedIn && playlist !== undefined && (
        <label class="picker">
          <span class="label">Songs from</span>
          <select value={playlist.id} onChange={(event) => setChosen(event.currentTarget.value)}>
            {lists.map((list) => (
              <option key={list.id} value={list.id}>
                {list.name} · {songCount(list.songs)}
              </option>
            ))}
          </select>
        </label>
      )}
      {mode === 'song' && !signedIn && (
        <p class="note">The songs come from your playlists. Connect Spotify in Settings to use them.</p>
      )}
      {message !== null && (
        <p class="problem" role="alert">
          {message}
        </p>
      )}
      <div class="row">
        <button type="button" class="button small" disabled={!ready || busy || spinning || picking} onClick={press}>
          {label}
        </button>
        {busy && <p class="note">Wait for the song to end.</p>}
      </div>
      {winningSong !== undefined && (
        <>
          <SingerInput value={adder.singer} names={names} onChange={adder.setSinger} />
          {adder.problem !== null && (
            <p class="problem" role="alert">
              {problemText(adder.problem)}
            </p>
          )}
          <ul class="songs">
            <SongRow hit={{ ...winningSong, lucky: true }} adder={adder} />
          </ul>
        </>
      )}
      {winner !== null && picked === null && (
        <div class="row between won">
          <p role="status">
            <b>{wheel.slices[winner]}</b> it is.
          </p>
          <button
            type="button"
            class="button alt small"
            onClick={() => {
              adder.setSinger(wheel.slices[winner]);
              setMode('song');
            }}
          >
            Now pick the song
          </button>
        </div>
      )}
    </section>
  );
}

export function GamesDialog({ view, names, line, onClose }) {
  // Every way out of the games takes the wheel off the Stage.
  useEffect(() => () => quietly(commands.wheelAway()), []);
  return (
    <Modal className="settings wide" labelledBy="games-title" onClose={onClose}>
      <div class="row between top">
        <h2 id="games-title">Games</h2>
        <button type="button" class="button small" onClick={onClose}>
          Done
        </button>
      </div>
      <BattleGame view={view} names={names} line={line} />
      <WheelGame view={view} names={names} line={line} onSung={onClose} />
    </Modal>
  );
}

