// A note's audio: played from this computer's copy, fetched first when there is none.
// The fetch answers only when the file is in place, so its progress is "under way".
import { useEffect, useState } from 'preact/hooks';
import { t } from '../../i18n';
import { localAudio } from '../../flows/audioCache';
import { ServiceError } from '../../service/http';
import { errorMessage } from '../../state/notices';
import { Button } from '../../ui/Button';
import { codeOf } from '../errors';
import { mediaUrl } from '../../native/asset';
import { ProgressBar } from '../../ui/ProgressBar';

type Audio =
  | { state: 'looking' }
  | { state: 'fetching' }
  | { state: 'none' }
  | { state: 'failed'; message: string }
  | { state: 'ready'; path: string };

function fetchFailure(error: unknown): Audio {
  if (error instanceof ServiceError && error.kind === 'not_configured') return { state: 'none' };
  if (codeOf(error) === 'audio_cache.download_failed')
    return { state: 'failed', message: t('notes.audio.downloadFailed') };
  return { state: 'failed', message: t('notes.audio.failed', { reason: errorMessage(error) }) };
}

async function fetchAudio(id: string, show: (audio: Audio) => void): Promise<void> {
  try {
    const path = await localAudio(id, () => show({ state: 'fetching' }));
    show(path ? { state: 'ready', path } : { state: 'failed', message: t('notes.audio.notKept') });
  } catch (e) {
    show(fetchFailure(e));
  }
}

export function NoteAudio({ id }: { id: string }) {
  const [audio, setAudio] = useState<Audio>({ state: 'looking' });
  const [attempt, setAttempt] = useState(0);
  useEffect(() => {
    let current = true;
    setAudio({ state: 'looking' });
    void fetchAudio(id, (next) => current && setAudio(next));
    return () => {
      current = false;
    };
  }, [id, attempt]);

  switch (audio.state) {
    case 'looking':
      return null;
    case 'ready':
      return (
        <audio class="player" controls preload="metadata" src={mediaUrl(audio.path)} aria-label={t('notes.audio')} />
      );
    case 'none':
      return <p class="hint">{t('notes.noAudio')}</p>;
    case 'fetching':
      return (
        <div class="audio-fetch" role="status">
          <span>{t('notes.audio.fetching')}</span>
          <ProgressBar label={t('notes.audio.fetching')} ratio={null} />
        </div>
      );
    case 'failed':
      return (
        <div class="banner banner-error" role="alert">
          <span>{audio.message}</span>
          <Button onClick={() => setAttempt((n) => n + 1)}>{t('common.retry')}</Button>
        </div>
      );
  }
}
