import { useState } from 'react';
import { LogoMark } from '../icons';
import { useTexts } from '../stores/language';
import { SessionPage } from './session/SessionPage';

// Stand-ins for the window views until they land: a plain frame with the product name, so that every
// window renders something sensible in the meantime.

function Frame({ view, caption, compact }: { view: string; caption: string; compact?: boolean }) {
  return (
    <main
      data-placeholder={view}
      aria-label={caption}
      className={
        compact
          ? 'flex h-full items-start justify-center pt-2'
          : 'flex h-full flex-col items-center justify-center gap-3 bg-frame text-ink'
      }
    >
      <div
        className={
          compact
            ? 'widget ol-pop'
            : 'ol-enter flex flex-col items-center gap-3 rounded-2xl border border-line bg-sheet px-10 py-8 shadow-sheet'
        }
      >
        <LogoMark size={compact ? 18 : 40} />
        <span className={compact ? 'widget-time' : 'titlebar-title'}>orlavine</span>
        {!compact && <span className="text-sm text-muted">{caption}</span>}
      </div>
    </main>
  );
}

export function MainApp() {
  const t = useTexts();
  // Until the main window's frame lands, "?session=<id>" shows that meeting's page on its own.
  const [session, setSession] = useState(() => new URLSearchParams(location.search).get('session'));
  if (session) return <SessionPage id={session} onDeleted={() => setSession(null)} />;
  return <Frame view="main" caption={t.sidebar.nav} />;
}

export function WidgetWindow() {
  const t = useTexts();
  return <Frame view="widget" caption={t.windows.widget.open} compact />;
}

export function CallPromptWindow() {
  const t = useTexts();
  return <Frame view="callprompt" caption={t.windows.callPrompt.title} />;
}
