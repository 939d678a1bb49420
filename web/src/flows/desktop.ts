// What the desktop offers the application and asks of it: a tray, global shortcuts,
// starting at login, the log folder and the version. Each of these commands is called
// from here only.
import { invoke } from '../native/bridge';

export const readDesktopSupport = () => invoke('shell_desktop_support', {});

export const openLogFolder = () => invoke('shell_open_logs', {});

export const appVersion = () => invoke('plugin:app|version', {});

// Null when the desktop does not say.
export const startsAtLogin = (): Promise<boolean | null> => invoke('plugin:autostart|is_enabled', {}).catch(() => null);

export const setStartAtLogin = (enabled: boolean) =>
  invoke(enabled ? 'plugin:autostart|enable' : 'plugin:autostart|disable', {});
