// One recording: listen to it, give it a title, file it into a folder, ask for its
// transcription, show it in the file manager or delete it after asking.
import { useState } from 'preact/hooks';
import { AskFirst } from '../Confirm';
import { OutcomeBanner, useOutcome } from '../Outcome';
import { errorMessage } from '../../state/notices';
import { codeOf } from '../errors';
import { formatBytes, formatDateTime, formatDuration } from '../../i18n/intl';
import type { Recording, ReplicaEntry } from '../../native/types';
import { NativeError } from '../../native/bridge';
import { deleteRecording, fileRecording, renameRecording, revealRecording } from '../../flows/library';
import { requestTranscription } from '../../flows/transcription';
import { serviceConfigured, signinConfigured } from '../../service/config';
import { Button } from '../../ui/Button';
import { FolderChoice } from './FolderChoice';
import { Playback } from './Playback';
import { t } from '../../i18n';
import { checkTitle, MAX_TITLE } from './title';

interface Props {
  recording: Recording;
  folders: ReplicaEntry[];
  onChanged(): Promise<void>;
  onDeleted(): void;
}

export function RecordingDetail({ recording, folders, onChanged, onDeleted }: Props) {
  const { outcome, setOutcome, run, fail } = useOutcome((e) => {
    const code = codeOf(e);
    if (code === 'recording.bad_title') return t('recordings.title.invalid', { max: MAX_TITLE });
    if (code === 'recording.in_progress') return t('recordings.delete.inProgress');
    return errorMessage(e);
  });

  async function act(work: () => Promise<unknown>, done?: string) {
    if (await run(work, done)) await onChanged();
  }

  function rename(title: string) {
    const checked = checkTitle(title);
    if (!checked.ok) {
      fail(t('recordings.title.invalid', { max: MAX_TITLE }));
      return;
    }
    if (checked.title === recording.title) return;
    void act(() => renameRecording(recording.id, checked.title), t('recordings.renamed'));
  }

  // The request says for itself what stopped it (no ffmpeg yet, a refusal).
  async function transcribe() {
    setOutcome(null);
    if (!(await requestTranscription(recording.id))) return;
    setOutcome({ kind: 'success', text: t('recordings.transcribe.queued') });
    await onChanged();
  }

  async function remove() {
    if (await run(() => deleteRecording(recording.id))) onDeleted();
  }

  return (
    <article class="card recording-detail" aria-label={recording.title}>
      <Summary recording={recording} />
      <Playback recording={recording} onUnplayable={() => void onChanged()} />
      <RenameForm initial={recording.title} onRename={rename} />
      <FolderChoice
        recording={recording}
        folders={folders}
        onChoose={(folderId) => void act(() => fileRecording(recording.id, folderId), t('recordings.filed'))}
      />
      <OutcomeBanner outcome={outcome} />
      <div class="actions">
        {recording.status === 'ready' && serviceConfigured() && signinConfigured() && (
          <Button kind="primary" onClick={() => void transcribe()}>
            {t('recordings.transcribe')}
          </Button>
        )}
        <Button onClick={() => void act(() => revealRecording(recording.id))}>{t('recordings.reveal')}</Button>
        <AskFirst
          label={t('recordings.delete')}
          kind="danger"
          title={t('recordings.delete.confirmTitle')}
          body={t('recordings.delete.confirmBody', { title: recording.title })}
          confirm={t('recordings.delete')}
          onConfirm={() => void remove()}
        />
      </div>
    </article>
  );
}

function Summary({ recording }: { recording: Recording }) {
  return (
    <>
      <h2>{recording.title}</h2>
      <p class="hint">
        {formatDateTime(recording.startedAt)} · {formatDuration(recording.durationMs ?? 0)}
        {recording.sizeBytes ? ` · ${formatBytes(recording.sizeBytes)}` : ''}
      </p>
      {recording.status === 'failed' && recording.error && (
        // the row keeps the native side's text; the user reads it in their language
        <p class="banner banner-error">{errorMessage(new NativeError('io', recording.error))}</p>
      )}
    </>
  );
}

function RenameForm({ initial, onRename }: { initial: string; onRename(title: string): void }) {
  const [title, setTitle] = useState(initial);
  return (
    <form
      class="rename"
      onSubmit={(event) => {
        event.preventDefault();
        onRename(title);
      }}
    >
      <label class="field">
        <span>{t('recordings.titleLabel')}</span>
        <input value={title} onInput={(e) => setTitle(e.currentTarget.value)} />
      </label>
      <button type="submit" class="button button-secondary">
        {t('recordings.rename')}
      </button>
    </form>
  );
}
