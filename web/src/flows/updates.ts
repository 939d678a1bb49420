// Updates: checked at start and every six hours when the build has an update channel;
// installing and restarting only on the user's word.
import { invoke, listen } from '../native/bridge';
import type { UpdateInfo, UpdaterProgress } from '../native/types';
import { t } from '../i18n';
import { showError, showNotice } from '../state/notices';
import { log } from './log';

export const CHECK_INTERVAL_MS = 21_600_000;

function offerInstall(update: UpdateInfo): void {
  showNotice({
    id: 'update',
    tone: 'info',
    text: t('notice.updateAvailable', { version: update.version }),
    action: { label: t('notice.install'), run: install },
  });
}

async function install(): Promise<void> {
  try {
    await invoke('updater_install', {});
  } catch (error) {
    showError(error, 'update');
  }
}

async function check(): Promise<void> {
  try {
    const update = await invoke('updater_check', {});
    if (update) offerInstall(update);
  } catch (error) {
    log('warn', `update check failed: ${(error as Error).message}`);
  }
}

export async function startUpdates(): Promise<() => void> {
  const stops = [
    listen<UpdaterProgress>('updater://progress', ({ done, total }) => {
      if (!total) return;
      showNotice({
        id: 'update',
        tone: 'info',
        text: t('notice.installing', { percent: Math.floor((done / total) * 100) }),
      });
    }),
    listen<{ version?: string } | null>('updater://ready', (ready) => {
      showNotice({
        id: 'update',
        tone: 'info',
        text: ready?.version ? t('notice.updateReady', { version: ready.version }) : t('notice.updateReadyUnknown'),
        action: {
          label: t('notice.restart'),
          run: () =>
            invoke('app_restart', {}).then(
              () => {},
              (e: unknown) => showError(e, 'update'),
            ),
        },
      });
    }),
  ];
  let timer: ReturnType<typeof setInterval> | undefined;
  try {
    if ((await invoke('updater_status', {})).configured) {
      void check();
      timer = setInterval(() => void check(), CHECK_INTERVAL_MS);
    }
  } catch (error) {
    log('warn', `updater_status failed: ${(error as Error).message}`);
  }
  return () => {
    clearInterval(timer);
    stops.forEach((stop) => stop());
  };
}
