// Meeting detection as the screens see it: the meeting waiting for an answer, the answer,
// and which programs count as meetings. Each of these commands is called from here only.
import { invoke, listen } from '../native/bridge';
import type { Detection, MeetingConfig, MeetingOverrides } from '../native/types';

// The meeting detected and not yet answered; none when it cannot be read.
export const readPendingMeeting = (): Promise<Detection | null> => invoke('meeting_pending', {}).catch(() => null);

export const acceptMeeting = () => invoke('meeting_accept', {});

export const dismissMeeting = () => invoke('meeting_dismiss', {});

export const onMeetingDetected = (handler: (detection: Detection) => void) =>
  listen<Detection>('meeting://detected', handler);

export const onMeetingEnded = (handler: () => void) => listen('meeting://ended', handler);

export const readMeetingConfig = () => invoke('meeting_get_config', {});

export const saveMeetingConfig = (config: MeetingConfig) => invoke('meeting_set_config', { config });

export const listMeetingApps = () => invoke('meeting_list_apps', {});

export const saveMeetingApps = (overrides: MeetingOverrides) => invoke('meeting_set_apps', { overrides });

export const listRunningPrograms = () => invoke('meeting_running_programs', {});
