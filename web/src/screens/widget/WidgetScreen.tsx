// The floating widget, laid out for its own window (360 x 64, or 56 x 56 collapsed): the
// recording's state and time with pause or resume and stop, a detected meeting to record
// or dismiss, the saved recording's note, and a start when nothing runs. Each control
// calls the command that does what its label says, so a start never stops.
import { useEffect, useState } from 'preact/hooks';
import '../screens.css';
import { readPendingMeeting, onMeetingDetected, onMeetingEnded } from '../../flows/meetingDetection';
import { onStartFailed } from '../../flows/recordingControl';
import { KEYS, readSetting } from '../../flows/settings';
import { onWidgetSaved, setWidgetCollapsed, showMainWindow, startDragging } from '../../flows/windows';
import { t } from '../../i18n';
import type { Detection } from '../../native/types';
import { errorMessage } from '../../state/notices';
import { elapsedMs } from '../../state/level';
import { recording } from '../../state/recording';
import { isActive } from '../../state/session';
import { formatDuration } from '../../i18n/intl';
import { useNow } from '../../ui/useNow';
import { IconButton } from './IconButton';
import { IdleRow, MeetingRow, RunningRow, SavedRow } from './WidgetRows';

export default function WidgetScreen() {
  const session = recording.value;
  const { meeting, setMeeting, saved, collapsed, setCollapsed } = useWidgetState(session.state === 'starting');
  const [error, setError] = useState<string | null>(null);
  const running = isActive(session.state);
  const now = useNow(running ? 500 : null);
  useEffect(() => onStartFailed((e) => setError(errorMessage(e))), []);

  function act(work: () => Promise<unknown>) {
    setError(null);
    work().catch((e: unknown) => setError(errorMessage(e)));
  }

  function toggleCollapsed() {
    const next = !collapsed;
    setCollapsed(next);
    act(() => setWidgetCollapsed(next));
  }

  function drag(event: MouseEvent) {
    if (event.button === 0 && event.target === event.currentTarget) void startDragging();
  }

  const time = running && <time class="widget-time">{formatDuration(elapsedMs(session.clock, now))}</time>;
  const dot = <span class={`state-dot state-${session.state}`} aria-hidden="true" />;

  if (collapsed && running) {
    return (
      <section class="widget widget-collapsed" aria-label={t('widget.title')}>
        <button
          type="button"
          class="widget-square"
          aria-label={`${t(`record.state.${session.state}`)} · ${t('widget.expand')}`}
          aria-expanded={false}
          onClick={toggleCollapsed}
        >
          {dot}
          {time}
        </button>
      </section>
    );
  }

  const id = session.id;
  const row = { error, act };
  return (
    <section class="widget" aria-label={t('widget.title')} onMouseDown={drag}>
      {dot}
      {running && id ? (
        <RunningRow id={id} session={session} time={time} {...row} />
      ) : meeting ? (
        <MeetingRow meeting={meeting} answered={() => setMeeting(null)} {...row} />
      ) : saved ? (
        <SavedRow saved={saved} {...row} />
      ) : (
        <IdleRow session={session} {...row} />
      )}
      <IconButton icon="open" label={t('widget.openMain')} onClick={() => act(showMainWindow)} />
      {running && <IconButton icon="collapse" label={t('widget.collapse')} expanded onClick={toggleCollapsed} />}
    </section>
  );
}

// What the widget follows besides the recording: the meeting waiting for an answer, the
// recording it just saved (gone once the next one starts) and whether it is collapsed.
function useWidgetState(starting: boolean) {
  const [meeting, setMeeting] = useState<Detection | null>(null);
  const [saved, setSaved] = useState<{ recordingId: string; title: string } | null>(null);
  const [collapsed, setCollapsed] = useState(false);
  useEffect(() => {
    void readSetting<boolean>(KEYS.widgetCollapsed).then((value) => setCollapsed(value === true));
    void readPendingMeeting().then(setMeeting);
    const stops = [onMeetingDetected(setMeeting), onMeetingEnded(() => setMeeting(null)), onWidgetSaved(setSaved)];
    return () => stops.forEach((stop) => stop());
  }, []);
  useEffect(() => {
    if (starting) setSaved(null);
  }, [starting]);
  return { meeting, setMeeting, saved, collapsed, setCollapsed };
}
