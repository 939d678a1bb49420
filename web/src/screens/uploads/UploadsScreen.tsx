// The upload queue of the signed-in account: each recording's state and progress, why
// one failed, cancelling one that waits or runs, and sending a failed or cancelled one
// again. The upload runner does the work; this screen only reads and sets task states.
import { useEffect, useState } from 'preact/hooks';
import '../screens.css';
import { context } from '../../flows/context';
import { onLibraryChanged } from '../../flows/library';
import { readQueue, sendAgain, type QueueView } from '../../flows/uploadQueue';
import { cancelUpload } from '../../flows/uploads';
import { t } from '../../i18n';
import type { UploadState, UploadTask } from '../../native/types';
import { errorMessage } from '../../state/notices';
import { EmptyState } from '../../ui/EmptyState';
import { SignInFirst } from '../SignInFirst';
import { OutcomeBanner, useOutcome } from '../Outcome';
import { UploadRow } from './UploadRow';

const ACTIVE: UploadState[] = ['pending', 'uploading', 'processing'];

export default function UploadsScreen() {
  const ctx = context.value;
  const [queue, setQueue] = useState<QueueView | null>(null);
  const { outcome, run, fail } = useOutcome();

  async function refresh() {
    try {
      setQueue(await readQueue());
    } catch (e) {
      fail(errorMessage(e));
      setQueue((now) => now ?? { tasks: [], titles: new Map() });
    }
  }

  useEffect(() => {
    if (!ctx) return;
    void refresh();
    return onLibraryChanged(() => void refresh());
  }, [ctx]);

  const busy = queue?.tasks.some((task) => ACTIVE.includes(task.state)) ?? false;
  useEffect(() => {
    if (!ctx || !busy) return;
    const timer = setInterval(() => void refresh(), 1000);
    return () => clearInterval(timer);
  }, [ctx, busy]);

  const header = (
    <div class="screen-header">
      <h1 id="uploads-title">{t('uploads.title')}</h1>
    </div>
  );
  if (!ctx) {
    return (
      <section class="screen uploads-screen" aria-labelledby="uploads-title">
        {header}
        <SignInFirst title="uploads.signedOut.title" body="uploads.signedOut.body" />
      </section>
    );
  }

  const session = ctx.session;
  const cancel = (task: UploadTask) => run(() => cancelUpload(task, session)).then(refresh);
  const retry = (task: UploadTask) =>
    run(async () => {
      if (!(await sendAgain(task, session))) throw new Error(t('uploads.changedMeanwhile'));
    }).then(refresh);

  return (
    <section class="screen uploads-screen" aria-labelledby="uploads-title" aria-busy={queue === null}>
      {header}
      <OutcomeBanner outcome={outcome} />
      {queue !== null && queue.tasks.length === 0 && (
        <EmptyState title={t('uploads.empty.title')}>{t('uploads.empty.body')}</EmptyState>
      )}
      {queue !== null && queue.tasks.length > 0 && (
        <ul class="card upload-list" aria-label={t('uploads.title')}>
          {queue.tasks.map((task) => (
            <UploadRow
              key={task.recordingId}
              task={task}
              title={queue.titles.get(task.recordingId) ?? t('uploads.unknownRecording')}
              onCancel={() => void cancel(task)}
              onRetry={() => void retry(task)}
            />
          ))}
        </ul>
      )}
    </section>
  );
}
