import { useTexts } from '../../stores/language';
import type { Folder } from '../../types';

export interface SessionPageProps {
  sessionId: string;
  folders: Folder[];
  onDeleted: () => void;
  onTitleChanged: () => void;
}

/** Stand-in for the meeting page: the meeting id until the page lands. */
export function SessionPage({ sessionId }: SessionPageProps) {
  const t = useTexts();
  return (
    <div className="flex h-full items-center justify-center text-muted" data-session-page={sessionId}>
      <span className="font-serif text-[20px]">{t.sidebar.nav}</span>
    </div>
  );
}
