// The widget's row for each of its states: a recording running, a meeting detected, a
// recording just saved, and nothing running. A failure takes the place of the row's text
// until the next action; the controls stay.
import type { ComponentChildren } from 'preact';
import { dispatchToShell, pauseRecording, resumeRecording } from '../../flows/recordingControl';
import { acceptMeeting, dismissMeeting } from '../../flows/meetingDetection';
import { openNote } from '../../flows/windows';
import { t } from '../../i18n';
import { meetingAppName } from '../../i18n/appNames';
import type { Detection } from '../../native/types';
import type { Session } from '../../state/session';
import { Button } from '../../ui/Button';
import { IconButton } from './IconButton';

export type Act = (work: () => Promise<unknown>) => void;

export function RowText({ error, content, role }: { error: string | null; content: string; role?: 'status' }) {
  return error ? (
    <span class="widget-text widget-error" role="alert" title={error}>
      {error}
    </span>
  ) : (
    <span class="widget-text" role={role} title={content}>
      {content}
    </span>
  );
}

interface RunningProps {
  id: string;
  session: Session;
  time: ComponentChildren;
  error: string | null;
  act: Act;
}

export function RunningRow({ id, session, time, error, act }: RunningProps) {
  const busy = session.state === 'starting' || session.state === 'stopping';
  const paused = session.state === 'paused';
  return (
    <>
      {error ? (
        <RowText error={error} content="" />
      ) : (
        <div class="widget-state">
          <span class="widget-label">{t(`record.state.${session.state}`)}</span>
          {time}
        </div>
      )}
      <IconButton
        icon={paused ? 'resume' : 'pause'}
        kind="secondary"
        label={t(paused ? 'record.resume' : 'record.pause')}
        disabled={busy}
        onClick={() => act(() => (paused ? resumeRecording(id) : pauseRecording(id)))}
      />
      <IconButton
        icon="stop"
        kind="danger"
        label={t('record.stop')}
        disabled={busy}
        onClick={() => act(() => dispatchToShell('stop_recording'))}
      />
    </>
  );
}

export function MeetingRow(props: { meeting: Detection; answered(): void; error: string | null; act: Act }) {
  const { meeting, answered, error, act } = props;
  return (
    <>
      <RowText
        error={error}
        content={t('widget.meeting', { app: meetingAppName(meeting.appId, meeting.appName) })}
        role="status"
      />
      <Button kind="primary" onClick={() => act(() => acceptMeeting().then(answered))}>
        {t('widget.meetingRecord')}
      </Button>
      <Button kind="quiet" onClick={() => act(() => dismissMeeting().then(answered))}>
        {t('widget.meetingDismiss')}
      </Button>
    </>
  );
}

export function SavedRow(props: { saved: { recordingId: string; title: string }; error: string | null; act: Act }) {
  const { saved, error, act } = props;
  return (
    <>
      <RowText error={error} content={t('widget.saved', { title: saved.title })} role="status" />
      <Button onClick={() => act(() => openNote(saved.recordingId))}>{t('widget.openNote')}</Button>
    </>
  );
}

// The shell's own start, with the stored choice; it refuses while a recording runs.
export function IdleRow({ session, error, act }: { session: Session; error: string | null; act: Act }) {
  const busy = session.state === 'starting' || session.state === 'stopping';
  return (
    <>
      <RowText error={error} content={t(`record.state.${session.state}`)} />
      <Button kind="primary" disabled={busy} onClick={() => act(() => dispatchToShell('start_recording'))}>
        {t('record.start')}
      </Button>
    </>
  );
}
