// The record screen: what will be recorded, the one button that starts it, and while it
// runs its time, a meter per source and what went wrong with a source.
import { useEffect, useState } from 'preact/hooks';
import '../screens.css';
import type {
  DeviceInfo,
  PermissionKind,
  PermissionStatus,
  SessionState,
  SystemAudioSupport,
} from '../../native/types';
import { invoke, listen, NativeError } from '../../native/bridge';
import { afterRecordingReady } from '../../flows/transcription';
import { errorMessage } from '../../state/notices';
import { codeOf } from '../errors';
import type { ErrorDetail } from '../../state/errorText';
import { t, type MessageKey } from '../../i18n';
import { Button } from '../../ui/Button';
import { formatDuration } from '../../i18n/intl';
import { elapsedMs, LEVEL_STALE_MS } from '../../state/level';
import { applyToRecording, recording } from '../../state/recording';
import type { SourceKind, SourceNotice } from '../../state/session';
import { Meter } from './Meter';
import { RecordOptions } from './RecordOptions';
import { DEFAULTS_KEY, defaultStartArgs, readStoredDefaults, usesMic, usesSystem, type StartChoice } from './startArgs';
import { useNow } from '../../ui/useNow';

const SOURCE_LABEL: Record<SourceKind, MessageKey> = { mic: 'record.microphone', system: 'record.systemAudio' };

const NOTICE_TEXT: Record<SourceNotice['kind'], MessageKey> = {
  source_silent: 'record.source.silent',
  source_failed: 'record.source.failed',
  source_lost: 'record.source.lost',
  source_recovered: 'record.source.recovered',
};

// With the device named: which one a track records now, or which one gives only silence.
const DEVICE_NOTICE_TEXT: Partial<Record<SourceNotice['kind'], MessageKey>> = {
  source_silent: 'record.source.silentOn',
  source_recovered: 'record.source.recoveredOn',
};

function noticeText(notice: SourceNotice): string {
  const source = t(SOURCE_LABEL[notice.source]);
  const withDevice = notice.device === null ? undefined : DEVICE_NOTICE_TEXT[notice.kind];
  return withDevice ? t(withDevice, { source, device: notice.device ?? '' }) : t(NOTICE_TEXT[notice.kind], { source });
}

const BUSY = ['recording.busy', 'recording.already_running'];

// The one device a single-source start used, by the name the user chose it by.
function chosenDeviceName(args: StartChoice, devices: DeviceInfo[]): string | undefined {
  if (args.mode === 'both') return undefined;
  const [id, kind] = args.mode === 'mic' ? [args.micDeviceId, 'input'] : [args.outputDeviceId, 'output'];
  return devices.find((d) => d.kind === kind && (id === null ? d.isDefault : d.id === id))?.name;
}

function neededPermissions(args: StartChoice): PermissionKind[] {
  return [
    ...(usesMic(args.mode) ? ['microphone' as const] : []),
    ...(usesSystem(args.mode) ? ['system_audio' as const] : []),
  ];
}

// A chosen device that has gone away falls back to the system default.
function keepPresent(args: StartChoice, devices: DeviceInfo[]): StartChoice {
  const has = (id: string | null, kind: DeviceInfo['kind']) =>
    id === null || devices.some((d) => d.id === id && d.kind === kind);
  return {
    ...args,
    micDeviceId: has(args.micDeviceId, 'input') ? args.micDeviceId : null,
    outputDeviceId: has(args.outputDeviceId, 'output') ? args.outputDeviceId : null,
  };
}

export default function RecordScreen() {
  const [support, setSupport] = useState<SystemAudioSupport | null>(null);
  const [devices, setDevices] = useState<DeviceInfo[]>([]);
  const [args, setArgs] = useState<StartChoice>(defaultStartArgs);
  const [permissions, setPermissions] = useState<Partial<Record<PermissionKind, PermissionStatus>>>({});
  const [loading, setLoading] = useState(true);
  const [raised, setRaised] = useState<{ text: string; during: string } | null>(null);
  const session = recording.value;
  const running = session.state !== 'idle';
  const now = useNow(running ? 200 : null);

  // An outcome belongs to the recording's state it was raised in: a start refused while
  // another recording ran says nothing once that one has moved on.
  const error = raised && raised.during === stateKey(session) ? raised.text : null;
  const setError = (text: string | null) =>
    setRaised(text === null ? null : { text, during: stateKey(recording.peek()) });

  useEffect(() => {
    const stops = [
      listen<DeviceInfo[]>('audio://devices-changed', (list) => {
        setDevices(list);
        setArgs((a) => keepPresent(a, list));
      }),
      listen<{ code: string; message: string }>('recording://error', (e) =>
        failStart(new NativeError(e.code, e.message)),
      ),
    ];
    void load();
    return () => stops.forEach((stop) => stop());
  }, []);

  async function load() {
    try {
      const [supported, list, stored] = await Promise.all([
        invoke('audio_system_support', {}),
        invoke('audio_list_devices', {}),
        invoke('settings_get', { key: DEFAULTS_KEY }).catch(() => null),
      ]);
      const kinds: PermissionKind[] = ['microphone', 'system_audio'];
      const statuses = await Promise.all(kinds.map((kind) => invoke('permission_status', { kind })));
      let chosen = keepPresent(readStoredDefaults(stored), list);
      if (!supported.available && chosen.mode !== 'mic') chosen = { ...chosen, mode: 'mic' };
      setSupport(supported);
      setDevices(list);
      setArgs(chosen);
      setPermissions(Object.fromEntries(kinds.map((k, i) => [k, statuses[i]])));
    } catch {
      setError(t('record.error.load'));
    } finally {
      setLoading(false);
    }
  }

  async function ensurePermissions(): Promise<boolean> {
    for (const kind of neededPermissions(args)) {
      if (permissions[kind] === 'granted') continue;
      const status = await invoke('permission_request', { kind });
      setPermissions((p) => ({ ...p, [kind]: status }));
      if (status !== 'granted') return false;
    }
    return true;
  }

  async function start() {
    setError(null);
    try {
      if (!(await ensurePermissions())) return;
      // Remembered for the tray and the shortcuts; a refused write never blocks a recording.
      void invoke('settings_set', { key: DEFAULTS_KEY, value: args }).catch(() => {});
      const id = await invoke('recording_start', { args });
      applyToRecording({ type: 'started', id, now: Date.now() });
    } catch (e) {
      failStart(e, { device: chosenDeviceName(args, devices) });
    }
  }

  // A refused start leaves the screen ready to start again, unless the refusal is that
  // another recording is already on its way.
  function failStart(error: unknown, detail: ErrorDetail = {}) {
    if (!BUSY.includes(codeOf(error))) applyToRecording({ type: 'startFailed' });
    setError(errorMessage(error, detail));
  }

  async function control(command: 'recording_pause' | 'recording_resume' | 'recording_stop') {
    if (session.id === null) return;
    setError(null);
    try {
      const answer = await invoke(command, { id: session.id });
      if (command === 'recording_stop' && answer) {
        applyToRecording({ type: 'saved', recording: answer });
        // A stop from the tray announces itself with "recording://finished"; this one does not.
        void afterRecordingReady(answer);
      }
    } catch (e) {
      setError(errorMessage(e));
    }
  }

  async function requestPermission(kind: PermissionKind) {
    try {
      const status = await invoke('permission_request', { kind });
      setPermissions((p) => ({ ...p, [kind]: status }));
    } catch (e) {
      setError(errorMessage(e));
    }
  }

  async function openSettings(kind: PermissionKind) {
    try {
      await invoke('permission_open_settings', { kind });
    } catch {
      setError(t('record.permission.noSettings'));
    }
  }

  const sources: SourceKind[] = [
    ...(usesMic(args.mode) ? ['mic' as const] : []),
    ...(usesSystem(args.mode) ? ['system' as const] : []),
  ];
  const meterSources = running ? (Object.keys(session.levels) as SourceKind[]).concat(sources).filter(unique) : [];
  const missing = neededPermissions(args).filter((k) => permissions[k] !== undefined && permissions[k] !== 'granted');

  return (
    <section class="screen record-screen" aria-labelledby="record-title" aria-busy={loading}>
      <div class="screen-header">
        <h1 id="record-title">{t('record.title')}</h1>
      </div>
      {error && (
        <p class="banner banner-error" role="alert">
          {error}
        </p>
      )}
      {missing.map((kind) => (
        <div key={kind} class="banner banner-warning" role="status">
          <span>{t(kind === 'microphone' ? 'record.permission.microphone' : 'record.permission.system')}</span>
          <Button onClick={() => void requestPermission(kind)}>{t('record.permission.allow')}</Button>
          <Button kind="quiet" onClick={() => void openSettings(kind)}>
            {t('record.permission.openSettings')}
          </Button>
        </div>
      ))}
      <div class="card record-panel">
        <div class="record-status">
          <span class={`state-dot state-${session.state}`} aria-hidden="true" />
          <span class="state-label">{t(`record.state.${session.state}`)}</span>
          <time class="record-time" aria-label={t('record.elapsed')}>
            {formatDuration(elapsedMs(session.clock, now))}
          </time>
        </div>
        {meterSources.map((source) => {
          const reading = session.levels[source];
          const level =
            reading && now - reading.at <= LEVEL_STALE_MS && session.state === 'recording' ? reading.level : 0;
          return <Meter key={source} label={t(SOURCE_LABEL[source])} level={level} />;
        })}
        <Controls state={session.state} disabled={loading} onStart={start} onControl={control} />
      </div>
      {session.notices.map((notice) => (
        <p
          key={notice.source}
          class={`banner ${notice.kind === 'source_recovered' ? 'banner-info' : 'banner-warning'}`}
          role="status"
        >
          {noticeText(notice)}
        </p>
      ))}
      {(session.finals.length > 0 || session.partial) && (
        <div class="card transcript" aria-live="polite">
          <h2>{t('record.transcript')}</h2>
          {session.finals.map((line) => (
            <p key={line.id}>{line.text}</p>
          ))}
          {session.partial && <p class="partial">{session.partial}</p>}
        </div>
      )}
      <RecordOptions args={args} devices={devices} support={support} disabled={running || loading} onChange={setArgs} />
    </section>
  );
}

function Controls(props: {
  state: SessionState;
  disabled: boolean;
  onStart(): void;
  onControl(command: 'recording_pause' | 'recording_resume' | 'recording_stop'): void;
}) {
  const { state } = props;
  if (state === 'idle') {
    return (
      <Button kind="primary" class="record-button" disabled={props.disabled} onClick={props.onStart}>
        {t('record.start')}
      </Button>
    );
  }
  const busy = state === 'starting' || state === 'stopping';
  return (
    <div class="record-controls">
      {state === 'paused' ? (
        <Button disabled={busy} onClick={() => props.onControl('recording_resume')}>
          {t('record.resume')}
        </Button>
      ) : (
        <Button disabled={busy} onClick={() => props.onControl('recording_pause')}>
          {t('record.pause')}
        </Button>
      )}
      <Button kind="danger" disabled={busy} onClick={() => props.onControl('recording_stop')}>
        {t('record.stop')}
      </Button>
    </div>
  );
}

function stateKey(session: { id: string | null; state: SessionState }): string {
  return `${session.id}:${session.state}`;
}

function unique<T>(value: T, index: number, all: T[]): boolean {
  return all.indexOf(value) === index;
}
