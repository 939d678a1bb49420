// The upload queue of the signed-in account: each recording's state and progress, why
// one failed, cancelling one that waits or runs, and sending a failed or cancelled one
// again. The upload runner does the work; this screen only reads and sets task states.
import { useEffect, useState } from 'preact/hooks';
import '../screens.css';
import { context } from '../../flows/context';
import { cancelUpload } from '../../flows/uploads';
import { t, type MessageKey } from '../../i18n';
import { invoke, listen, NativeError } from '../../native/bridge';
import type { UploadState, UploadTask } from '../../native/types';
import { errorMessage } from '../../state/notices';
import { Button } from '../../ui/Button';
import { EmptyState } from '../../ui/EmptyState';
import { SignInFirst } from '../SignInFirst';
import { OutcomeBanner, useOutcome } from '../Outcome';
import { ProgressBar } from '../../ui/ProgressBar';

const ACTIVE: UploadState[] = ['pending', 'uploading', 'processing'];
const CANCELLABLE: UploadState[] = ['pending', 'uploading'];
const RETRYABLE: UploadState[] = ['failed', 'cancelled'];

// A last error that is a native code reads as its message; service texts stay as they are.
function failureText(lastError: string): string {
  return /^[a-z_]+(\.[a-z_]+)+$/.test(lastError) ? errorMessage(new NativeError(lastError, lastError)) : lastError;
}

export default function UploadsScreen() {
  const ctx = context.value;
  const [tasks, setTasks] = useState<UploadTask[] | null>(null);
  const [titles, setTitles] = useState<Map<string, string>>(new Map());
  const { outcome, run, fail } = useOutcome();

  async function refresh() {
    try {
      const [list, recordings] = await Promise.all([invoke('upload_list', {}), invoke('recordings_list', {})]);
      setTasks([...list].sort((a, b) => b.updatedAt - a.updatedAt));
      setTitles(new Map(recordings.map((r) => [r.id, r.title])));
    } catch (e) {
      fail(errorMessage(e));
      setTasks((now) => now ?? []);
    }
  }

  useEffect(() => {
    if (!ctx) return;
    void refresh();
    return listen('recordings://updated', () => void refresh());
  }, [ctx]);

  const busy = tasks?.some((task) => ACTIVE.includes(task.state)) ?? false;
  useEffect(() => {
    if (!ctx || !busy) return;
    const timer = setInterval(() => void refresh(), 1000);
    return () => clearInterval(timer);
  }, [ctx, busy]);

  if (!ctx) {
    return (
      <section class="screen uploads-screen" aria-labelledby="uploads-title">
        <div class="screen-header">
          <h1 id="uploads-title">{t('uploads.title')}</h1>
        </div>
        <SignInFirst title="uploads.signedOut.title" body="uploads.signedOut.body" />
      </section>
    );
  }

  const session = ctx.session;
  const cancel = (task: UploadTask) => run(() => cancelUpload(task, session)).then(refresh);
  // A failed task goes back by compare-and-set, so a retry the runner has already made is
  // not made twice; only enqueueing takes a cancelled one back to pending.
  const retry = (task: UploadTask) =>
    run(async () => {
      if (task.state === 'cancelled') {
        await invoke('upload_enqueue', { recordingId: task.recordingId });
        return;
      }
      const requeued = await invoke('upload_requeue', {
        recordingId: task.recordingId,
        session,
        expectedState: task.state,
        attempts: task.attempts,
      });
      if (!requeued) throw new Error(t('uploads.changedMeanwhile'));
    }).then(refresh);

  return (
    <section class="screen uploads-screen" aria-labelledby="uploads-title" aria-busy={tasks === null}>
      <div class="screen-header">
        <h1 id="uploads-title">{t('uploads.title')}</h1>
      </div>
      <OutcomeBanner outcome={outcome} />
      {tasks !== null && tasks.length === 0 && (
        <EmptyState title={t('uploads.empty.title')}>{t('uploads.empty.body')}</EmptyState>
      )}
      {tasks !== null && tasks.length > 0 && (
        <ul class="card upload-list" aria-label={t('uploads.title')}>
          {tasks.map((task) => {
            const title = titles.get(task.recordingId) ?? t('uploads.unknownRecording');
            return (
              <li key={task.recordingId} class="upload-row" aria-label={title}>
                <div class="upload-head">
                  <span class="row-title">{title}</span>
                  <span class={`badge badge-upload-${task.state}`}>
                    {t(`uploads.state.${task.state}` as MessageKey)}
                  </span>
                </div>
                {(task.state === 'uploading' || task.state === 'processing') && (
                  <ProgressBar label={title} ratio={task.progress} />
                )}
                {task.state === 'failed' && task.lastError && <p class="detail">{failureText(task.lastError)}</p>}
                <div class="actions start">
                  {CANCELLABLE.includes(task.state) && (
                    <Button onClick={() => void cancel(task)}>{t('common.cancel')}</Button>
                  )}
                  {RETRYABLE.includes(task.state) && (
                    <Button onClick={() => void retry(task)}>{t('uploads.retry')}</Button>
                  )}
                </div>
              </li>
            );
          })}
        </ul>
      )}
    </section>
  );
}
