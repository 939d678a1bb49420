// The floating widget: the running recording's state and time with pause and stop, a
// detected meeting to record or dismiss, and the saved recording's note.
import { useEffect, useReducer, useState } from 'preact/hooks';
import '../screens.css';
import { KEYS, readSetting } from '../../flows/settings';
import { t } from '../../i18n';
import { invoke, listen } from '../../native/bridge';
import type { Detection, SessionEvent } from '../../native/types';
import { errorMessage } from '../../state/notices';
import { Button } from '../../ui/Button';
import { formatDuration } from '../format';
import { elapsedMs } from '../record/level';
import { idleSession, reduceSession } from '../record/session';
import { useNow } from '../record/useNow';

export default function WidgetScreen() {
  const [session, dispatch] = useReducer(reduceSession, idleSession);
  const [meeting, setMeeting] = useState<Detection | null>(null);
  const [saved, setSaved] = useState<{ recordingId: string; title: string } | null>(null);
  const [collapsed, setCollapsed] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const running = session.state !== 'idle';
  const now = useNow(running ? 500 : null);

  useEffect(() => {
    void readSetting<boolean>(KEYS.widgetCollapsed).then((value) => setCollapsed(value === true));
    void invoke('meeting_pending', {}).then(setMeeting, () => setMeeting(null));
    const stops = [
      listen<SessionEvent>('recording://state', (event) => {
        dispatch({ type: 'event', event, now: Date.now() });
        if (event.type === 'state' && event.state === 'starting') setSaved(null);
      }),
      listen<Detection>('meeting://detected', setMeeting),
      listen('meeting://ended', () => setMeeting(null)),
      listen<{ recordingId: string; title: string }>('widget://saved', setSaved),
    ];
    return () => stops.forEach((stop) => stop());
  }, []);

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

  function drag(event: MouseEvent) {
    if (event.button === 0 && event.target === event.currentTarget) void invoke('plugin:window|start_dragging', {}).catch(() => {});
  }

  return (
    <section class={`widget${collapsed ? ' widget-collapsed' : ''}`} aria-label={t('widget.title')} onMouseDown={drag}>
      <div class="widget-row" onMouseDown={drag}>
        <span class={`state-dot state-${session.state}`} aria-hidden="true" />
        <span class="state-label">{t(`record.state.${session.state}`)}</span>
        {running && <time class="widget-time">{formatDuration(elapsedMs(session.clock, now))}</time>}
        <span class="spacer" onMouseDown={drag} />
        <Button kind="quiet" onClick={toggleCollapsed} aria-expanded={!collapsed}>
          {collapsed ? t('widget.expand') : t('widget.collapse')}
        </Button>
      </div>
      {!collapsed && (
        <>
          {meeting && !running && (
            <div class="widget-row" role="status">
              <span class="widget-text">{t('widget.meeting', { app: meeting.appName })}</span>
              <Button kind="primary" onClick={() => void act(() => invoke('meeting_accept', {}).then(() => setMeeting(null)))}>
                {t('widget.meetingRecord')}
              </Button>
              <Button kind="quiet" onClick={() => void act(() => invoke('meeting_dismiss', {}).then(() => setMeeting(null)))}>
                {t('widget.meetingDismiss')}
              </Button>
            </div>
          )}
          {saved && !running && (
            <div class="widget-row" role="status">
              <span class="widget-text">{t('widget.saved', { title: saved.title })}</span>
              <Button onClick={() => void act(() => invoke('shell_open_note', { recordingId: saved.recordingId }))}>{t('widget.openNote')}</Button>
            </div>
          )}
          <div class="widget-row">
            {running ? (
              <>
                <Button onClick={() => void act(() => invoke('shell_dispatch', { action: 'toggle_pause' }))} disabled={session.state !== 'recording' && session.state !== 'paused'}>
                  {session.state === 'paused' ? t('record.resume') : t('record.pause')}
                </Button>
                <Button kind="danger" onClick={() => void act(() => invoke('shell_dispatch', { action: 'toggle_recording' }))}>
                  {t('record.stop')}
                </Button>
              </>
            ) : (
              <Button kind="primary" class="record-button" onClick={() => void act(() => invoke('shell_dispatch', { action: 'toggle_recording' }))}>
                {t('record.start')}
              </Button>
            )}
            <Button kind="quiet" onClick={() => void act(() => invoke('shell_show_main', {}))}>
              {t('widget.openMain')}
            </Button>
          </div>
          {error && (
            <p class="banner banner-error" role="alert">
              {error}
            </p>
          )}
        </>
      )}
    </section>
  );
}
