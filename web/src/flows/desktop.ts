// What the desktop offers the application and asks of it: a tray, global shortcuts,
// starting at login, the log folder and the version. Each of these commands is called
// from here only.
import { invoke } from '../native/bridge';

export const readDesktopSupport = () => invoke('shell_desktop_support', {});

// Whether the desktop shows a tray, told to `show` until the returned stop. Unanswered,
// it is taken to show one, as the shell's default assumes. A panel may bring its tray
// after the shell's own wait for it: while there is none the question is asked again
// every `againMs`.
export function followTray(show: (tray: boolean) => void, againMs: number): () => void {
  let following = true;
  let again: ReturnType<typeof setTimeout> | undefined;
  const ask = () =>
    readDesktopSupport().then(
      (support) => {
        if (!following) return;
        show(support.tray);
        if (!support.tray) again = setTimeout(ask, againMs);
      },
      () => following && show(true),
    );
  void ask();
  return () => {
    following = false;
    clearTimeout(again);
  };
}

export const openLogFolder = () => invoke('shell_open_logs', {});

export const appVersion = () => invoke('plugin:app|version', {});

// Null when the desktop does not say.
export const startsAtLogin = (): Promise<boolean | null> => invoke('plugin:autostart|is_enabled', {}).catch(() => null);

export const setStartAtLogin = (enabled: boolean) =>
  invoke(enabled ? 'plugin:autostart|enable' : 'plugin:autostart|disable', {});
