// The records that cross the bridge, as the native side writes them (camelCase JSON).
// Times: recordings and upload tasks in Unix milliseconds, replica and outbox rows in
// Unix seconds.

export type RecordingMode = 'mic' | 'system' | 'both' | 'import';
export type RecordingStatus = 'recording' | 'recovering' | 'finalizing' | 'ready' | 'failed';
export type SessionState = 'idle' | 'starting' | 'recording' | 'paused' | 'stopping';

export interface TrackRow {
  source: 'mic' | 'system';
  path: string;
  sampleRate: number;
  samples: number;
}

export interface Recording {
  id: string;
  title: string;
  mode: RecordingMode;
  status: RecordingStatus;
  startedAt: number;
  endedAt: number | null;
  durationMs: number | null;
  dir: string;
  mixedPath: string | null;
  sizeBytes: number | null;
  error: string | null;
  tracks: TrackRow[];
  folderId: string | null;
}

export interface TracksCleanup {
  recordings: number;
  freedBytes: number;
}

export type UploadState = 'pending' | 'uploading' | 'processing' | 'done' | 'failed' | 'cancelled';

export interface UploadTask {
  recordingId: string;
  state: UploadState;
  progress: number;
  remoteFileId: string | null;
  attempts: number;
  lastError: string | null;
  updatedAt: number;
}

export interface UploadPatch {
  state: UploadState;
  progress: number;
  remoteFileId?: string | null;
  lastError?: string | null;
  countAttempt?: boolean;
}

export interface PutRequest {
  taskId: string;
  url: string;
  headers: Record<string, string>;
  path: string;
  offset: number;
  length: number;
  // The user waits for it: it goes out at once whatever holds its host's places.
  userWaits?: boolean;
}

export interface PutResult {
  etag: string | null;
}

export interface PutProgress {
  taskId: string;
  sent: number;
}

export interface ClientInfo {
  appVersion: string;
  osName: string;
  osVersion: string;
}

export interface NetStatus {
  online: boolean;
  known: boolean;
}

export interface Location {
  path: string;
  source: string;
  version: string;
}

export interface FfmpegStatus {
  location: Location | null;
  canInstall: boolean;
  installVersion: string | null;
  installSize: number | null;
  license: string | null;
  downloadedFrom: string | null;
  settingsPath: string | null;
  installing: boolean;
}

export interface PreparedUpload {
  path: string;
  name: string;
  mime: string;
  sizeBytes: number;
  compressed: boolean;
}

export interface MediaProgress {
  taskId: string;
  phase: string;
  ratio: number | null;
}

export interface ReplicaItem {
  kind: string;
  id: string;
  parentId?: string | null;
  title: string;
  payload: unknown;
  remoteUpdatedAt?: number | null;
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
  score?: number;
  [key: string]: unknown;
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

// What this desktop lets the shell do: global shortcuts (not under Wayland) and a tray
// someone shows.
export interface DesktopSupport {
  globalShortcuts: boolean;
  tray: boolean;
}

export type NoiseLevel = 'low' | 'moderate' | 'high' | 'very_high';

// Every key but the noise level is required: the native reader refuses a partial record.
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
  mode: 'mic' | 'system' | 'both';
  micDeviceId?: string | null;
  outputDeviceId?: string | null;
  processing?: ProcessingOptions | null;
  transcriber?: unknown;
}

export type PermissionKind = 'microphone' | 'system_audio';
export type PermissionStatus = 'granted' | 'denied' | 'not_determined' | 'unsupported';

export interface AudioCacheStatus {
  totalBytes: number;
  limitBytes: number;
}

export interface MeetingConfig {
  enabled: boolean;
  action: 'notify' | 'auto_start';
  mode: 'mic' | 'system' | 'both';
  autoStop: boolean;
}

export interface Detection {
  appId: string;
  appName: string;
  confidence: string;
}

export interface MeetingAppInfo {
  id: string;
  name: string;
  kind: 'meeting' | 'browser';
  builtin: boolean;
  enabled: boolean;
}

// The user's changes to the watched programs, kept as a whole under "meeting.apps".
export interface CustomMeetingApp {
  id: string;
  name: string;
  process: string;
}
export interface MeetingOverrides {
  disabled: string[];
  custom: CustomMeetingApp[];
}

export interface RunningProgram {
  name: string;
  usingMic: boolean;
}

// The two global shortcuts, as accelerator texts ("CommandOrControl+Shift+R").
export interface ShortcutConfig {
  toggleRecording: string;
  togglePause: string;
}
export type ShortcutAction = keyof ShortcutConfig;

// One shortcut that was refused or could not be registered; nothing was changed then.
export interface ShortcutError {
  action: ShortcutAction;
  accelerator: string;
  code: 'invalid' | 'needs_modifier' | 'duplicate' | 'register_failed' | (string & {});
  message: string;
}

export interface UpdaterStatus {
  configured: boolean;
  currentVersion: string;
}

export interface UpdateInfo {
  version: string;
  notes: string | null;
  date: string | null;
}

export interface UpdaterProgress {
  done: number;
  total: number | null;
}

export type WidgetPolicy = 'auto' | 'always' | 'never';

// The 23 texts of the tray, the quit dialog and the notifications.
export const LABEL_KEYS = [
  'open',
  'startRecording',
  'stopRecording',
  'pauseRecording',
  'resumeRecording',
  'quit',
  'tooltipIdle',
  'tooltipRecording',
  'tooltipPaused',
  'quitTitle',
  'quitRecording',
  'quitUploading',
  'quitConfirm',
  'cancel',
  'hiddenTitle',
  'hiddenBody',
  'savedTitle',
  'savedBody',
  'errorTitle',
  'meetingRecord',
  'meetingTitle',
  'meetingBody',
  'meetingAutoStarted',
] as const;
export type LabelKey = (typeof LABEL_KEYS)[number];
export type Labels = Record<LabelKey, string>;

export interface UserAgents {
  webview: string;
  http: string;
  token: string;
}

// Session events of "recording://state", "recording://level" and "recording://source".
export type SessionEvent =
  | { sessionId: string; type: 'state'; state: SessionState }
  | { sessionId: string; type: 'level'; source: 'mic' | 'system'; rms: number; peak: number }
  | {
      sessionId: string;
      type: 'source_silent' | 'source_failed' | 'source_lost' | 'source_recovered';
      source: 'mic' | 'system';
      message?: string;
      // the device the source records now, when it moved to another or turned silent
      device?: string;
    };

// A live transcriber's news on "transcript://" + the recording id.
export type TranscriptEvent =
  | { type: 'partial'; source: 'mic' | 'system'; text: string; startMs: number; endMs: number }
  | { type: 'final'; source: 'mic' | 'system'; segmentId: string; text: string; startMs: number; endMs: number }
  | { type: 'progress' | 'status' | 'done'; [key: string]: unknown }
  | { type: 'error'; code: string; message: string };
