// Meeting detection: whether it watches, what it does with a meeting it finds, the mode
// of a recording it starts, stopping that recording when the meeting ends, and which
// programs it watches.
import { useEffect, useState } from 'preact/hooks';
import { t } from '../../i18n';
import { readMeetingConfig, saveMeetingConfig } from '../../flows/meetingDetection';
import type { MeetingConfig } from '../../native/types';
import { OutcomeBanner, useOutcome } from '../Outcome';
import { MeetingApps } from './MeetingApps';
import { Section } from './Section';

const MODES: MeetingConfig['mode'][] = ['mic', 'system', 'both'];

export function MeetingSection() {
  const [config, setConfig] = useState<MeetingConfig | null>(null);
  const { outcome, run } = useOutcome();

  useEffect(() => {
    void run(async () => setConfig(await readMeetingConfig()));
  }, []);

  async function change(patch: Partial<MeetingConfig>) {
    if (!config) return;
    const next = { ...config, ...patch };
    // Shown only once the native side has kept it.
    if (await run(() => saveMeetingConfig(next))) setConfig(next);
  }

  return (
    <Section id="meetings" title={t('settings.meetings.title')}>
      {config && (
        <>
          <label class="check">
            <input
              type="checkbox"
              checked={config.enabled}
              onChange={(e) => void change({ enabled: e.currentTarget.checked })}
            />
            {t('settings.meetings.enabled')}
          </label>
          <fieldset class="plain" disabled={!config.enabled}>
            <label class="field">
              <span>{t('settings.meetings.action')}</span>
              <select
                value={config.action}
                onChange={(e) => void change({ action: e.currentTarget.value as MeetingConfig['action'] })}
              >
                <option value="notify">{t('settings.meetings.notify')}</option>
                <option value="auto_start">{t('settings.meetings.autoStart')}</option>
              </select>
            </label>
            {config.action === 'auto_start' && <AutoStartOptions config={config} change={change} />}
          </fieldset>
        </>
      )}
      <OutcomeBanner outcome={outcome} />
      <MeetingApps />
    </Section>
  );
}

// How a recording that detection starts records, and whether the meeting's end stops it.
function AutoStartOptions(props: { config: MeetingConfig; change(patch: Partial<MeetingConfig>): Promise<void> }) {
  const { config, change } = props;
  return (
    <>
      <label class="field">
        <span>{t('settings.meetings.mode')}</span>
        <select
          value={config.mode}
          onChange={(e) => void change({ mode: e.currentTarget.value as MeetingConfig['mode'] })}
        >
          {MODES.map((mode) => (
            <option key={mode} value={mode}>
              {t(`record.mode.${mode}`)}
            </option>
          ))}
        </select>
      </label>
      <label class="check">
        <input
          type="checkbox"
          checked={config.autoStop}
          onChange={(e) => void change({ autoStop: e.currentTarget.checked })}
        />
        {t('settings.meetings.autoStop')}
      </label>
    </>
  );
}
