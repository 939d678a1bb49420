// The shell asks the main window to show a recording: its page in the library.
import { useEffect } from 'preact/hooks';
import { useLocation } from 'wouter-preact';
import { onOpenNote } from '../flows/windows';

export function OpenNote() {
  const [, navigate] = useLocation();
  useEffect(() => onOpenNote((id) => navigate(`/recordings/${encodeURIComponent(id)}`)), [navigate]);
  return null;
}
