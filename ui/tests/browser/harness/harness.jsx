// A page for the browser tests that mounts pieces of the shared module on their own,
// built and served like the real pages, under the same policy.
import { render } from 'preact';
import { useState } from 'preact/hooks';
import { QrCode, useView } from '../../../src/shared/themes.js';

let renders = 0;

function ViewProbe() {
  const view = useView();
  renders += 1;
  document.body.dataset.renders = String(renders);
  return <p id="probe">{view === null ? 'no view' : view.version}</p>;
}

function Harness() {
  const [mounted, setMounted] = useState(true);
  const link = new URLSearchParams(location.search).get('link');
  return (
    <main>
      <button id="unmount" onClick={() => setMounted(false)}>
        unmount
      </button>
      {mounted && <ViewProbe />}
      {link && (
        <div style={{ width: '330px' }}>
          <QrCode link={link} label="Code to scan with a phone" />
        </div>
      )}
    </main>
  );
}

render(<Harness />, document.getElementById('root'));
