import { memo, useCallback, useRef } from 'react';
import type { Folder } from '../../types';
import { SessionPage, type SessionPageProps } from '../session/SessionPage';

const HeldSessionPage = memo(SessionPage);

/**
 * Whether the meeting page shows the same of `b` as of `a` for the meeting `id`: the folders in the
 * same order, with the same titles, each holding the meeting or not as before. That is all the
 * page shows of them (its folder chips and their menu).
 */
export function sameFoldersFor(id: string, a: readonly Folder[], b: readonly Folder[]): boolean {
  return a.length === b.length && a.every((folder, i) => {
    const other = b[i];
    return folder === other || (folder.id === other.id && folder.title === other.title
      && folder.session_ids.includes(id) === other.session_ids.includes(id));
  });
}

/**
 * The meeting page, drawn again for what it shows only. The window draws itself again for each
 * meeting or folder change announced (an assistant's burst: for every move), and the page, its
 * note and transcript with it: here it is kept as it is while its folders show the same for its
 * meeting, and its actions are the latest the window gave.
 */
export function SteadySessionPage({ id, folders = [], onDeleted, onTitleChanged }: SessionPageProps) {
  const shown = useRef(folders);
  if (shown.current !== folders && !sameFoldersFor(id, shown.current, folders)) shown.current = folders;
  const actions = useRef({ onDeleted, onTitleChanged });
  actions.current = { onDeleted, onTitleChanged };
  const deleted = useCallback(() => actions.current.onDeleted(), []);
  const titleChanged = useCallback(() => actions.current.onTitleChanged?.(), []);
  return <HeldSessionPage id={id} folders={shown.current} onDeleted={deleted} onTitleChanged={titleChanged} />;
}
