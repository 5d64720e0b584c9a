import { useEffect, useRef, useState } from 'preact/hooks';
import { commands, themeStyle, useView } from '../shared/themes.js';
import { CHEER_LIFE_MS, CHEER_LIMIT, POINTER_MS, chooseScene, cheerSigns } from './logic.js';
import { WordsScene } from './WordsScene.jsx';
import { ApplauseScene, NextUpScene, RecapScene, VerdictScene, WheelScene } from './PartyScenes.jsx';
import { WelcomeScene } from './WelcomeScene.jsx';

const ignore = () => {};
const toggle = () => commands.toggleFullScreen().catch(ignore);

// The pointer is hidden over the stage and shows for a while after each move.
export function useCursorShown() {
  const [shown, setShown] = useState(false);
  useEffect(() => {
    let timer = null;
    const moved = () => {
      setShown(true);
      clearTimeout(timer);
      timer = setTimeout(() => setShown(false), POINTER_MS);
    };
    window.addEventListener('mousemove', moved);
    return () => {
      window.removeEventListener('mousemove', moved);
      clearTimeout(timer);
    };
  }, []);
  return shown;
}

// The guests' reactions flying up; a burst beyond the limit is dropped, not queued.
export function Cheers() {
  const [items, setItems] = useState([]);
  const held = useRef([]);
  useEffect(() => {
    let id = 0;
    let live = true;
    const timers = new Set();
    const arrived = (kind) => {
      if (!live || !Object.hasOwn(cheerSigns, kind)) return;
      if (held.current.length >= CHEER_LIMIT) return;
      id += 1;
      const item = { id, kind, side: Math.random() };
      held.current = [...held.current, item];
      setItems(held.current);
      const timer = setTimeout(() => {
        timers.delete(timer);
        held.current = held.current.filter((other) => other.id !== item.id);
        setItems(held.current);
      }, CHEER_LIFE_MS);
      timers.add(timer);
    };
    const unlisten = commands.onReaction(arrived);
    return () => {
      live = false;
      for (const timer of timers) clearTimeout(timer);
      unlisten.then((off) => off(), ignore);
    };
  }, []);
  return (
    <div class="cheers" aria-hidden="true">
      {items.map((item) => (
        <span key={item.id} style={{ '--side': item.side }}>
          {cheerSigns[item.kind]}
        </span>
      ))}
    </div>
  );
}

function Scene({ view }) {
  const scene = chooseScene(view);
  const party = view?.party;
  const doors = view?.doors ?? null;
  const link = doors?.online ? doors.link : null;
  switch (scene) {
    case 'applause':
      return <ApplauseScene key={`applause ${party.applause.singer}`} crowd={party.applause} />;
    case 'verdict':
      return <VerdictScene key="verdict" verdict={party.verdict} />;
    case 'nextup':
      return <NextUpScene key="nextup" next={party.next} link={link} party={doors ? doors.opened : null} />;
    case 'lucky':
      return <WheelScene key="lucky" wheel={view.wheel} />;
    case 'recap':
      return <RecapScene key="recap" recap={view.recap} />;
    case 'welcome':
      return <WelcomeScene key="welcome" link={link} />;
    default:
      return <WordsScene key="words" view={view} />;
  }
}

export function StagePage() {
  const view = useView();
  const pointer = useCursorShown();
  const theme = view?.settings?.theme ?? 'club';

  useEffect(() => {
    const pressed = (event) => {
      if (typeof event.key === 'string' && event.key.toLowerCase() === 'f') toggle();
    };
    window.addEventListener('keydown', pressed);
    return () => window.removeEventListener('keydown', pressed);
  }, []);

  return (
    <main class={pointer ? 'stage pointer' : 'stage'} style={themeStyle(theme)} onDblClick={toggle}>
      <Scene view={view} />
      {view?.doors ? <Cheers /> : null}
    </main>
  );
}
