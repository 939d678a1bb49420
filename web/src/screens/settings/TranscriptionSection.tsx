// When recordings go to the service for transcription: right after each one is saved, or
// only when asked for on the recording.
import { useEffect, useState } from 'preact/hooks';
import { KEYS, readSetting, writeSetting } from '../../flows/settings';
import type { TranscriptionMode } from '../../flows/transcription';
import { t } from '../../i18n';
import { Section } from './Section';

const MODES: TranscriptionMode[] = ['manual', 'auto'];

export function TranscriptionSection() {
  const [mode, setMode] = useState<TranscriptionMode | null>(null);
  const [failed, setFailed] = useState(false);

  useEffect(() => {
    void readSetting<TranscriptionMode>(KEYS.transcriptionMode).then((stored) =>
      setMode(stored === 'auto' ? 'auto' : 'manual'),
    );
  }, []);

  async function choose(value: TranscriptionMode) {
    const saved = await writeSetting(KEYS.transcriptionMode, value);
    setFailed(!saved);
    if (saved) setMode(value);
  }

  return (
    <Section id="transcription" title={t('settings.transcription.title')}>
      <fieldset class="plain" disabled={mode === null}>
        <legend class="visually-hidden">{t('settings.transcription.title')}</legend>
        {MODES.map((value) => (
          <label key={value} class="check">
            <input
              type="radio"
              name="transcription-mode"
              checked={mode === value}
              onChange={() => void choose(value)}
            />
            {t(`settings.transcription.${value}`)}
          </label>
        ))}
      </fieldset>
      {failed && (
        <p class="banner banner-error" role="alert">
          {t('settings.general.notSaved')}
        </p>
      )}
    </Section>
  );
}
