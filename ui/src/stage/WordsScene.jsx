import { useMemo } from 'preact/hooks';
import {
  EntryIcon,
  Wave,
  songTitle,
  useLyricState,
  useSongClock,
  useSyncedLines,
} from '../shared/themes.js';
import { duelSides } from './logic.js';
import { ShowCanvas } from './WelcomeScene.jsx';

export function CountDots({ left }) {
  if (!left) return null;
  return (
    <div class="dots" role="img" aria-label={`Starts in ${left}`}>
      {[1, 2, 3].map((n) => (
        <i key={n} class={n <= left ? 'lit' : undefined} />
      ))}
    </div>
  );
}

function TitleFace({ song, level }) {
  return (
    <>
      <div class="words">
        <h1>{songTitle(song)}</h1>
        {song ? <p class="side">{song.artist}</p> : null}
      </div>
      <Wave on={Boolean(song?.playing)} level={level} />
    </>
  );
}

function wordClass(i, state) {
  const marks = [];
  if (i < state.sung) marks.push('sung');
  if (i >= state.gone) marks.push('gone');
  return marks.length > 0 ? marks.join(' ') : undefined;
}

function NowLine({ state, rival }) {
  const key = `${state.before}\n${state.words.join('')}`;
  return (
    <p key={key} class={rival ? 'now rival' : 'now'} role="status">
      {state.words.map((word, i) => {
        if (i < state.gone) return <span key={i} class={wordClass(i, state)}>{word}</span>;
        // A hidden word's mark covers the word alone, not the blank after it.
        const bare = word.trimEnd();
        return [
          <span key={i} class={wordClass(i, state)}>
            {bare}
          </span>,
          bare.length < word.length ? ' ' : null,
        ];
      })}
    </p>
  );
}

function lastTextBefore(lines, k) {
  for (let j = k - 1; j >= 0; j -= 1) if (lines[j].text !== '') return j;
  return -1;
}

function LyricsFace({ song, lines, singing, level, theme }) {
  const clock = useSongClock(song);
  const state = useLyricState(clock, lines, song.gap ?? null);
  const rival = singing?.rival ? singing.rival : null;
  const sides = useMemo(() => (rival ? duelSides(lines) : []), [lines, rival]);
  const sideOf = (k) => (k >= 0 && k < sides.length ? sides[k] : null);
  const current = sideOf(state.line) ?? sideOf(state.next) ?? 0;
  const nextSide = sideOf(state.next) ?? current;
  // In a pause no line is current, so the name goes before the next line when the turn
  // passes to the other singer after it.
  const lastSide = state.line >= 0 ? current : (sideOf(lastTextBefore(lines, state.next)) ?? 0);
  const names = [singing?.singer ?? '', rival ?? ''];

  return (
    <>
      {state.pause && song.playing ? (
        <ShowCanvas clock={clock} from={state.from} until={state.until} level={level} theme={theme} />
      ) : null}
      <header>
        {rival ? (
          <>
            <div class="duel">
              <EntryIcon entry={singing} />
              <span class={current === 0 ? 'on' : undefined}>{singing.singer}</span>
              <span class={current === 1 ? 'on' : undefined}>{rival}</span>
            </div>
            <span class="song">{`${song.title} · ${song.artist}`}</span>
          </>
        ) : (
          <span>
            {singing ? (
              <>
                <EntryIcon entry={singing} />
                {`${singing.singer} · `}
              </>
            ) : null}
            {`${song.title} · ${song.artist}`}
          </span>
        )}
      </header>
      <div class={state.pause ? 'words low' : 'words'}>
        <p class="side past">{state.before}</p>
        <CountDots left={state.dots} />
        {state.gone < state.words.length ? <p class="finish">Finish the lyric</p> : null}
        <NowLine state={state} rival={current === 1} />
        <p class="side">
          {rival && state.after !== '' && nextSide !== lastSide ? (
            <b class={nextSide === 1 ? 'rival' : undefined}>{names[nextSide]}</b>
          ) : null}
          {state.after || null}
        </p>
      </div>
    </>
  );
}

export function WordsScene({ view }) {
  const song = view?.song ?? null;
  const lines = useSyncedLines(song);
  const level = view ? view.sound.loudness : 0.7;
  if (!song || song.lyrics !== 'synced' || lines.length === 0) return <TitleFace song={song} level={level} />;
  return (
    <LyricsFace
      song={song}
      lines={lines}
      singing={view.party.singing}
      level={level}
      theme={view.settings?.theme ?? 'club'}
    />
  );
}
