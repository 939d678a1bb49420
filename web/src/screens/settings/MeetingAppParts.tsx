// The parts of the watched programs' list: the programs, the form that adds one, and
// the programs running now, to add one of them by its name.
import { useState } from 'preact/hooks';
import { listRunningPrograms } from '../../flows/meetingDetection';
import { t } from '../../i18n';
import { meetingAppName } from '../../i18n/appNames';
import type { MeetingAppInfo, RunningProgram } from '../../native/types';
import { Button } from '../../ui/Button';

interface ListProps {
  apps: MeetingAppInfo[];
  toggle(app: MeetingAppInfo, enabled: boolean): void;
  remove(app: MeetingAppInfo): void;
}

export function AppList({ apps, toggle, remove }: ListProps) {
  return (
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
  );
}

interface FormProps {
  name: string;
  process: string;
  setName(name: string): void;
  setProcess(process: string): void;
  disabled: boolean;
  onAdd(): void;
}

export function AddAppForm({ name, process, setName, setProcess, disabled, onAdd }: FormProps) {
  return (
    <form
      class="inline-form"
      onSubmit={(e) => {
        e.preventDefault();
        onAdd();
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
      <button type="submit" class="button button-secondary" disabled={disabled}>
        {t('settings.meetings.apps.add')}
      </button>
    </form>
  );
}

interface RunningProps {
  run(work: () => Promise<unknown>): Promise<boolean>;
  add(program: string): void;
}

export function RunningPrograms({ run, add }: RunningProps) {
  const [running, setRunning] = useState<RunningProgram[] | null>(null);
  return (
    <>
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
                onClick={() => add(program.name)}
                aria-label={t('settings.meetings.apps.addNamed', { name: program.name })}
              >
                {t('settings.meetings.apps.add')}
              </Button>
            </li>
          ))}
        </ul>
      )}
    </>
  );
}
