// ffmpeg converts recordings for upload: where it is, installing it with progress and
// cancel, a path of the user's own, and removing the managed copy.
import { useEffect, useState } from 'preact/hooks';
import { t } from '../../i18n';
import {
  cancelMediaWork,
  ffmpegStatus,
  installFfmpeg,
  onMediaProgress,
  removeFfmpeg,
  setFfmpegPath,
} from '../../flows/media';
import type { FfmpegStatus, MediaProgress } from '../../native/types';
import { errorMessage } from '../../state/notices';
import { Button } from '../../ui/Button';
import { Confirm } from '../Confirm';
import { OutcomeBanner, useOutcome } from '../Outcome';
import { formatBytes } from '../../i18n/intl';
import { Section } from './Section';
import { ProgressBar } from '../../ui/ProgressBar';

const INSTALL_TASK = 'ffmpeg-install';

export function FfmpegSection() {
  const [status, setStatus] = useState<FfmpegStatus | null>(null);
  const [progress, setProgress] = useState<MediaProgress | null>(null);
  const [installing, setInstalling] = useState(false);
  const [path, setPath] = useState('');
  const { outcome, run: attempt, fail } = useOutcome();
  const [confirmRemove, setConfirmRemove] = useState(false);

  async function refresh() {
    try {
      const next = await ffmpegStatus();
      setStatus(next);
      setInstalling(next.installing);
    } catch (e) {
      fail(errorMessage(e));
    }
  }

  useEffect(() => {
    void refresh();
    return onMediaProgress((p) => p.taskId === INSTALL_TASK && setProgress(p));
  }, []);

  async function run(work: () => Promise<unknown>, done: string) {
    await attempt(work, done);
    await refresh();
  }

  async function install() {
    setInstalling(true);
    setProgress(null);
    await run(installFfmpeg, t('settings.ffmpeg.installed'));
    setInstalling(false);
    setProgress(null);
  }

  function usePath(event: Event) {
    event.preventDefault();
    const chosen = path.trim();
    void run(() => setFfmpegPath(chosen === '' ? null : chosen), t('settings.ffmpeg.pathSaved'));
  }

  const location = status?.location ?? null;
  return (
    <Section id="ffmpeg" title={t('settings.ffmpeg.title')}>
      <p class="hint">{t('settings.ffmpeg.why')}</p>
      {status &&
        (location ? (
          <p class="settings-value">
            {t('settings.ffmpeg.found', {
              version: location.version,
              source: t(`settings.ffmpeg.source.${location.source as 'managed' | 'settings' | 'system'}`),
            })}
            <span class="detail mono"> {location.path}</span>
          </p>
        ) : (
          <p class="settings-value">{t('settings.ffmpeg.missing')}</p>
        ))}
      {installing ? (
        <div class="install-progress" role="status">
          <span>
            {progress?.phase === 'verify' ? t('settings.ffmpeg.verifying') : t('settings.ffmpeg.downloading')}
          </span>
          <ProgressBar label={t('settings.ffmpeg.downloading')} ratio={progress?.ratio ?? null} />
          <Button kind="quiet" onClick={() => void cancelMediaWork()}>
            {t('common.cancel')}
          </Button>
        </div>
      ) : (
        <div class="actions start">
          {status?.canInstall && location?.source !== 'managed' && (
            <Button kind="primary" onClick={() => void install()}>
              {status.installSize
                ? t('settings.ffmpeg.installSized', { size: formatBytes(status.installSize) })
                : t('settings.ffmpeg.install')}
            </Button>
          )}
          {location?.source === 'managed' && (
            <Button kind="danger" onClick={() => setConfirmRemove(true)}>
              {t('settings.ffmpeg.remove')}
            </Button>
          )}
        </div>
      )}
      <form class="inline-form" onSubmit={usePath}>
        <label class="field">
          <span>{t('settings.ffmpeg.ownPath')}</span>
          <input
            value={path}
            placeholder={status?.settingsPath ?? '/usr/bin/ffmpeg'}
            onInput={(e) => setPath(e.currentTarget.value)}
          />
        </label>
        <button type="submit" class="button button-secondary" disabled={path.trim() === '' && !status?.settingsPath}>
          {path.trim() === '' ? t('settings.ffmpeg.clearPath') : t('settings.ffmpeg.usePath')}
        </button>
      </form>
      <OutcomeBanner outcome={outcome} />
      {confirmRemove && (
        <Confirm
          title={t('settings.ffmpeg.removeTitle')}
          body={t('settings.ffmpeg.removeBody')}
          confirm={t('settings.ffmpeg.remove')}
          onConfirm={() => {
            setConfirmRemove(false);
            void run(removeFfmpeg, t('settings.ffmpeg.removed'));
          }}
          onCancel={() => setConfirmRemove(false)}
        />
      )}
    </Section>
  );
}
