// Mode, devices and processing of the next recording; locked while one runs.
import type { DeviceInfo, NoiseLevel, SourceProcessing, SystemAudioSupport } from '../../native/types';
import { t, type MessageKey } from '../../i18n';
import { NOISE_LEVELS, usesMic, usesSystem, type CaptureMode, type StartChoice } from './startArgs';

interface Props {
  args: StartChoice;
  devices: DeviceInfo[];
  support: SystemAudioSupport | null;
  disabled: boolean;
  onChange(args: StartChoice): void;
}

// The reasons the native side gives for no system audio; any other reads as the general one.
const SYSTEM_REASON: Record<string, MessageKey> = {
  no_loopback_source: 'record.systemUnavailable.no_loopback_source',
  not_implemented: 'record.systemUnavailable.not_implemented',
  mac_os_too_old: 'record.systemUnavailable.mac_os_too_old',
  server_unavailable: 'record.systemUnavailable.server_unavailable',
};

function systemUnavailableText(reason: string | null): string {
  return t(
    reason !== null && Object.hasOwn(SYSTEM_REASON, reason) ? SYSTEM_REASON[reason] : 'record.systemUnavailable',
  );
}

const MODE_LABEL: Record<CaptureMode, MessageKey> = {
  mic: 'record.mode.mic',
  system: 'record.mode.system',
  both: 'record.mode.both',
};

export function RecordOptions({ args, devices, support, disabled, onChange }: Props) {
  const systemOff = support !== null && !support.available;
  const setSource = (source: 'mic' | 'system', patch: Partial<SourceProcessing>) =>
    onChange({ ...args, processing: { ...args.processing, [source]: { ...args.processing[source], ...patch } } });
  return (
    <div class="card">
      <fieldset class="plain record-options" disabled={disabled}>
        <legend>{t('record.options')}</legend>
        <div class="segmented" role="radiogroup" aria-label={t('record.mode')}>
          {(Object.keys(MODE_LABEL) as CaptureMode[]).map((mode) => (
            <label key={mode} class={args.mode === mode ? 'selected' : ''}>
              <input
                type="radio"
                name="record-mode"
                value={mode}
                checked={args.mode === mode}
                disabled={mode !== 'mic' && systemOff}
                onChange={() => onChange({ ...args, mode })}
              />
              {t(MODE_LABEL[mode])}
            </label>
          ))}
        </div>
        {systemOff && <p class="hint">{systemUnavailableText(support?.reason ?? null)}</p>}
        {usesMic(args.mode) && (
          <DeviceSelect
            label={t('record.microphone')}
            devices={devices.filter((d) => d.kind === 'input')}
            value={args.micDeviceId}
            onChange={(micDeviceId) => onChange({ ...args, micDeviceId })}
          />
        )}
        {usesSystem(args.mode) && (
          <DeviceSelect
            label={t('record.output')}
            devices={devices.filter((d) => d.kind === 'output')}
            value={args.outputDeviceId}
            onChange={(outputDeviceId) => onChange({ ...args, outputDeviceId })}
          />
        )}
        <details class="processing">
          <summary>{t('record.processing')}</summary>
          {usesMic(args.mode) && (
            <SourceSwitches
              title={t('record.microphone')}
              value={args.processing.mic}
              echo
              onChange={(patch) => setSource('mic', patch)}
            />
          )}
          {usesSystem(args.mode) && (
            <SourceSwitches
              title={t('record.systemAudio')}
              value={args.processing.system}
              onChange={(patch) => setSource('system', patch)}
            />
          )}
        </details>
      </fieldset>
    </div>
  );
}

function DeviceSelect(props: {
  label: string;
  devices: DeviceInfo[];
  value: string | null;
  onChange(id: string | null): void;
}) {
  return (
    <label class="field">
      <span>{props.label}</span>
      <select value={props.value ?? ''} onChange={(e) => props.onChange(e.currentTarget.value || null)}>
        <option value="">{t('record.systemDefault')}</option>
        {props.devices.map((d) => (
          <option key={d.id} value={d.id}>
            {d.name}
          </option>
        ))}
      </select>
    </label>
  );
}

function SourceSwitches(props: {
  title: string;
  value: SourceProcessing;
  echo?: boolean;
  onChange(patch: Partial<SourceProcessing>): void;
}) {
  const { value, onChange } = props;
  const toggle = (key: 'echoCancel' | 'autoGain' | 'highPass', label: MessageKey) => (
    <label class="check">
      <input type="checkbox" checked={value[key]} onChange={(e) => onChange({ [key]: e.currentTarget.checked })} />
      {t(label)}
    </label>
  );
  return (
    <div class="switches">
      <h4>{props.title}</h4>
      {props.echo && toggle('echoCancel', 'record.echoCancel')}
      {toggle('autoGain', 'record.autoGain')}
      {toggle('highPass', 'record.highPass')}
      <label class="field">
        <span>{t('record.noiseSuppression')}</span>
        <select
          value={value.noiseSuppression ?? ''}
          onChange={(e) => onChange({ noiseSuppression: (e.currentTarget.value || null) as NoiseLevel | null })}
        >
          <option value="">{t('record.noise.off')}</option>
          {NOISE_LEVELS.map((level) => (
            <option key={level} value={level}>
              {t(`record.noise.${level}`)}
            </option>
          ))}
        </select>
      </label>
    </div>
  );
}
