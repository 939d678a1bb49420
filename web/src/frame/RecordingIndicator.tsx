// The running or paused recording in the side bar on every screen: its state and time,
// one click back to the Record screen.
import { Link } from 'wouter-preact';
import { t } from '../i18n';
import { formatDuration } from '../i18n/intl';
import { elapsedMs } from '../state/level';
import { recording } from '../state/recording';
import { isActive } from '../state/session';
import { useNow } from '../ui/useNow';

export function RecordingIndicator() {
  const session = recording.value;
  const now = useNow(session.state === 'recording' ? 500 : null);
  if (!isActive(session.state)) return null;
  return (
    <Link href="/" class="recording-indicator" title={t('frame.backToRecording')}>
      <span class={`state-dot state-${session.state}`} aria-hidden="true" />
      <span class="recording-indicator-state">{t(`record.state.${session.state}`)}</span>{' '}
      <time>{formatDuration(elapsedMs(session.clock, now))}</time>
    </Link>
  );
}
