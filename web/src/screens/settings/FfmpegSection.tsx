// ffmpeg converts recordings for upload: where it is, installing it with progress and
// cancel, a path of the user's own, and removing the managed copy.
import { useEffect, useState } from 'preact/hooks';
import { t } from '../../i18n';
import { ffmpegStatus, installFfmpeg, onMediaProgress, removeFfmpeg, setFfmpegPath } from '../../flows/media';
import type { FfmpegStatus, MediaProgress } from '../../native/types';
import { errorMessage } from '../../state/notices';
import { Confirm } from '../Confirm';
import { OutcomeBanner, useOutcome } from '../Outcome';
import { Section } from './Section';
import { FfmpegFound, InstallControls, PathForm } from './FfmpegParts';

const INSTALL_TASK = 'ffmpeg-install';

export function FfmpegSection() {
  const [status, setStatus] = useState<FfmpegStatus | null>(null);
  const [progress, setProgress] = useState<MediaProgress | null>(null);
  const [installing, setInstalling] = useState(false);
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

  return (
    <Section id="ffmpeg" title={t('settings.ffmpeg.title')}>
      <p class="hint">{t('settings.ffmpeg.why')}</p>
      <FfmpegFound status={status} />
      <InstallControls
        status={status}
        installing={installing}
        progress={progress}
        onInstall={() => void install()}
        onRemove={() => setConfirmRemove(true)}
      />
      <PathForm
        storedPath={status?.settingsPath ?? null}
        onUse={(chosen) => void run(() => setFfmpegPath(chosen), t('settings.ffmpeg.pathSaved'))}
      />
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
