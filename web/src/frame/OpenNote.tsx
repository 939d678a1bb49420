// The shell asks the main window to show a recording (the widget's "saved" notice, the
// tray): its id arrives as the event's payload.
import { useEffect } from 'preact/hooks';
import { useLocation } from 'wouter-preact';
import { listen } from '../native/bridge';

export const OPEN_NOTE_EVENT = 'shell://open-note';

export function OpenNote() {
  const [, navigate] = useLocation();
  useEffect(
    () =>
      listen<unknown>(OPEN_NOTE_EVENT, (id) => {
        if (typeof id === 'string' && id !== '') navigate(`/recordings/${encodeURIComponent(id)}`);
      }),
    [navigate],
  );
  return null;
}
