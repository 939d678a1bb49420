// The programs meeting detection watches: the built-in ones can be switched off, and
// the user's own added and removed. The stored changes are read whole first, since the
// list shows only names and the native side replaces the stored record as a whole.
import { useEffect, useState } from 'preact/hooks';
import { t } from '../../i18n';
import { listRunningPrograms, readMeetingApps, saveMeetingApps } from '../../flows/meetingDetection';
import type { MeetingAppInfo, MeetingOverrides as Overrides, RunningProgram } from '../../native/types';
import { Button } from '../../ui/Button';
import { OutcomeBanner, useOutcome } from '../Outcome';
import { meetingAppName } from '../../i18n/appNames';

const customId = (process: string) => `custom.${process.toLowerCase()}`;

export function MeetingApps() {
  const [apps, setApps] = useState<MeetingAppInfo[] | null>(null);
  const [overrides, setOverrides] = useState<Overrides | null>(null);
  const [running, setRunning] = useState<RunningProgram[] | null>(null);
  const [name, setName] = useState('');
  const [process, setProcess] = useState('');
  const { outcome, run, fail } = useOutcome();

  async function load() {
    const read = await readMeetingApps();
    setApps(read.apps);
    setOverrides(read.overrides);
  }

  useEffect(() => {
    void run(load);
  }, []);

  async function save(next: Overrides): Promise<boolean> {
    return run(async () => {
      await saveMeetingApps(next);
      await load();
    });
  }

  function toggle(app: MeetingAppInfo, enabled: boolean) {
    if (!overrides) return;
    const disabled = overrides.disabled.filter((id) => id !== app.id);
    void save({ ...overrides, disabled: enabled ? disabled : [...disabled, app.id] });
  }

  async function add(wantedName: string, wantedProcess: string) {
    if (!overrides || !apps) return;
    const title = wantedName.trim();
    const program = wantedProcess.trim();
    if (title === '' || program === '') return fail(t('settings.meetings.apps.needBoth'));
    const id = customId(program);
    if (
      apps.some((a) => a.id === id) ||
      overrides.custom.some((c) => c.process.toLowerCase() === program.toLowerCase())
    )
      return fail(t('settings.meetings.apps.exists', { process: program }));
    if (await save({ ...overrides, custom: [...overrides.custom, { id, name: title, process: program }] })) {
      setName('');
      setProcess('');
    }
  }

  function remove(app: MeetingAppInfo) {
    if (!overrides) return;
    void save({ ...overrides, custom: overrides.custom.filter((c) => c.id !== app.id) });
  }

  return (
    <div class="meeting-apps">
      <h3>{t('settings.meetings.apps.title')}</h3>
      <p class="hint">{t('settings.meetings.apps.hint')}</p>
      {apps && (
        <ul class="app-list" aria-label={t('settings.meetings.apps.title')}>
          {apps.map((app) => (
            <li key={app.id}>
              {app.builtin ? (
                <label class="check">
                  <input type="checkbox" checked={app.enabled} onChange={(e) => toggle(app, e.currentTarget.checked)} />
                  {meetingAppName(app.id, app.name)}
                  {app.kind === 'browser' && <span class="tag">{t('settings.meetings.apps.browser')}</span>}
                </label>
              ) : (
                <>
                  <span class="check">
                    {app.name}
                    <span class="tag">{t('settings.meetings.apps.custom')}</span>
                  </span>
                  <Button
                    kind="quiet"
                    onClick={() => remove(app)}
                    aria-label={t('settings.meetings.apps.removeNamed', { name: app.name })}
                  >
                    {t('settings.meetings.apps.remove')}
                  </Button>
                </>
              )}
            </li>
          ))}
        </ul>
      )}
      <form
        class="inline-form"
        onSubmit={(e) => {
          e.preventDefault();
          void add(name, process);
        }}
      >
        <label class="field">
          <span>{t('settings.meetings.apps.name')}</span>
          <input value={name} maxLength={100} onInput={(e) => setName(e.currentTarget.value)} />
        </label>
        <label class="field">
          <span>{t('settings.meetings.apps.process')}</span>
          <input
            class="mono"
            value={process}
            maxLength={255}
            spellcheck={false}
            onInput={(e) => setProcess(e.currentTarget.value)}
          />
        </label>
        <button type="submit" class="button button-secondary" disabled={!overrides}>
          {t('settings.meetings.apps.add')}
        </button>
      </form>
      <OutcomeBanner outcome={outcome} />
      <div class="actions start">
        <Button onClick={() => void run(async () => setRunning(await listRunningPrograms()))}>
          {running ? t('settings.meetings.apps.refreshRunning') : t('settings.meetings.apps.showRunning')}
        </Button>
      </div>
      {running && running.length === 0 && <p class="hint">{t('settings.meetings.apps.noneRunning')}</p>}
      {running && running.length > 0 && (
        <ul class="app-list running-list" aria-label={t('settings.meetings.apps.running')}>
          {running.map((program) => (
            <li key={program.name}>
              <span class="check">
                <span class="mono">{program.name}</span>
                {program.usingMic && <span class="tag tag-live">{t('settings.meetings.apps.usingMic')}</span>}
              </span>
              <Button
                kind="quiet"
                onClick={() => void add(program.name, program.name)}
                aria-label={t('settings.meetings.apps.addNamed', { name: program.name })}
              >
                {t('settings.meetings.apps.add')}
              </Button>
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}
