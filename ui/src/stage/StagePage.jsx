import { songTitle, themeStyle, useView } from '../shared/themes.js';

// The stage window's root: black, in the theme's colours, the song's title until the
// scenes take over.
export function StagePage() {
  const view = useView();
  const theme = view?.settings?.theme ?? 'club';
  return (
    <main class="stage" style={themeStyle(theme)}>
      <section class="show words">
        <h1>{songTitle(view?.song ?? null)}</h1>
      </section>
    </main>
  );
}
