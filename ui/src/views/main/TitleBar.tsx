import { useEffect, useState, type MouseEvent } from 'react';
import { CloseIcon, LogoMark, MinusIcon, RestoreIcon, SidebarIcon, SquareIcon } from '../../icons';
import { useTexts } from '../../stores/language';
import { shortcutLabel } from '../../format';
import { shellWindow } from '../../window';

export interface SidebarControl {
  collapsed: boolean;
  onToggle: () => void;
}

const ignore = () => {};

// A press on a drag region moves the window; the second press of a double click maximizes or
// restores it (the window takes the pointer on the first press, so no dblclick would follow). Only
// the element itself counts, so buttons inside the bar keep their clicks.
function dragHandlers(own: boolean) {
  return {
    'data-drag-region': '',
    onMouseDown: (event: MouseEvent) => {
      if (event.button !== 0 || (own && event.target !== event.currentTarget)) return;
      if (event.detail === 2) shellWindow.toggleMaximize().catch(ignore);
      else if (event.detail === 1) shellWindow.startDragging().catch(ignore);
    },
  };
}

export function TitleBar({ sidebar }: { sidebar?: SidebarControl }) {
  const t = useTexts();
  const [maximized, setMaximized] = useState(false);

  useEffect(() => {
    let alive = true;
    const read = () => {
      try {
        shellWindow.isMaximized().then((value) => alive && setMaximized(Boolean(value)), ignore);
      } catch {
        // Outside the shell the window never reads as maximized.
      }
    };
    read();
    let off = ignore;
    try {
      off = shellWindow.onResized(read);
    } catch {
      // No resize events: the state read at start stands.
    }
    return () => {
      alive = false;
      off();
    };
  }, []);

  const sidebarLabel = sidebar
    ? `${sidebar.collapsed ? t.app.sidebar.expand : t.app.sidebar.collapse} (${shortcutLabel('B', '+')})`
    : '';
  const run = (action: () => Promise<void>) => () => {
    try {
      action().catch(ignore);
    } catch {
      // Outside the shell the window buttons do nothing.
    }
  };

  return (
    <header className="titlebar" {...dragHandlers(true)}>
      <div className="flex h-full min-w-0 flex-1 items-center gap-2" {...dragHandlers(true)}>
        {sidebar && (
          <button
            type="button"
            className="ol-icon-btn h-8 w-8"
            aria-label={sidebarLabel}
            title={sidebarLabel}
            aria-expanded={!sidebar.collapsed}
            onClick={sidebar.onToggle}
          >
            <SidebarIcon size={18} />
          </button>
        )}
        <span className="flex items-center gap-2 pl-1.5" {...dragHandlers(false)}>
          <LogoMark size={18} />
          <span className="titlebar-title">orlavine</span>
        </span>
      </div>
      <div className="titlebar-controls">
        <button type="button" className="titlebar-btn" aria-label={t.app.titlebar.minimize} title={t.app.titlebar.minimize}
          onClick={run(() => shellWindow.minimize())}>
          <MinusIcon size={18} strokeWidth={1.4} />
        </button>
        <button type="button" className="titlebar-btn" data-maximized={maximized ? '' : undefined}
          aria-label={maximized ? t.app.titlebar.restore : t.app.titlebar.maximize}
          title={maximized ? t.app.titlebar.restore : t.app.titlebar.maximize}
          onClick={run(() => shellWindow.toggleMaximize())}>
          {maximized ? <RestoreIcon size={18} strokeWidth={1.4} /> : <SquareIcon size={18} strokeWidth={1.4} />}
        </button>
        <button type="button" className="titlebar-btn titlebar-close" aria-label={t.app.titlebar.close} title={t.app.titlebar.close}
          onClick={run(() => shellWindow.close())}>
          <CloseIcon size={18} strokeWidth={1.4} />
        </button>
      </div>
    </header>
  );
}
