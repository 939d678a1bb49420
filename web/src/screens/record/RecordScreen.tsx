// The record screen: what will be recorded, the one button that starts it, and while it
// runs its time, a meter per source and what went wrong with a source.
import { useEffect, useState } from 'preact/hooks';
import '../screens.css';
import type { DeviceInfo, PermissionKind, SessionState } from '../../native/types';
import {
  onStartFailed,
  pauseRecording,
  refuseStart,
  resumeRecording,
  startRecording,
  stopRecording,
} from '../../flows/recordingControl';
import { errorMessage } from '../../state/notices';
import type { ErrorDetail } from '../../state/errorText';
import { t } from '../../i18n';
import { recording } from '../../state/recording';
import type { SourceKind } from '../../state/session';
import { PermissionBanners } from './PermissionBanners';
import { RecordOptions } from './RecordOptions';
import { RecordPanel, type Control } from './RecordPanel';
import { SourceNotices, Transcript } from './SessionNotes';
import { usesMic, usesSystem, type StartChoice } from './startArgs';
import { useAudioSetup } from './useAudioSetup';
import { useNow } from '../../ui/useNow';

export default function RecordScreen() {
  const { error, setError } = useRaisedError();
  const { support, devices, args, setArgs, permissions, loading, ask } = useAudioSetup(() =>
    setError(t('record.error.load')),
  );
  const session = recording.value;
  const running = session.state !== 'idle';
  const now = useNow(running ? 200 : null);

  function failStart(error: unknown, detail: ErrorDetail = {}) {
    refuseStart(error);
    setError(errorMessage(error, detail));
  }
  useEffect(() => onStartFailed((e) => failStart(e)), []);

  async function start() {
    setError(null);
    try {
      for (const kind of neededPermissions(args)) {
        if (permissions[kind] !== 'granted' && !(await ask(kind))) return;
      }
      await startRecording(args);
    } catch (e) {
      failStart(e, { device: chosenDeviceName(args, devices) });
    }
  }

  async function control(control: Control) {
    const id = session.id;
    if (id === null) return;
    setError(null);
    const run = { pause: pauseRecording, resume: resumeRecording, stop: stopRecording }[control];
    await run(id).catch((e: unknown) => setError(errorMessage(e)));
  }

  const sources = sourcesOf(args);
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
      <PermissionBanners missing={missing} ask={ask} setError={setError} />
      <RecordPanel
        session={session}
        now={now}
        sources={meterSources}
        disabled={loading}
        onStart={() => void start()}
        onControl={(c) => void control(c)}
      />
      <SourceNotices notices={session.notices} />
      <Transcript session={session} />
      <RecordOptions args={args} devices={devices} support={support} disabled={running || loading} onChange={setArgs} />
    </section>
  );
}

// An outcome belongs to the recording's state it was raised in: a start refused while
// another recording ran says nothing once that one has moved on.
function useRaisedError() {
  const [raised, setRaised] = useState<{ text: string; during: string } | null>(null);
  const error = raised && raised.during === stateKey(recording.value) ? raised.text : null;
  const setError = (text: string | null) =>
    setRaised(text === null ? null : { text, during: stateKey(recording.peek()) });
  return { error, setError };
}

// The one device a single-source start used, by the name the user chose it by.
function chosenDeviceName(args: StartChoice, devices: DeviceInfo[]): string | undefined {
  if (args.mode === 'both') return undefined;
  const [id, kind] = args.mode === 'mic' ? [args.micDeviceId, 'input'] : [args.outputDeviceId, 'output'];
  return devices.find((d) => d.kind === kind && (id === null ? d.isDefault : d.id === id))?.name;
}

function sourcesOf(args: StartChoice): SourceKind[] {
  return [...(usesMic(args.mode) ? ['mic' as const] : []), ...(usesSystem(args.mode) ? ['system' as const] : [])];
}

function neededPermissions(args: StartChoice): PermissionKind[] {
  return sourcesOf(args).map((source) => (source === 'mic' ? 'microphone' : 'system_audio'));
}

function stateKey(session: { id: string | null; state: SessionState }): string {
  return `${session.id}:${session.state}`;
}

function unique<T>(value: T, index: number, all: T[]): boolean {
  return all.indexOf(value) === index;
}
