import { GearIcon, ListIcon, MicIcon, Spinner } from '../../../icons';
import { useTexts } from '../../../stores/language';
import type { RecordPhase } from './RecordControls';

export interface CollapsedRailProps {
  recordPhase: RecordPhase;
  drawerOpen: boolean;
  onNewRecording: () => void;
  onToggleDrawer: () => void;
  onOpenSettings: () => void;
}

export function CollapsedRail({ recordPhase, drawerOpen, onNewRecording, onToggleDrawer, onOpenSettings }: CollapsedRailProps) {
  const t = useTexts();
  const rail = t.sidebar.rail;
  return (
    <nav aria-label={rail.nav} className="flex h-full w-12 flex-col items-center gap-2 py-2">
      <button
        type="button"
        aria-label={rail.newRecording}
        title={rail.newRecording}
        disabled={recordPhase !== 'idle'}
        aria-busy={recordPhase === 'starting'}
        className="ol-press flex h-9 w-9 items-center justify-center rounded-full bg-accent text-on-accent hover:bg-accent-hover disabled:opacity-60"
        onClick={onNewRecording}
      >
        {recordPhase === 'starting' ? <Spinner size={16} /> : <MicIcon size={16} />}
      </button>
      <button
        type="button"
        aria-label={rail.meetings}
        title={rail.meetings}
        aria-expanded={drawerOpen}
        className={`ol-icon-btn ${drawerOpen ? 'bg-hover text-ink' : ''}`}
        onClick={onToggleDrawer}
      >
        <ListIcon size={18} />
      </button>
      <span className="flex-1" />
      <button type="button" aria-label={rail.settings} title={rail.settings} className="ol-icon-btn" onClick={onOpenSettings}>
        <GearIcon size={18} />
      </button>
    </nav>
  );
}
