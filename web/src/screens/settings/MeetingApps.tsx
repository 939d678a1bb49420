// The programs meeting detection watches: the built-in ones can be switched off, and
// the user's own added and removed. The stored changes are read whole first, since the
// list shows only names and the native side replaces the stored record as a whole.
import { useEffect, useState } from 'preact/hooks';
import { t } from '../../i18n';
import { readMeetingApps, saveMeetingApps } from '../../flows/meetingDetection';
import type { MeetingAppInfo, MeetingOverrides as Overrides } from '../../native/types';
import { OutcomeBanner, useOutcome } from '../Outcome';
import { AddAppForm, AppList, RunningPrograms } from './MeetingAppParts';

const customId = (process: string) => `custom.${process.toLowerCase()}`;

export function MeetingApps() {
  const [apps, setApps] = useState<MeetingAppInfo[] | null>(null);
  const [overrides, setOverrides] = useState<Overrides | null>(null);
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
      {apps && <AppList apps={apps} toggle={toggle} remove={remove} />}
      <AddAppForm
        name={name}
        process={process}
        setName={setName}
        setProcess={setProcess}
        disabled={!overrides}
        onAdd={() => void add(name, process)}
      />
      <OutcomeBanner outcome={outcome} />
      <RunningPrograms run={run} add={(program) => void add(program, program)} />
    </div>
  );
}
