// The application as a whole: its language, starting at login, and its version.
import { useEffect, useState } from 'preact/hooks';
import { chooseLanguage, LANGUAGE_NAMES, readChoice, storedChoice, type LanguageChoice } from '../../flows/language';
import { LOCALES, t } from '../../i18n';
import { appVersion, setStartAtLogin, startsAtLogin } from '../../flows/desktop';
import { OutcomeBanner, useOutcome } from '../Outcome';
import { Section } from './Section';

const SYSTEM = 'system';

export function AppSection() {
  const [language, setLanguage] = useState<LanguageChoice | undefined>(undefined);
  const [atLogin, setAtLogin] = useState<boolean | null>(null);
  const [version, setVersion] = useState<string | null>(null);
  const { outcome, run, fail } = useOutcome();

  useEffect(() => {
    void storedChoice().then(setLanguage);
    void startsAtLogin().then(setAtLogin);
    void appVersion().then(setVersion, () => setVersion(null));
  }, []);

  async function changeLanguage(value: string) {
    const choice = readChoice(value);
    if (await chooseLanguage(choice, navigator.languages)) setLanguage(choice);
    else fail(t('settings.general.notSaved'));
  }

  async function changeAtLogin(enabled: boolean) {
    // Shown as the desktop has it afterwards, whatever the answer was.
    await run(() => setStartAtLogin(enabled));
    setAtLogin(await startsAtLogin());
  }

  return (
    <Section id="app" title={t('settings.app.title')}>
      <label class="field">
        <span>{t('settings.app.language')}</span>
        <select
          value={language ?? SYSTEM}
          disabled={language === undefined}
          onChange={(e) => void changeLanguage(e.currentTarget.value)}
        >
          <option value={SYSTEM}>{t('settings.app.languageSystem')}</option>
          {LOCALES.map((code) => (
            <option key={code} value={code} lang={code}>
              {LANGUAGE_NAMES[code]}
            </option>
          ))}
        </select>
      </label>
      <label class="check">
        <input
          type="checkbox"
          checked={atLogin ?? false}
          disabled={atLogin === null}
          onChange={(e) => void changeAtLogin(e.currentTarget.checked)}
        />
        {t('settings.app.startAtLogin')}
      </label>
      <OutcomeBanner outcome={outcome} />
      {version && <p class="hint">{t('settings.app.version', { version })}</p>}
    </Section>
  );
}
