// The parts of the ffmpeg section: where it was found, installing or removing the managed
// copy, and a path of the user's own.
import { useState } from 'preact/hooks';
import { cancelMediaWork } from '../../flows/media';
import { t } from '../../i18n';
import { formatBytes } from '../../i18n/intl';
import type { FfmpegStatus, MediaProgress } from '../../native/types';
import { Button } from '../../ui/Button';
import { ProgressBar } from '../../ui/ProgressBar';

export function FfmpegFound({ status }: { status: FfmpegStatus | null }) {
  if (!status) return null;
  const location = status.location;
  if (!location) return <p class="settings-value">{t('settings.ffmpeg.missing')}</p>;
  return (
    <p class="settings-value">
      {t('settings.ffmpeg.found', {
        version: location.version,
        source: t(`settings.ffmpeg.source.${location.source as 'managed' | 'settings' | 'system'}`),
      })}
      <span class="detail mono"> {location.path}</span>
    </p>
  );
}

interface ControlsProps {
  status: FfmpegStatus | null;
  installing: boolean;
  progress: MediaProgress | null;
  onInstall(): void;
  onRemove(): void;
}

export function InstallControls({ status, installing, progress, onInstall, onRemove }: ControlsProps) {
  const source = status?.location?.source;
  if (installing) {
    return (
      <div class="install-progress" role="status">
        <span>{progress?.phase === 'verify' ? t('settings.ffmpeg.verifying') : t('settings.ffmpeg.downloading')}</span>
        <ProgressBar label={t('settings.ffmpeg.downloading')} ratio={progress?.ratio ?? null} />
        <Button kind="quiet" onClick={() => void cancelMediaWork()}>
          {t('common.cancel')}
        </Button>
      </div>
    );
  }
  return (
    <div class="actions start">
      {status?.canInstall && source !== 'managed' && (
        <Button kind="primary" onClick={onInstall}>
          {status.installSize
            ? t('settings.ffmpeg.installSized', { size: formatBytes(status.installSize) })
            : t('settings.ffmpeg.install')}
        </Button>
      )}
      {source === 'managed' && (
        <Button kind="danger" onClick={onRemove}>
          {t('settings.ffmpeg.remove')}
        </Button>
      )}
    </div>
  );
}

// An empty path takes the stored one away.
export function PathForm({ storedPath, onUse }: { storedPath: string | null; onUse(path: string | null): void }) {
  const [path, setPath] = useState('');
  return (
    <form
      class="inline-form"
      onSubmit={(event) => {
        event.preventDefault();
        const chosen = path.trim();
        onUse(chosen === '' ? null : chosen);
      }}
    >
      <label class="field">
        <span>{t('settings.ffmpeg.ownPath')}</span>
        <input
          value={path}
          placeholder={storedPath ?? '/usr/bin/ffmpeg'}
          onInput={(e) => setPath(e.currentTarget.value)}
        />
      </label>
      <button type="submit" class="button button-secondary" disabled={path.trim() === '' && !storedPath}>
        {path.trim() === '' ? t('settings.ffmpeg.clearPath') : t('settings.ffmpeg.usePath')}
      </button>
    </form>
  );
}
