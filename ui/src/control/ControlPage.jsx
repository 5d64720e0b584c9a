import { useState } from 'preact/hooks';
import { commands, useView } from '../shared/themes.js';
import { GamesDialog } from './GamesDialog.jsx';
import { LineupCard } from './LineupCard.jsx';
import { PartyDialog } from './PartyDialog.jsx';
import { SettingsDialog, Guide } from './SettingsDialog.jsx';
import { SongCard } from './SongCard.jsx';
import { StageCard } from './StageCard.jsx';
import { isPartyBusy, singerNames, waitingLine } from './logic.js';
import { Arrow, quietly, useSettingsPatch } from './parts.jsx';
import { PlaylistsDialog, SearchBox } from './search.jsx';
import { MasterBlock, MicCard, Soundboard } from './sound.jsx';

export function Wordmark() {
  return (
    <span class="wordmark">
      Lorvane <em>Vudev</em>
    </span>
  );
}

export function UpdateBanner({ view }) {
  const [dismissed, setDismissed] = useState(false);
  const [notesOpen, setNotesOpen] = useState(false);
  const { update } = view;
  if (update.state === 'fetching') {
    return (
      <aside class="update" role="status">
        <p>
          <b>Fetching the new version: {update.percent} %</b> The app closes and comes back by itself.
        </p>
      </aside>
    );
  }
  if (dismissed || isPartyBusy(view)) return null;
  if (update.state === 'not_installed') {
    return (
      <aside class="update" role="alert">
        <div class="row between">
          <p>The new version couldn’t be installed. This one still works. Look again in a while.</p>
          <button type="button" class="button ghost small" onClick={() => setDismissed(true)}>
            All right
          </button>
        </div>
      </aside>
    );
  }
  if (update.state !== 'found') return null;
  return (
    <aside class="update" aria-label="New version">
      <div class="row between">
        <p>
          <b>Version {update.version} is ready</b> It takes a minute. Your line and your settings stay.
        </p>
        <div class="row">
          {update.notes !== '' && (
            <button
              type="button"
              class="button ghost small"
              aria-expanded={notesOpen ? 'true' : 'false'}
              onClick={() => setNotesOpen(!notesOpen)}
            >
              What’s new
            </button>
          )}
          <button type="button" class="button ghost small" onClick={() => setDismissed(true)}>
            Later
          </button>
          <button type="button" class="button inverse small" onClick={() => quietly(commands.updateInstall())}>
            Update now
          </button>
        </div>
      </div>
      {notesOpen && update.notes !== '' && <p class="notes">{update.notes}</p>}
    </aside>
  );
}

export function ControlDesk({ view }) {
  const change = useSettingsPatch();
  const [dialog, setDialog] = useState(() => (view.settings.guided ? null : 'guide'));
  const names = singerNames(view);
  const line = waitingLine(view.party);
  const close = () => setDialog(null);
  const { settings } = view;

  return (
    <main class="control">
      <header class="bar">
        <Wordmark />
        <div class="space">
          <SearchBox names={names} line={line} />
          {view.spotify.signedIn && (
            <button type="button" class="button alt small" onClick={() => setDialog('playlists')}>
              Playlists
            </button>
          )}
        </div>
        <button
          type="button"
          class={view.doors !== null ? 'button small' : 'button alt small'}
          onClick={() => setDialog('party')}
        >
          Party
        </button>
        <button type="button" class="button alt small" onClick={() => setDialog('games')}>
          Games
        </button>
        <button type="button" class="button alt small" onClick={() => setDialog('settings')}>
          Settings
        </button>
        <button type="button" class="button small" onClick={() => quietly(commands.openStage())}>
          Open the Stage <Arrow />
        </button>
      </header>
      <div class="desk">
        <div class="side">
          <SongCard view={view} change={change} />
          <MicCard view={view} change={change} />
          <Soundboard volume={settings.boardVolume} onVolume={(boardVolume) => change({ boardVolume })} />
          <MasterBlock master={settings.master} muted={view.sound.muted} change={change} />
        </div>
        <div class="side">
          <LineupCard party={view.party} doors={view.doors} />
          <StageCard view={view} />
        </div>
      </div>
      {dialog === 'settings' && (
        <SettingsDialog view={view} change={change} onClose={close} onGuide={() => setDialog('guide')} />
      )}
      {dialog === 'guide' && <Guide view={view} change={change} onClose={close} />}
      {dialog === 'games' && <GamesDialog view={view} names={names} line={line} onClose={close} />}
      {dialog === 'party' && <PartyDialog doors={view.doors} onClose={close} />}
      {dialog === 'playlists' && <PlaylistsDialog names={names} line={line} onClose={close} />}
      <UpdateBanner view={view} />
    </main>
  );
}

// The control window's root: an empty busy page until the first snapshot, then the desk.
export function ControlPage() {
  const view = useView();
  if (view === null) return <main class="control" aria-busy="true" />;
  return <ControlDesk view={view} />;
}
