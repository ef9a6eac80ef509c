// A small in-memory program for the main-window tests: meetings, folders, an account and a
// recording, answering the commands the main window calls. Tests change its fields or replace
// single commands through `override`.

/** The tag of a folder's members: a digest of the ids in their order (FNV-1a of their JSON text). */
export function membersTag(ids) {
  let hash = 0x811c9dc5;
  for (const char of JSON.stringify(ids)) hash = Math.imul(hash ^ char.charCodeAt(0), 0x01000193) >>> 0;
  return `${ids.length}-${hash.toString(16)}`;
}

export function fakeProgram({ sessions = [], folders = [], email = 'ana@example.com' } = {}) {
  const program = {
    sessions: sessions.map((s) => ({ ...s })),
    folders: folders.map((f) => ({ ...f, session_ids: [...f.session_ids] })),
    email,
    status: { state: 'idle', session: null },
    notes: {},
    pendingPackage: null,
    override: {},
    nextFolder: 1,
  };

  const foldersChanged = async (page) => {
    await page?.evaluate(() => window.__fakeDeliver?.('folders:update', null)).catch(() => {});
  };

  const commands = {
    is_macos: () => false,
    status: () => program.status,
    list_sessions: () => program.sessions,
    // A known meeting's page, without transcript or recordings.
    get_session: ({ id }) => {
      const session = program.sessions.find((s) => s.id === id);
      if (!session) throw new Error(`Sessão '${id}' não encontrada.`);
      return { ...session, segments: [], audio_channels: [], participants: [], private_notes: program.notes[id] ?? '' };
    },
    // The list's records of the meetings named, in its order.
    get_session_records: ({ ids }) => program.sessions.filter((s) => ids.includes(s.id)),
    list_folders: () => program.folders,
    // Every folder, with the members of those whose tag the window does not hold as they are.
    list_folders_changed: ({ known }) => program.folders.map(({ session_ids, ...folder }) => {
      const members = membersTag(session_ids);
      return known[folder.id] === members ? { ...folder, members } : { ...folder, session_ids: [...session_ids], members };
    }),
    get_account: () => ({ email: program.email }),
    account_details: () => ({ email: program.email }),
    set_ui_language: () => null,
    take_pending_package: () => {
      const path = program.pendingPackage;
      program.pendingPackage = null;
      return path;
    },
    start_recording: () => {
      const session = { id: '20251213-100000-000', title: 'Reunião - 13/12/2025 10:00', state: 'recording', started_at: 1765620000,
        mic_started: true, system_started: true };
      program.status = { state: 'recording', session };
      program.sessions = [session, ...program.sessions];
      return session;
    },
    stop_recording: () => {
      const live = program.status.session;
      const stopped = { ...live, state: 'processing' };
      program.status = { state: 'idle', session: null };
      program.sessions = program.sessions.map((s) => (s.id === live.id ? stopped : s));
      return stopped;
    },
    create_folder: async ({ title }, { page }) => {
      const same = program.folders.find((f) => f.title.toLowerCase() === title.trim().toLowerCase());
      if (same) return same;
      const folder = { id: `f${program.nextFolder++}`, title: title.trim(), session_ids: [] };
      program.folders.push(folder);
      await foldersChanged(page);
      return folder;
    },
    rename_folder: async ({ id, title }, { page }) => {
      const folder = program.folders.find((f) => f.id === id);
      folder.title = title.trim();
      await foldersChanged(page);
      return folder;
    },
    delete_folder: async ({ id }, { page }) => {
      program.folders = program.folders.filter((f) => f.id !== id);
      await foldersChanged(page);
      return null;
    },
    add_session_to_folder: async ({ folderId, sessionId }, { page }) => {
      program.folders.find((f) => f.id === folderId).session_ids.push(sessionId);
      await foldersChanged(page);
      return null;
    },
    remove_session_from_folder: async ({ folderId, sessionId }, { page }) => {
      const folder = program.folders.find((f) => f.id === folderId);
      folder.session_ids = folder.session_ids.filter((id) => id !== sessionId);
      await foldersChanged(page);
      return null;
    },
    // As the program: the meeting leaves its folders too, and the rewritten folder list is announced.
    delete_session: async ({ id }, { page }) => {
      program.sessions = program.sessions.filter((s) => s.id !== id);
      if (program.folders.some((f) => f.session_ids.includes(id))) {
        for (const folder of program.folders) folder.session_ids = folder.session_ids.filter((s) => s !== id);
        await foldersChanged(page);
      }
      return true;
    },
    get_private_notes: ({ id }) => program.notes[id] ?? '',
    update_private_notes: ({ id, notes }) => {
      program.notes[id] = notes;
      return null;
    },
  };

  /** The program's own answer, past any override (for an override that wraps it). */
  program.plain = (command, args, context) => commands[command]?.(args, context) ?? null;
  program.answer = (command, args, context) => {
    const body = program.override[command] ?? commands[command];
    return body ? body(args, context) : null;
  };
  return program;
}

/** A command body that fails with the given text (the program rejects with plain text). */
export const fails = (text) => () => {
  throw text;
};
