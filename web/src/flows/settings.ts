// The settings the application keeps, and the key rule the settings commands enforce:
// at most 64 bytes, no upper-case letters. A refused write is logged, never thrown.
import { invoke } from '../native/bridge';
import { log } from './log';

export const KEYS = {
  transcriptionMode: 'transcription.mode',
  transcriptionLastOptions: 'transcription.last-options',
  transcriptionPending: (recordingId: string) => `transcription.pending.${recordingId}`,
  shortcuts: 'shortcuts.app',
  recordingDefaults: 'recording.defaults',
  closeToTray: 'app.close-to-tray',
  widgetPolicy: 'widget.policy',
  widgetCollapsed: 'widget.collapsed',
  uiLanguage: 'ui.language',
  storeSetAside: 'store.set-aside',
} as const;

export function validKey(key: string): boolean {
  return new TextEncoder().encode(key).length <= 64 && key === key.toLowerCase() && key !== '';
}

export async function readSetting<T>(key: string): Promise<T | null> {
  try {
    return ((await invoke('settings_get', { key })) as T | undefined) ?? null;
  } catch (error) {
    log('warn', `settings_get ${key} failed: ${(error as Error).message}`);
    return null;
  }
}

export async function writeSetting(key: string, value: unknown): Promise<boolean> {
  try {
    await invoke('settings_set', { key, value });
    return true;
  } catch (error) {
    log('warn', `settings_set ${key} refused: ${(error as Error).message}`);
    return false;
  }
}
