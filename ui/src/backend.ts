import { shell, type Json } from './bridge';
import { startRecordingWarning } from './format';
import { currentTexts } from './stores/language';
import { userErrorText } from './systemErrors';
import type {
  AccountSummary, AudioDeviceList, AudioPeaks, Corrections, Folder, FolderUpdate, McpStatus, PackagePreview,
  RecordingFault, RecordingStatus, Segment, SetAsideNote, SessionDetail, SessionRecord, StartRecordingReply, StorageUsage,
  TranscriptionLanguage,
} from './types';

type Args = { [k: string]: Json };

/**
 * The reply of a save made against the version its caller read, when another writer changed the
 * part since: nothing was written, and the part as it now stands comes back.
 */
export type Conflict<K extends string, T> = { conflict: true } & { [key in K]: T };

export function isConflict(reply: unknown): reply is { conflict: true } {
  return typeof reply === 'object' && reply !== null && (reply as { conflict?: unknown }).conflict === true;
}

function call<T>(command: string, args?: Args): Promise<T> {
  return shell().invoke(command, args) as Promise<T>;
}

// The shell hands listeners their unsubscribe function at once; views get it as a promise so that
// an asynchronous subscription can replace this one without changing callers.
function subscribe(event: string, handler: (payload: Json) => void): Promise<() => void> {
  try {
    return Promise.resolve(shell().listen(event, handler));
  } catch (error) {
    return Promise.reject(error);
  }
}

/** The program's commands (one method per command) and its events. */
export const backend = {
  health: () => call<boolean>('is_macos').then(() => ({ ok: true as const })),
  status: () => call<RecordingStatus>('status'),
  setUiLanguage: (language: string) => call<null>('set_ui_language', { language }),
  autostartEnabled: () => call<boolean>('autostart_enabled'),
  setAutostart: (enabled: boolean) => call<null>('set_autostart', { enabled }),
  transcriptionLanguage: () => call<TranscriptionLanguage>('transcription_language'),
  setTranscriptionLanguage: (language: TranscriptionLanguage) => call<null>('set_transcription_language', { language }),
  startRecording: async (): Promise<StartRecordingReply> => {
    const reply = await call<StartRecordingReply>('start_recording');
    const warning = startRecordingWarning(reply, currentTexts());
    return warning === null ? reply : { ...reply, warning };
  },
  stopRecording: () => call<SessionRecord>('stop_recording'),
  cancelRecording: () => call<boolean>('cancel_recording'),
  keepRecording: () => call<null>('keep_recording'),
  listSessions: () => call<SessionRecord[]>('list_sessions'),
  getSession: (id: string) => call<SessionDetail>('get_session', { id }),
  sessionRecords: (ids: string[]) => call<SessionRecord[]>('get_session_records', { ids }),
  updateTitle: (id: string, title: string, base?: string) =>
    call<SessionRecord | Conflict<'record', SessionRecord>>('update_title', base === undefined ? { id, title } : { id, title, base }),
  deleteSession: (id: string) => call<boolean>('delete_session', { id }),
  updateTranscript: (id: string, segments: Segment[], base?: Segment[]) =>
    call<SessionDetail | Conflict<'detail', SessionDetail>>('update_transcript', base === undefined
      ? { id, segments: segments as unknown as Json }
      : { id, segments: segments as unknown as Json, base: base as unknown as Json }),
  exportMeeting: (id: string, path: string) => call<null>('export_meeting', { id, path }),
  importMeeting: (path: string) => call<SessionRecord>('import_meeting', { path }),
  takePendingPackage: () => call<string | null>('take_pending_package'),
  takeSetAside: () => call<SetAsideNote[] | null>('take_set_aside'),
  previewMeetingPackage: (path: string) => call<PackagePreview>('preview_meeting_package', { path }),
  summarizeSession: (id: string) => call<SessionDetail>('summarize_session', { id }),
  retranscribeSession: (id: string) => call<SessionDetail>('retranscribe_session', { id }),
  getPrivateNotes: (id: string) => call<string>('get_private_notes', { id }),
  updatePrivateNotes: (id: string, notes: string, base?: string) =>
    call<null | Conflict<'notes', string>>('update_private_notes', base === undefined ? { id, notes } : { id, notes, base }),
  setUnsavedEdits: (unsaved: boolean) => call<null>('set_unsaved_edits', { unsaved }),
  /** The window's drafts (key -> text) as the program keeps them; null from a program that keeps none. */
  getDrafts: () => call<Record<string, string> | null>('get_drafts'),
  saveDraft: (key: string, text: string | null) => call<null>('save_draft', { key, text }),
  /** Every folder, with the member ids of those whose members' tag `known` (folder id → tag) does not hold. */
  foldersChanged: (known: Record<string, string>) => call<FolderUpdate[]>('list_folders_changed', { known }),
  createFolder: (title: string) => call<Folder>('create_folder', { title }),
  // The folder changes name what the window read: the title for a rename or a deletion, whether the
  // meeting was in the folder for a move in or out.
  renameFolder: (id: string, title: string, base?: string) =>
    call<Folder | Conflict<'folder', Folder>>('rename_folder', base === undefined ? { id, title } : { id, title, base }),
  deleteFolder: (id: string, base?: string) =>
    call<null | Conflict<'folder', Folder>>('delete_folder', base === undefined ? { id } : { id, base }),
  addSessionToFolder: (folderId: string, sessionId: string, base?: boolean) =>
    call<null | Conflict<'folder', Folder>>('add_session_to_folder',
      base === undefined ? { folderId, sessionId } : { folderId, sessionId, base }),
  removeSessionFromFolder: (folderId: string, sessionId: string, base?: boolean) =>
    call<null | Conflict<'folder', Folder>>('remove_session_from_folder',
      base === undefined ? { folderId, sessionId } : { folderId, sessionId, base }),
  mcpStatus: () => call<McpStatus>('mcp_status'),
  audioDevices: () => call<AudioDeviceList>('audio_devices'),
  audioOutputDevice: () => call<string | null>('audio_output_device'),
  setAudioDevice: (kind: 'input' | 'output', name: string | null) => call<null>('set_audio_device', { kind, name }),
  recordingsUsage: () => call<StorageUsage>('recordings_usage'),
  pruneRecordings: (olderThanDays: number | null) => call<StorageUsage>('prune_recordings', { olderThanDays }),
  audioUrl: (id: string, channel: string) => call<string>('audio_url', { id, channel }),
  audioPeaks: (id: string, channel: string, bins = 1500) => call<AudioPeaks>('audio_peaks', { id, channel, bins }),
  getCorrections: () => call<Corrections>('get_corrections'),
  updateCorrections: (corrections: Corrections) => call<Corrections>('update_corrections', { corrections }),
  getAccount: () => call<AccountSummary>('get_account'),
  signIn: () => call<null>('sign_in'),
  signOut: () => call<AccountSummary>('sign_out'),
  accountDetails: () => call<{ [k: string]: Json } | null>('account_details'),
  isMacos: () => call<boolean>('is_macos'),
  openSite: (path: string) => call<null>('open_site', { path }),

  onAccountChanged: (callback: (account: AccountSummary) => void) =>
    subscribe('account:changed', (payload) => callback(payload as unknown as AccountSummary)),
  onAccountError: (callback: (error: string) => void) =>
    subscribe('account:error', (payload) => callback(String(payload))),
  /** The program's call detection saw a call begin or end. */
  onCallChanged: (callback: () => void) => subscribe('call:changed', () => callback()),
  onSessionUpdate: (callback: (session: SessionRecord) => void) =>
    subscribe('session:update', (payload) => callback(payload as unknown as SessionRecord)),
  /** A meeting changed, by id; null when many did, or some may have changed untold: read them all. */
  onSessionChanged: (callback: (id: string | null) => void) =>
    subscribe('session:changed', (payload) => callback(payload === null ? null : String(payload))),
  /** A meeting's private notes changed on disk (from outside, or this window's own save). */
  onNotesChanged: (callback: (id: string) => void) => subscribe('notes:changed', (payload) => callback(String(payload))),
  onSaveEditsRequest: (callback: () => void) => subscribe('app:save-edits', () => callback()),
  onFoldersUpdate: (callback: () => void) => subscribe('folders:update', () => callback()),
  onPackageOpenRequest: (callback: () => void) => subscribe('package:open-request', () => callback()),
  /** Something more was set aside: takeSetAside has it. */
  onSetAside: (callback: () => void) => subscribe('library:set-aside', () => callback()),
  onOpenSettingsRequest: (callback: () => void) => subscribe('tray:open-settings', () => callback()),
  onRecordingFault: (callback: (fault: RecordingFault) => void) =>
    subscribe('recording:fault', (payload) => callback(payload as unknown as RecordingFault)),
};

export type Backend = typeof backend;

/**
 * A failed command's own text: its message for an error object, else the rejection as text. When
 * the window says it in a sentence (userErrorText), the console keeps the system's words.
 */
export function errorMessage(error: unknown): string {
  const text = error instanceof Error ? error.message : String(error);
  if (userErrorText(text, currentTexts()) !== text) console.warn('[erro]', text);
  return text;
}

/**
 * The text a failed command shows: its message for an error object, else the rejection as text; a
 * system failure the program passes on in the system's words is said in the window's language.
 */
export function errorText(error: unknown): string {
  return userErrorText(errorMessage(error), currentTexts());
}
