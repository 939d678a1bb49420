// One recording: listen to it, give it a title, file it into a folder, ask for its
// transcription, show it in the file manager or delete it after asking.
import { useState } from 'preact/hooks';
import { Confirm } from '../Confirm';
import { OutcomeBanner, useOutcome } from '../Outcome';
import { errorMessage } from '../../state/notices';
import { codeOf } from '../errors';
import { mediaUrl } from '../../native/asset';
import { formatBytes, formatDateTime, formatDuration } from '../../i18n/intl';
import type { Recording, ReplicaEntry } from '../../native/types';
import { invoke, NativeError } from '../../native/bridge';
import { requestTranscription } from '../../flows/transcription';
import { serviceConfigured, signinConfigured } from '../../service/config';
import { Button } from '../../ui/Button';
import { Player } from '../../ui/Player';
import { t } from '../../i18n';
import { checkTitle, MAX_TITLE } from './title';

// After the transcode only the upload copy stays, which makes the size shrink.
const isUploadCopy = (path: string) => path.split('/').pop() === 'upload.mp3';

interface Props {
  recording: Recording;
  folders: ReplicaEntry[];
  onChanged(): Promise<void>;
  onDeleted(): void;
}

export function RecordingDetail({ recording, folders, onChanged, onDeleted }: Props) {
  const [title, setTitle] = useState(recording.title);
  const { outcome, setOutcome, run, fail } = useOutcome((e) => {
    const code = codeOf(e);
    if (code === 'recording.bad_title') return t('recordings.title.invalid', { max: MAX_TITLE });
    if (code === 'recording.in_progress') return t('recordings.delete.inProgress');
    return errorMessage(e);
  });
  const [confirmDelete, setConfirmDelete] = useState(false);
  // The file that would not play; the row read again may name the one that replaced it.
  const [unplayable, setUnplayable] = useState<string | null>(null);
  const playable = recording.status === 'ready' && recording.mixedPath !== null;
  const folderKnown = recording.folderId === null || folders.some((f) => f.id === recording.folderId);

  async function act(work: () => Promise<unknown>, done?: string) {
    if (await run(work, done)) await onChanged();
  }

  function rename(event: Event) {
    event.preventDefault();
    const checked = checkTitle(title);
    if (!checked.ok) {
      fail(t('recordings.title.invalid', { max: MAX_TITLE }));
      return;
    }
    if (checked.title === recording.title) return;
    void act(() => invoke('recordings_rename', { id: recording.id, title: checked.title }), t('recordings.renamed'));
  }

  // The request says for itself what stopped it (no ffmpeg yet, a refusal).
  async function transcribe() {
    setOutcome(null);
    if (!(await requestTranscription(recording.id))) return;
    setOutcome({ kind: 'success', text: t('recordings.transcribe.queued') });
    await onChanged();
  }

  async function remove() {
    setConfirmDelete(false);
    if (await run(() => invoke('recordings_delete', { id: recording.id }))) onDeleted();
  }

  return (
    <article class="card recording-detail" aria-label={recording.title}>
      <h2>{recording.title}</h2>
      <p class="hint">
        {formatDateTime(recording.startedAt)} · {formatDuration(recording.durationMs ?? 0)}
        {recording.sizeBytes ? ` · ${formatBytes(recording.sizeBytes)}` : ''}
      </p>
      {recording.status === 'failed' && recording.error && (
        // the row keeps the native side's text; the user reads it in their language
        <p class="banner banner-error">{errorMessage(new NativeError('io', recording.error))}</p>
      )}
      {playable ? (
        <>
          <Player
            src={mediaUrl(recording.mixedPath as string)}
            lengthMs={recording.durationMs}
            label={t('recordings.player')}
            onError={() => {
              setUnplayable(recording.mixedPath);
              void onChanged();
            }}
          />
          {unplayable === recording.mixedPath && <p class="hint">{t('recordings.fileGone')}</p>}
          <p class="hint">
            {t(isUploadCopy(recording.mixedPath as string) ? 'recordings.kept.compact' : 'recordings.kept.wav')}
            {recording.mode === 'import' && ` ${t('recordings.kept.source')}`}
          </p>
        </>
      ) : (
        <p class="hint">{t('recordings.notPlayable')}</p>
      )}
      <form class="rename" onSubmit={rename}>
        <label class="field">
          <span>{t('recordings.titleLabel')}</span>
          <input value={title} onInput={(e) => setTitle(e.currentTarget.value)} />
        </label>
        <button type="submit" class="button button-secondary">
          {t('recordings.rename')}
        </button>
      </form>
      {(folders.length > 0 || recording.folderId !== null) && (
        <label class="field">
          <span>{t('recordings.folder')}</span>
          <select
            value={recording.folderId ?? ''}
            onChange={(e) => {
              const folderId = e.currentTarget.value || null;
              void act(() => invoke('recordings_set_folder', { id: recording.id, folderId }), t('recordings.filed'));
            }}
          >
            <option value="">{t('recordings.noFolder')}</option>
            {!folderKnown && <option value={recording.folderId as string}>{t('recordings.unknownFolder')}</option>}
            {folders.map((f) => (
              <option key={f.id} value={f.id}>
                {f.title}
              </option>
            ))}
          </select>
        </label>
      )}
      <OutcomeBanner outcome={outcome} />
      <div class="actions">
        {recording.status === 'ready' && serviceConfigured() && signinConfigured() && (
          <Button kind="primary" onClick={() => void transcribe()}>
            {t('recordings.transcribe')}
          </Button>
        )}
        <Button onClick={() => void act(() => invoke('recordings_reveal', { id: recording.id }))}>
          {t('recordings.reveal')}
        </Button>
        <Button kind="danger" onClick={() => setConfirmDelete(true)}>
          {t('recordings.delete')}
        </Button>
      </div>
      {confirmDelete && (
        <Confirm
          title={t('recordings.delete.confirmTitle')}
          body={t('recordings.delete.confirmBody', { title: recording.title })}
          confirm={t('recordings.delete')}
          onConfirm={() => void remove()}
          onCancel={() => setConfirmDelete(false)}
        />
      )}
    </article>
  );
}
