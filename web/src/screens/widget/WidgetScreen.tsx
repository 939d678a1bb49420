// The floating widget, laid out for its own window (360 x 64, or 56 x 56 collapsed): the
// recording's state and time with pause or resume and stop, a detected meeting to record
// or dismiss, the saved recording's note, and a start when nothing runs. Each control
// calls the command that does what its label says, so a start never stops.
import { useEffect, useState } from 'preact/hooks';
import '../screens.css';
import { KEYS, readSetting } from '../../flows/settings';
import { t } from '../../i18n';
import { invoke, listen, NativeError } from '../../native/bridge';
import type { Detection } from '../../native/types';
import { errorMessage } from '../../state/notices';
import { elapsedMs } from '../../state/level';
import { recording } from '../../state/recording';
import { isActive } from '../../state/session';
import { Button } from '../../ui/Button';
import { Icon, type IconName } from '../../ui/Icon';
import { formatDuration } from '../../i18n/intl';
import { useNow } from '../../ui/useNow';
import { meetingAppName } from '../../i18n/appNames';

function IconButton(props: {
  icon: IconName;
  label: string;
  kind?: 'quiet' | 'danger' | 'secondary';
  disabled?: boolean;
  onClick(): void;
  expanded?: boolean;
}) {
  return (
    <Button
      kind={props.kind ?? 'quiet'}
      class="widget-icon"
      aria-label={props.label}
      title={props.label}
      aria-expanded={props.expanded}
      disabled={props.disabled}
      onClick={props.onClick}
    >
      <Icon name={props.icon} />
    </Button>
  );
}

export default function WidgetScreen() {
  const session = recording.value;
  const [meeting, setMeeting] = useState<Detection | null>(null);
  const [saved, setSaved] = useState<{ recordingId: string; title: string } | null>(null);
  const [collapsed, setCollapsed] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const running = isActive(session.state);
  const now = useNow(running ? 500 : null);

  useEffect(() => {
    void readSetting<boolean>(KEYS.widgetCollapsed).then((value) => setCollapsed(value === true));
    void invoke('meeting_pending', {}).then(setMeeting, () => setMeeting(null));
    const stops = [
      listen<Detection>('meeting://detected', setMeeting),
      listen('meeting://ended', () => setMeeting(null)),
      listen<{ recordingId: string; title: string }>('widget://saved', setSaved),
      listen<{ code: string; message: string }>('recording://error', (e) =>
        setError(errorMessage(new NativeError(e.code, e.message))),
      ),
    ];
    return () => stops.forEach((stop) => stop());
  }, []);

  useEffect(() => {
    if (session.state === 'starting') setSaved(null);
  }, [session.state]);

  async function act(work: () => Promise<unknown>) {
    setError(null);
    try {
      await work();
    } catch (e) {
      setError(errorMessage(e));
    }
  }

  function toggleCollapsed() {
    const next = !collapsed;
    setCollapsed(next);
    void act(() => invoke('widget_set_collapsed', { collapsed: next }));
  }

  // The shell's own start and stop, which never do the other: a start with the stored
  // choice that refuses while a recording runs, a stop that flashes the saved note.
  const dispatch = (action: 'start_recording' | 'stop_recording') => act(() => invoke('shell_dispatch', { action }));

  function drag(event: MouseEvent) {
    if (event.button === 0 && event.target === event.currentTarget)
      void invoke('plugin:window|start_dragging', {}).catch(() => {});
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
  const busy = session.state === 'starting' || session.state === 'stopping';
  // A failure takes the place of the row's text until the next action; the controls stay.
  const text = (content: string, role?: 'status') =>
    error ? (
      <span class="widget-text widget-error" role="alert" title={error}>
        {error}
      </span>
    ) : (
      <span class="widget-text" role={role} title={content}>
        {content}
      </span>
    );
  let body;
  if (running && id) {
    body = (
      <>
        {error ? (
          text('')
        ) : (
          <div class="widget-state">
            <span class="widget-label">{t(`record.state.${session.state}`)}</span>
            {time}
          </div>
        )}
        {session.state === 'paused' ? (
          <IconButton
            icon="resume"
            kind="secondary"
            label={t('record.resume')}
            disabled={busy}
            onClick={() => void act(() => invoke('recording_resume', { id }))}
          />
        ) : (
          <IconButton
            icon="pause"
            kind="secondary"
            label={t('record.pause')}
            disabled={busy}
            onClick={() => void act(() => invoke('recording_pause', { id }))}
          />
        )}
        <IconButton
          icon="stop"
          kind="danger"
          label={t('record.stop')}
          disabled={busy}
          onClick={() => void dispatch('stop_recording')}
        />
      </>
    );
  } else if (meeting) {
    body = (
      <>
        {text(t('widget.meeting', { app: meetingAppName(meeting.appId, meeting.appName) }), 'status')}
        <Button
          kind="primary"
          onClick={() => void act(() => invoke('meeting_accept', {}).then(() => setMeeting(null)))}
        >
          {t('widget.meetingRecord')}
        </Button>
        <Button kind="quiet" onClick={() => void act(() => invoke('meeting_dismiss', {}).then(() => setMeeting(null)))}>
          {t('widget.meetingDismiss')}
        </Button>
      </>
    );
  } else if (saved) {
    body = (
      <>
        {text(t('widget.saved', { title: saved.title }), 'status')}
        <Button onClick={() => void act(() => invoke('shell_open_note', { recordingId: saved.recordingId }))}>
          {t('widget.openNote')}
        </Button>
      </>
    );
  } else {
    body = (
      <>
        {text(t(`record.state.${session.state}`))}
        <Button kind="primary" disabled={busy} onClick={() => void dispatch('start_recording')}>
          {t('record.start')}
        </Button>
      </>
    );
  }

  return (
    <section class="widget" aria-label={t('widget.title')} onMouseDown={drag}>
      {dot}
      {body}
      <IconButton
        icon="open"
        label={t('widget.openMain')}
        onClick={() => void act(() => invoke('shell_show_main', {}))}
      />
      {running && <IconButton icon="collapse" label={t('widget.collapse')} expanded onClick={toggleCollapsed} />}
    </section>
  );
}
