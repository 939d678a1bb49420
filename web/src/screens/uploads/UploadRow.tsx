// One recording's upload: its state, its progress while it runs, why it failed, and
// what can be done with it now.
import { t, type MessageKey } from '../../i18n';
import { NativeError } from '../../native/bridge';
import type { UploadState, UploadTask } from '../../native/types';
import { errorMessage } from '../../state/notices';
import { Button } from '../../ui/Button';
import { ProgressBar } from '../../ui/ProgressBar';

const CANCELLABLE: UploadState[] = ['pending', 'uploading'];
const RETRYABLE: UploadState[] = ['failed', 'cancelled'];

// A last error that is a native code reads as its message; service texts stay as they are.
function failureText(lastError: string): string {
  return /^[a-z_]+(\.[a-z_]+)+$/.test(lastError) ? errorMessage(new NativeError(lastError, lastError)) : lastError;
}

interface Props {
  task: UploadTask;
  title: string;
  onCancel(): void;
  onRetry(): void;
}

export function UploadRow({ task, title, onCancel, onRetry }: Props) {
  return (
    <li class="upload-row" aria-label={title}>
      <div class="upload-head">
        <span class="row-title">{title}</span>
        <span class={`badge badge-upload-${task.state}`}>{t(`uploads.state.${task.state}` as MessageKey)}</span>
      </div>
      {(task.state === 'uploading' || task.state === 'processing') && (
        <ProgressBar label={title} ratio={task.progress} />
      )}
      {task.state === 'failed' && task.lastError && <p class="detail">{failureText(task.lastError)}</p>}
      <div class="actions start">
        {CANCELLABLE.includes(task.state) && <Button onClick={onCancel}>{t('common.cancel')}</Button>}
        {RETRYABLE.includes(task.state) && <Button onClick={onRetry}>{t('uploads.retry')}</Button>}
      </div>
    </li>
  );
}
