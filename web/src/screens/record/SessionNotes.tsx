// What the running recording tells: a line per source that went silent, failed, was
// lost or came back, and the live transcript.
import { t, type MessageKey } from '../../i18n';
import type { Session, SourceNotice } from '../../state/session';
import { SOURCE_LABEL } from './RecordPanel';

const NOTICE_TEXT: Record<SourceNotice['kind'], MessageKey> = {
  source_silent: 'record.source.silent',
  source_failed: 'record.source.failed',
  source_lost: 'record.source.lost',
  source_recovered: 'record.source.recovered',
};

// With the device named: which one a track records now, or which one gives only silence.
const DEVICE_NOTICE_TEXT: Partial<Record<SourceNotice['kind'], MessageKey>> = {
  source_silent: 'record.source.silentOn',
  source_recovered: 'record.source.recoveredOn',
};

function noticeText(notice: SourceNotice): string {
  const source = t(SOURCE_LABEL[notice.source]);
  const withDevice = notice.device === null ? undefined : DEVICE_NOTICE_TEXT[notice.kind];
  return withDevice ? t(withDevice, { source, device: notice.device ?? '' }) : t(NOTICE_TEXT[notice.kind], { source });
}

export function SourceNotices({ notices }: { notices: SourceNotice[] }) {
  return (
    <>
      {notices.map((notice) => (
        <p
          key={notice.source}
          class={`banner ${notice.kind === 'source_recovered' ? 'banner-info' : 'banner-warning'}`}
          role="status"
        >
          {noticeText(notice)}
        </p>
      ))}
    </>
  );
}

export function Transcript({ session }: { session: Session }) {
  if (session.finals.length === 0 && !session.partial) return null;
  return (
    <div class="card transcript" aria-live="polite">
      <h2>{t('record.transcript')}</h2>
      {session.finals.map((line) => (
        <p key={line.id}>{line.text}</p>
      ))}
      {session.partial && <p class="partial">{session.partial}</p>}
    </div>
  );
}
