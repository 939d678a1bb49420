// What a recording can be made from: the system audio's support, the devices, the
// permissions and the choice stored last time. Each of these commands is called from
// here only.
import { invoke, listen } from '../native/bridge';
import type { DeviceInfo, PermissionKind, PermissionStatus, SystemAudioSupport } from '../native/types';
import { KEYS, readSetting } from './settings';

export type Permissions = Partial<Record<PermissionKind, PermissionStatus>>;

export interface AudioSetup {
  support: SystemAudioSupport;
  devices: DeviceInfo[];
  storedChoice: unknown;
  permissions: Permissions;
}

const PERMISSION_KINDS: PermissionKind[] = ['microphone', 'system_audio'];

export async function readAudioSetup(): Promise<AudioSetup> {
  const [support, devices, storedChoice] = await Promise.all([
    invoke('audio_system_support', {}),
    invoke('audio_list_devices', {}),
    readSetting(KEYS.recordingDefaults),
  ]);
  const statuses = await Promise.all(PERMISSION_KINDS.map((kind) => invoke('permission_status', { kind })));
  const permissions = Object.fromEntries(PERMISSION_KINDS.map((kind, i) => [kind, statuses[i]]));
  return { support, devices, storedChoice, permissions };
}

export const requestPermission = (kind: PermissionKind) => invoke('permission_request', { kind });

export const openPermissionSettings = (kind: PermissionKind) => invoke('permission_open_settings', { kind });

export const onDevicesChanged = (handler: (devices: DeviceInfo[]) => void) =>
  listen<DeviceInfo[]>('audio://devices-changed', handler);
