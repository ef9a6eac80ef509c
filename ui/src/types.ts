// Reply shapes of the program's commands, as far as the interface reads them.

export type SessionState = 'idle' | 'recording' | 'processing' | 'done' | 'error';
export type Channel = 'voce' | 'outros';

export interface SessionRecord {
  id: string;
  title: string;
  state: SessionState;
  started_at?: number | null;
  ended_at?: number | null;
  duration_seconds?: number;
  has_summary?: boolean;
  summary?: string | null;
  error?: string | null;
  progress?: string | null;
  /** A finished meeting whose transcript lacks pieces: which, where and why. */
  failed_pieces?: FailedPieces | null;
  [k: string]: unknown;
}

export interface FailedPieces {
  total: number;
  /** `kept_earlier_text`: a re-transcription kept the earlier transcript's text of this stretch. */
  pieces: FailedPiece[];
}

export interface FailedPiece {
  channel: string;
  start: number;
  end: number;
  error?: string;
  kept_earlier_text?: boolean;
}

export interface Segment {
  start: number;
  end: number;
  speaker: string;
  channel?: Channel;
  text: string;
}

export interface SessionDetail extends SessionRecord {
  segments: Segment[];
  audio_channels: Channel[];
  participants: string[];
  private_notes: string;
}

/** A recording the program stopped because one of its channels could no longer be written. */
export interface RecordingFault {
  id: string;
  channel: 'voce' | 'outros';
  error: string;
}

/** Something the program found where its files go and could not use, moved aside unread. */
export interface SetAsideNote {
  path: string;
  aside: string;
  kind: 'nothing' | 'link' | 'folder' | 'file' | 'special';
  /** The owner, when another user. */
  uid: number | null;
  /** A link's target. */
  target: string | null;
  /**
   * Not set aside: the data folder's path no longer leads to the folder the program opened at the
   * start (another user re-aimed it, or it was moved), and the program goes on with that folder,
   * now at `aside` (empty when that can't be told); the other fields say what is at `path` now.
   */
  moved?: boolean;
}

export interface RecordingStatus {
  state: SessionState;
  session: SessionRecord | null;
  call_active?: boolean;
  call_end_stop_in?: number | null;
  silence_stop_in?: number | null;
  [k: string]: unknown;
}

export interface StartRecordingReply extends SessionRecord {
  mic_started?: boolean;
  system_started?: boolean;
  mic_error?: string | null;
  system_error?: string | null;
  warning?: string;
}

export interface Folder {
  id: string;
  title: string;
  description?: string | null;
  created_at?: number;
  session_ids: string[];
}

/** A folder as `list_folders_changed` gives it: the tag of its members, and the members when they changed. */
export interface FolderUpdate extends Omit<Folder, 'session_ids'> {
  session_ids?: string[];
  members: string;
}

export interface AudioDevice {
  name: string;
  is_default: boolean;
}

export interface AudioDeviceList {
  inputs: AudioDevice[];
  outputs: AudioDevice[];
  input: string | null;
  output: string | null;
}

export interface AudioPeaks {
  peaks: number[];
  duration: number;
}

export interface StorageUsage {
  files: number;
  bytes: number;
}

export interface McpStatus {
  enabled: boolean;
  running: boolean;
  url: string;
  error?: string | null;
  /** The configured port, when the server is down because another program listens on it. */
  port_taken?: number | null;
}

export interface AccountSummary {
  email: string | null;
}

export interface PackagePreview {
  title: string;
  started_at?: number;
  duration_seconds?: number;
  participants?: string[];
  segment_count: number;
  has_summary: boolean;
  has_private_notes: boolean;
  [k: string]: unknown;
}

export type Corrections = Record<string, string>;
export type TranscriptionLanguage = 'auto' | 'pt' | 'en';
