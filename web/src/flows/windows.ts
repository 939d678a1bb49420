// The windows the shell keeps, asked from a page: a window's own controls, moving the one
// under the pointer, showing the main window or a note, and the widget's size and policy. Each of these
// commands is called from here only.
import { invoke, listen } from '../native/bridge';
import type { WidgetPolicy } from '../native/types';

// Window commands fail only without a window (a plain browser): nothing to do then.
export const minimizeWindow = () => invoke('plugin:window|minimize', {}).catch(() => {});

export const toggleMaximized = () => invoke('plugin:window|toggle_maximize', {}).catch(() => {});

export const closeWindow = () => invoke('plugin:window|close', {}).catch(() => {});

export const isMaximized = () => invoke('plugin:window|is_maximized', {}).catch(() => false);

// The window follows the pointer until the button is let go; a refusal leaves it where it is.
export const startDragging = () => invoke('plugin:window|start_dragging', {}).catch(() => {});

export const showMainWindow = () => invoke('shell_show_main', {});

export const openNote = (recordingId: string) => invoke('shell_open_note', { recordingId });

// The shell asking the main window to show a recording (the widget's "saved" notice, the
// tray); a payload that names none is passed over.
export const onOpenNote = (handler: (recordingId: string) => void) =>
  listen<unknown>('shell://open-note', (id) => {
    if (typeof id === 'string' && id !== '') handler(id);
  });

export const setWidgetCollapsed = (collapsed: boolean) => invoke('widget_set_collapsed', { collapsed });

export const setWidgetPolicy = (policy: WidgetPolicy) => invoke('widget_set_policy', { policy });

// The recording the widget just saved, for its note.
export const onWidgetSaved = (handler: (saved: { recordingId: string; title: string }) => void) =>
  listen<{ recordingId: string; title: string }>('widget://saved', handler);
