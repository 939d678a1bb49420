// Every command the web application may call: its arguments and its answer. `invoke`
// accepts only these names, so a typo or a wrong argument fails the type check.
import type * as T from './types';

type None = Record<string, never>;

export interface Commands {
  // application core
  configure_user_agent: [{ base: string }, T.UserAgents];
  debug_enable: [{ code: string }, null];
  debug_open_devtools: [None, null];
  // settings
  settings_get: [{ key: string }, unknown];
  settings_set: [{ key: string; value: unknown }, null];
  // audio devices
  audio_list_devices: [None, T.DeviceInfo[]];
  audio_system_support: [None, T.SystemAudioSupport];
  // recording control
  recording_start: [{ args: T.StartArgs }, string];
  recording_stop: [{ id: string }, T.Recording];
  recording_pause: [{ id: string }, null];
  recording_resume: [{ id: string }, null];
  recordings_list: [None, T.Recording[]];
  recordings_get: [{ id: string }, T.Recording | null];
  recordings_rename: [{ id: string; title: string }, null];
  recordings_set_folder: [{ id: string; folderId: string | null }, null];
  recordings_reveal: [{ id: string }, null];
  recordings_delete: [{ id: string }, null];
  recordings_clear_tracks: [None, T.TracksCleanup];
  recordings_list_recovering: [None, T.Recording[]];
  recordings_recover: [{ id: string; save: boolean }, T.Recording | null];
  permission_status: [{ kind: T.PermissionKind }, T.PermissionStatus];
  permission_request: [{ kind: T.PermissionKind }, T.PermissionStatus];
  permission_open_settings: [{ kind: T.PermissionKind }, null];
  // media tools
  media_ffmpeg_status: [None, T.FfmpegStatus];
  media_ffmpeg_install: [None, T.Location];
  media_ffmpeg_cancel: [None, null];
  media_ffmpeg_set_path: [{ path: string | null }, T.Location | null];
  media_ffmpeg_remove: [None, null];
  media_import_file: [{ path: string }, T.Recording];
  media_prepare_upload: [{ recordingId: string; maxBytes?: number | null }, T.PreparedUpload];
  // offline replica, outbox and search
  offline_open_user: [{ userId: string }, string];
  offline_close_user: [None, null];
  offline_clear_user: [{ userId: string }, null];
  cache_upsert: [{ items: T.ReplicaItem[]; owner?: string | null }, null];
  cache_set_body: [{ kind: string; id: string; body: string; owner?: string | null }, null];
  cache_get: [{ kind: string; id: string; owner?: string | null }, T.ReplicaEntry | null];
  cache_list: [{ kind: string; parentId?: string | null }, T.ReplicaEntry[]];
  cache_delete: [{ kind: string; id: string; owner?: string | null }, null];
  outbox_push: [{ kind: string; targetId: string; op: string; payload: unknown; owner?: string | null }, number];
  outbox_next_due: [{ session: string }, T.OutboxItem | null];
  outbox_complete: [{ session: string; seq: number }, null];
  outbox_retry: [{ session: string; seq: number; error: string }, null];
  outbox_fail: [{ session: string; seq: number; error: string }, null];
  outbox_list: [{ owner?: string | null }, T.OutboxItem[]];
  outbox_list_failed: [None, T.OutboxItem[]];
  outbox_retry_failed: [{ seq: number }, null];
  outbox_discard: [{ seq: number }, null];
  search_query: [{ query: string; limit?: number | null }, T.Hit[]];
  // transfers
  upload_enqueue: [{ recordingId: string }, null];
  upload_claim: [{ recordingId: string; session: string }, boolean];
  upload_requeue: [{ recordingId: string; session: string; expectedState: T.UploadState; attempts: number }, boolean];
  upload_update: [{ recordingId: string; patch: T.UploadPatch; session?: string | null }, null];
  upload_list: [None, T.UploadTask[]];
  upload_put: [{ req: T.PutRequest }, T.PutResult];
  upload_put_cancel: [{ taskId: string }, null];
  upload_client_info: [None, T.ClientInfo];
  net_start: [{ url: string }, T.NetStatus];
  net_report_failure: [None, null];
  audio_cache_lookup: [{ fileId: string }, string | null];
  audio_cache_fetch: [{ fileId: string; url: string }, null];
  audio_cache_cancel: [{ fileId: string }, null];
  audio_cache_status: [None, T.AudioCacheStatus];
  audio_cache_set_limit: [{ limitBytes: number }, null];
  audio_cache_clear: [None, null];
  // meeting detection
  meeting_get_config: [None, T.MeetingConfig];
  meeting_set_config: [{ config: T.MeetingConfig }, null];
  meeting_list_apps: [None, T.MeetingAppInfo[]];
  meeting_set_apps: [{ overrides: T.MeetingOverrides }, null];
  meeting_running_programs: [None, T.RunningProgram[]];
  meeting_pending: [None, T.Detection | null];
  meeting_accept: [None, null];
  meeting_dismiss: [None, null];
  // desktop shell
  app_restart: [None, null];
  updater_status: [None, T.UpdaterStatus];
  updater_check: [None, T.UpdateInfo | null];
  updater_install: [None, null];
  shortcuts_get: [None, T.ShortcutConfig];
  shortcuts_set: [{ config: T.ShortcutConfig }, T.ShortcutError[]];
  shortcuts_status: [
    None,
    {
      mechanism: 'keyGrab' | 'portal' | 'unavailable';
      shortcuts: {
        action: T.ShortcutAction;
        state: 'pending' | 'granted' | 'refused';
        trigger: string;
        message: string;
      }[];
    },
  ];
  shell_log: [{ level: 'error' | 'warn' | 'info' | 'debug'; message: string }, null];
  shell_open_logs: [None, null];
  shell_open_note: [{ recordingId: string }, null];
  shell_show_main: [None, null];
  shell_desktop_support: [None, T.DesktopSupport];
  shell_dispatch: [{ action: 'toggle_recording' | 'toggle_pause' | 'start_recording' | 'stop_recording' }, null];
  shell_set_labels: [{ labels: T.Labels }, null];
  widget_set_policy: [{ policy: T.WidgetPolicy }, null];
  widget_set_collapsed: [{ collapsed: boolean }, null];
  // shell components
  'plugin:window|start_dragging': [None, null];
  'plugin:window|minimize': [None, null];
  'plugin:window|toggle_maximize': [None, null];
  'plugin:window|is_maximized': [None, boolean];
  'plugin:window|close': [None, null];
  'plugin:window|set_focus': [None, null];
  'plugin:autostart|enable': [None, null];
  'plugin:autostart|disable': [None, null];
  'plugin:autostart|is_enabled': [None, boolean];
  'plugin:app|version': [None, string];
  'plugin:deep-link|get_current': [None, string[] | null];
  'plugin:dialog|open': [{ options: DialogOpenOptions }, string | string[] | null];
  'plugin:opener|open_url': [{ url: string }, null];
  'plugin:http|fetch': [{ clientConfig: HttpClientConfig }, number];
  'plugin:http|fetch_send': [{ rid: number }, HttpResponseHead];
  'plugin:http|fetch_read_body': [{ rid: number }, { data: string; done: boolean }];
  'plugin:http|fetch_cancel': [{ rid: number }, null];
  'plugin:http|fetch_cancel_body': [{ rid: number }, null];
  'plugin:logto|configure': [{ config: { endpoint: string; appId: string; scopes?: string[] } }, null];
  'plugin:logto|sign_in': [{ options: { redirectUri: string } }, null];
  'plugin:logto|handle_callback': [{ url: string }, null];
  'plugin:logto|get_access_token': [None, string];
  'plugin:logto|get_id_token_claims': [None, Record<string, unknown>];
  'plugin:logto|is_authenticated': [None, boolean];
  'plugin:logto|sign_out': [{ postLogoutRedirectUri?: string | null }, null];
}

export type CommandName = keyof Commands;
export type ArgsOf<K extends CommandName> = Commands[K][0];
export type ResultOf<K extends CommandName> = Commands[K][1];

// The HTTP component's request, response head and body: one request id per request.
export interface HttpClientConfig {
  method: string;
  url: string;
  headers: [string, string][];
  data: number[] | null;
  connectTimeout?: number;
}

export interface HttpResponseHead {
  status: number;
  statusText: string;
  url: string;
  headers: [string, string][];
  rid: number;
}

// The file-open dialog's options: its title, one file or several, with name filters.
export interface DialogOpenOptions {
  title?: string;
  multiple: boolean;
  directory: boolean;
  filters?: { name: string; extensions: string[] }[];
}
