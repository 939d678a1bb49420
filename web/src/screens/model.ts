// The records the screens read from native commands and events (camelCase JSON).
// Recording times are Unix milliseconds; replica and outbox times Unix seconds.

export type RecordingMode = 'mic' | 'system' | 'both' | 'import';
export type CaptureMode = Exclude<RecordingMode, 'import'>;
export type SourceKind = 'mic' | 'system';

export interface Recording {
  id: string;
  title: string;
  mode: RecordingMode;
  status: 'recording' | 'recovering' | 'finalizing' | 'ready' | 'failed';
  startedAt: number;
  endedAt: number | null;
  durationMs: number | null;
  dir: string;
  mixedPath: string | null;
  sizeBytes: number | null;
  error: string | null;
  tracks: { source: SourceKind; path: string; sampleRate: number; samples: number }[];
  folderId: string | null;
}

export interface DeviceInfo {
  id: string;
  name: string;
  kind: 'input' | 'output';
  isDefault: boolean;
}

export interface SystemAudioSupport {
  available: boolean;
  reason: string | null;
}

export type NoiseLevel = 'low' | 'moderate' | 'high' | 'very_high';

export interface SourceProcessing {
  echoCancel: boolean;
  noiseSuppression: NoiseLevel | null;
  autoGain: boolean;
  highPass: boolean;
}

export interface ProcessingOptions {
  mic: SourceProcessing;
  system: SourceProcessing;
  echoDelayHintMs: number;
}

export interface StartArgs {
  mode: CaptureMode;
  micDeviceId: string | null;
  outputDeviceId: string | null;
  processing: ProcessingOptions;
}

export type PermissionKind = 'microphone' | 'system_audio';
export type PermissionStatus = 'granted' | 'denied' | 'not_determined' | 'unsupported';

export type SessionState = 'idle' | 'starting' | 'recording' | 'paused' | 'stopping';

// "recording://state", "recording://level" and "recording://source" payloads.
export type SessionEvent =
  | { sessionId: string; type: 'state'; state: SessionState }
  | { sessionId: string; type: 'level'; source: SourceKind; rms: number; peak: number }
  | {
      sessionId: string;
      type: 'source_silent' | 'source_failed' | 'source_lost' | 'source_recovered';
      source: SourceKind;
      message?: string;
    };

export type TranscriptEvent =
  | { type: 'partial'; source: SourceKind; text: string; startMs: number; endMs: number }
  | { type: 'final'; source: SourceKind; segmentId: string; text: string; startMs: number; endMs: number }
  | { type: 'progress' | 'status' | 'done'; [key: string]: unknown }
  | { type: 'error'; code: string; message: string };

export interface TracksCleanup {
  recordings: number;
  freedBytes: number;
}

export interface MediaProgress {
  taskId: string;
  phase: string;
  ratio: number | null;
}

export interface ReplicaEntry {
  kind: string;
  id: string;
  parentId: string | null;
  title: string;
  payload: unknown;
  remoteUpdatedAt: number | null;
  body: string | null;
  syncedAt: number;
  locallyDeleted: boolean;
}

export interface OutboxItem {
  seq: number;
  kind: string;
  targetId: string;
  op: string;
  payload: unknown;
  state: 'pending' | 'failed';
  attempts: number;
  lastError: string | null;
  createdAt: number;
  nextAttemptAt: number;
}

export interface Hit {
  kind: string;
  id: string;
  title: string;
  snippet?: string;
}
