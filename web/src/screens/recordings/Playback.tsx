// A saved recording's player and what is kept of it, or why it cannot be played.
import { useState } from 'preact/hooks';
import { t } from '../../i18n';
import { mediaUrl } from '../../native/asset';
import type { Recording } from '../../native/types';
import { Player } from '../../ui/Player';

// After the transcode only the upload copy stays, which makes the size shrink.
const isUploadCopy = (path: string) => path.split('/').pop() === 'upload.mp3';

export function Playback({ recording, onUnplayable }: { recording: Recording; onUnplayable(): void }) {
  // The file that would not play; the row read again may name the one that replaced it.
  const [unplayable, setUnplayable] = useState<string | null>(null);
  if (recording.status !== 'ready' || recording.mixedPath === null) {
    return <p class="hint">{t('recordings.notPlayable')}</p>;
  }
  const path = recording.mixedPath;
  return (
    <>
      <Player
        src={mediaUrl(path)}
        lengthMs={recording.durationMs}
        label={t('recordings.player')}
        onError={() => {
          setUnplayable(path);
          onUnplayable();
        }}
      />
      {unplayable === path && <p class="hint">{t('recordings.fileGone')}</p>}
      <p class="hint">
        {t(isUploadCopy(path) ? 'recordings.kept.compact' : 'recordings.kept.wav')}
        {recording.mode === 'import' && ` ${t('recordings.kept.source')}`}
      </p>
    </>
  );
}
