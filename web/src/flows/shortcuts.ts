// The global shortcuts: the stored keys, saving them, and what the desktop granted of
// them. Each of these commands is called from here only.
import { invoke, listen } from '../native/bridge';
import type { ResultOf } from '../native/commands';
import type { ShortcutConfig } from '../native/types';

export type ShortcutStatus = ResultOf<'shortcuts_status'>;

export const readShortcuts = () => invoke('shortcuts_get', {});

// The shortcuts refused, each with why; none when all were taken.
export const saveShortcuts = (config: ShortcutConfig) => invoke('shortcuts_set', { config });

export const readShortcutStatus = () => invoke('shortcuts_status', {});

// A portal answers when the user has confirmed in its own window, maybe much later.
export const onShortcutsChanged = (handler: (status: ShortcutStatus) => void) =>
  listen<ShortcutStatus>('shortcuts://changed', handler);
