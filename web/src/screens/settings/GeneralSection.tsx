// How the window behaves: closing to the tray (where this desktop shows one) and when
// the recording widget shows.
import { useEffect, useState } from 'preact/hooks';
import { KEYS, readSetting, writeSetting } from '../../flows/settings';
import { t } from '../../i18n';
import { followTray, openLogFolder } from '../../flows/desktop';
import { setWidgetPolicy } from '../../flows/windows';
import type { WidgetPolicy } from '../../native/types';
import { errorMessage } from '../../state/notices';
import { Button } from '../../ui/Button';
import { Section } from './Section';

const POLICIES: WidgetPolicy[] = ['auto', 'always', 'never'];
export const TRAY_ASK_AGAIN_MS = 3000;

export function GeneralSection() {
  const [closeToTray, setCloseToTray] = useState<boolean | null>(null);
  const [tray, setTray] = useState<boolean | null>(null);
  const [policy, setPolicy] = useState<WidgetPolicy>('auto');
  const [error, setError] = useState<string | null>(null);

  useEffect(() => {
    void (async () => {
      // The shell closes to the tray unless told otherwise.
      setCloseToTray((await readSetting<boolean>(KEYS.closeToTray)) ?? true);
      const stored = await readSetting<WidgetPolicy>(KEYS.widgetPolicy);
      if (stored && POLICIES.includes(stored)) setPolicy(stored);
    })();
    return followTray(setTray, TRAY_ASK_AGAIN_MS);
  }, []);

  async function changeCloseToTray(value: boolean) {
    setError(null);
    if (await writeSetting(KEYS.closeToTray, value)) setCloseToTray(value);
    else setError(t('settings.general.notSaved'));
  }

  async function changePolicy(value: WidgetPolicy) {
    setError(null);
    try {
      await setWidgetPolicy(value);
      setPolicy(value);
    } catch (e) {
      setError(errorMessage(e));
    }
  }

  return (
    <Section id="general" title={t('settings.general.title')}>
      {tray && (
        <label class="check">
          <input
            type="checkbox"
            checked={closeToTray ?? true}
            disabled={closeToTray === null}
            onChange={(e) => void changeCloseToTray(e.currentTarget.checked)}
          />
          {t('settings.general.closeToTray')}
        </label>
      )}
      {tray === false && <p class="hint">{t('settings.general.noTray')}</p>}
      <label class="field">
        <span>{t('settings.general.widget')}</span>
        <select value={policy} onChange={(e) => void changePolicy(e.currentTarget.value as WidgetPolicy)}>
          {POLICIES.map((p) => (
            <option key={p} value={p}>
              {t(`settings.general.widget.${p}`)}
            </option>
          ))}
        </select>
      </label>
      {error && (
        <p class="banner banner-error" role="alert">
          {error}
        </p>
      )}
      <div class="actions start">
        <Button onClick={() => void openLogFolder().catch((e: unknown) => setError(errorMessage(e)))}>
          {t('settings.general.openLogs')}
        </Button>
      </div>
    </Section>
  );
}
