// Audio of notes kept on this computer: how much, the limit, and emptying it.
import { useEffect, useState } from 'preact/hooks';
import { t } from '../../i18n';
import { audioCacheStatus, clearAudioCache, setAudioCacheLimit } from '../../flows/audioCache';
import type { AudioCacheStatus } from '../../native/types';
import { errorMessage } from '../../state/notices';
import { AskFirst } from '../Confirm';
import { OutcomeBanner, useOutcome } from '../Outcome';
import { codeOf } from '../errors';
import { formatBytes } from '../../i18n/intl';
import { bytesToMib, MIN_LIMIT_MIB, parseLimitMib } from './cacheLimit';
import { Section } from './Section';
import { ProgressBar } from '../../ui/ProgressBar';

export function AudioCacheSection() {
  const [status, setStatus] = useState<AudioCacheStatus | null>(null);
  const [signedOut, setSignedOut] = useState(false);
  const [limit, setLimit] = useState('');
  const {
    outcome,
    run: attempt,
    fail,
  } = useOutcome((e) =>
    codeOf(e) === 'audio_cache.limit_too_small'
      ? t('settings.cache.tooSmall', { min: MIN_LIMIT_MIB })
      : errorMessage(e),
  );

  async function refresh() {
    try {
      const next = await audioCacheStatus();
      setStatus(next);
      setLimit(String(bytesToMib(next.limitBytes)));
    } catch (e) {
      if (codeOf(e) === 'offline.no_user') setSignedOut(true);
      else fail(errorMessage(e));
    }
  }

  useEffect(() => void refresh(), []);

  async function run(work: () => Promise<unknown>, done: string) {
    await attempt(work, done);
    await refresh();
  }

  function saveLimit(event: Event) {
    event.preventDefault();
    const checked = parseLimitMib(limit);
    if (!checked.ok) {
      fail(t('settings.cache.tooSmall', { min: MIN_LIMIT_MIB }));
      return;
    }
    void run(() => setAudioCacheLimit(checked.bytes), t('settings.cache.limitSaved'));
  }

  return (
    <Section id="cache" title={t('settings.cache.title')}>
      {signedOut ? (
        <p class="hint">{t('settings.cache.signedOut')}</p>
      ) : (
        <>
          {status && <CacheUse status={status} />}
          <form class="inline-form" onSubmit={saveLimit}>
            <label class="field">
              <span>{t('settings.cache.limit')}</span>
              <input inputMode="numeric" value={limit} onInput={(e) => setLimit(e.currentTarget.value)} />
            </label>
            <button type="submit" class="button button-secondary">
              {t('settings.cache.saveLimit')}
            </button>
            <AskFirst
              label={t('settings.cache.clear')}
              kind="danger"
              disabled={!status || status.totalBytes === 0}
              title={t('settings.cache.clearTitle')}
              body={t('settings.cache.clearBody')}
              confirm={t('settings.cache.clear')}
              onConfirm={() => void run(clearAudioCache, t('settings.cache.cleared'))}
            />
          </form>
        </>
      )}
      <OutcomeBanner outcome={outcome} />
    </Section>
  );
}

function CacheUse({ status }: { status: AudioCacheStatus }) {
  return (
    <>
      <p class="settings-value">
        {t('settings.cache.used', { used: formatBytes(status.totalBytes), limit: formatBytes(status.limitBytes) })}
      </p>
      <ProgressBar label={t('settings.cache.title')} ratio={status.totalBytes / Math.max(1, status.limitBytes)} />
    </>
  );
}
