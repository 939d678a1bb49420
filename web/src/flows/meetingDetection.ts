// Meeting detection as the screens see it: the meeting waiting for an answer, the answer,
// and which programs count as meetings. Each of these commands is called from here only.
import { invoke, listen } from '../native/bridge';
import type { Detection, MeetingAppInfo, MeetingConfig, MeetingOverrides } from '../native/types';

// The meeting detected and not yet answered; none when it cannot be read.
export const readPendingMeeting = (): Promise<Detection | null> => invoke('meeting_pending', {}).catch(() => null);

export const acceptMeeting = () => invoke('meeting_accept', {});

export const dismissMeeting = () => invoke('meeting_dismiss', {});

export const onMeetingDetected = (handler: (detection: Detection) => void) =>
  listen<Detection>('meeting://detected', handler);

export const onMeetingEnded = (handler: () => void) => listen('meeting://ended', handler);

export const readMeetingConfig = () => invoke('meeting_get_config', {});

export const saveMeetingConfig = (config: MeetingConfig) => invoke('meeting_set_config', { config });

// The user's changes, kept as a whole by the native side; the list shows only names,
// so they are read whole beside it.
const APPS_KEY = 'meeting.apps';

function readOverrides(stored: unknown): MeetingOverrides {
  const value = (typeof stored === 'object' && stored !== null ? stored : {}) as Partial<MeetingOverrides>;
  return {
    disabled: Array.isArray(value.disabled) ? value.disabled : [],
    custom: Array.isArray(value.custom) ? value.custom : [],
  };
}

// A stored record that cannot be read fails the whole read, so no change is made over
// changes that were not seen.
export async function readMeetingApps(): Promise<{ apps: MeetingAppInfo[]; overrides: MeetingOverrides }> {
  const [apps, stored] = await Promise.all([
    invoke('meeting_list_apps', {}),
    invoke('settings_get', { key: APPS_KEY }),
  ]);
  return { apps, overrides: readOverrides(stored) };
}

export const saveMeetingApps = (overrides: MeetingOverrides) => invoke('meeting_set_apps', { overrides });

export const listRunningPrograms = () => invoke('meeting_running_programs', {});
