// The recording's state and time, a meter per source while it runs, and its controls.
import { t, type MessageKey } from '../../i18n';
import { formatDuration } from '../../i18n/intl';
import type { SessionState } from '../../native/types';
import { elapsedMs, LEVEL_STALE_MS } from '../../state/level';
import type { Session, SourceKind } from '../../state/session';
import { Button } from '../../ui/Button';
import { Meter } from './Meter';

export const SOURCE_LABEL: Record<SourceKind, MessageKey> = { mic: 'record.microphone', system: 'record.systemAudio' };

export type Control = 'pause' | 'resume' | 'stop';

interface Props {
  session: Session;
  now: number;
  // The sources with a meter: those that reported a level and those the choice records.
  sources: SourceKind[];
  disabled: boolean;
  onStart(): void;
  onControl(control: Control): void;
}

export function RecordPanel({ session, now, sources, disabled, onStart, onControl }: Props) {
  return (
    <div class="card record-panel">
      <div class="record-status">
        <span class={`state-dot state-${session.state}`} aria-hidden="true" />
        <span class="state-label">{t(`record.state.${session.state}`)}</span>
        <time class="record-time" aria-label={t('record.elapsed')}>
          {formatDuration(elapsedMs(session.clock, now))}
        </time>
      </div>
      {sources.map((source) => {
        const reading = session.levels[source];
        const level =
          reading && now - reading.at <= LEVEL_STALE_MS && session.state === 'recording' ? reading.level : 0;
        return <Meter key={source} label={t(SOURCE_LABEL[source])} level={level} />;
      })}
      <Controls state={session.state} disabled={disabled} onStart={onStart} onControl={onControl} />
    </div>
  );
}

function Controls(props: { state: SessionState; disabled: boolean; onStart(): void; onControl(c: Control): void }) {
  const { state } = props;
  if (state === 'idle') {
    return (
      <Button kind="primary" class="record-button" disabled={props.disabled} onClick={props.onStart}>
        {t('record.start')}
      </Button>
    );
  }
  const busy = state === 'starting' || state === 'stopping';
  return (
    <div class="record-controls">
      {state === 'paused' ? (
        <Button disabled={busy} onClick={() => props.onControl('resume')}>
          {t('record.resume')}
        </Button>
      ) : (
        <Button disabled={busy} onClick={() => props.onControl('pause')}>
          {t('record.pause')}
        </Button>
      )}
      <Button kind="danger" disabled={busy} onClick={() => props.onControl('stop')}>
        {t('record.stop')}
      </Button>
    </div>
  );
}
