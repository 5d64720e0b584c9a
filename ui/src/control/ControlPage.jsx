import { useView } from '../shared/themes.js';

export function Wordmark() {
  return (
    <span class="wordmark">
      Lorvane <em>Vudev</em>
    </span>
  );
}

// The control window's root: an empty busy page until the first snapshot, then the frame.
export function ControlPage() {
  const view = useView();
  if (view === null) return <main class="control" aria-busy="true" />;
  return (
    <main class="control">
      <header class="bar">
        <Wordmark />
        <span class="space" />
        <span class="version">{view.version}</span>
      </header>
    </main>
  );
}
