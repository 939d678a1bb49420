// The start options the user last chose, kept under "recording.defaults" so the tray and
// the shortcuts start the same kind of recording.
import type { NoiseLevel, ProcessingOptions, SourceProcessing, StartArgs } from '../../native/types';

export type CaptureMode = StartArgs['mode'];

// What the screen sends: every choice made, the processing complete.
export interface StartChoice {
  mode: CaptureMode;
  micDeviceId: string | null;
  outputDeviceId: string | null;
  processing: ProcessingOptions;
}

export const defaultProcessing: ProcessingOptions = {
  mic: { echoCancel: true, noiseSuppression: 'moderate', autoGain: true, highPass: true },
  system: { echoCancel: false, noiseSuppression: null, autoGain: false, highPass: false },
  echoDelayHintMs: 60,
};

// With nothing stored the shell records both sources (the microphone alone where system
// audio cannot be captured); the screen's first choice is the same, so a first tray start
// records what the screen shows.
export const defaultStartArgs: StartChoice = {
  mode: 'both',
  micDeviceId: null,
  outputDeviceId: null,
  processing: defaultProcessing,
};

const MODES: CaptureMode[] = ['mic', 'system', 'both'];
export const NOISE_LEVELS: NoiseLevel[] = ['low', 'moderate', 'high', 'very_high'];

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);

function readSource(value: unknown): SourceProcessing | null {
  if (!isObject(value)) return null;
  const { echoCancel, noiseSuppression, autoGain, highPass } = value;
  if (typeof echoCancel !== 'boolean' || typeof autoGain !== 'boolean' || typeof highPass !== 'boolean') return null;
  const noise = noiseSuppression ?? null;
  if (noise !== null && !NOISE_LEVELS.includes(noise as NoiseLevel)) return null;
  return { echoCancel, noiseSuppression: noise as NoiseLevel | null, autoGain, highPass };
}

function readProcessing(value: unknown): ProcessingOptions | null {
  if (!isObject(value)) return null;
  const mic = readSource(value.mic);
  const system = readSource(value.system);
  const delay = value.echoDelayHintMs;
  if (!mic || !system || typeof delay !== 'number' || !Number.isInteger(delay)) return null;
  return { mic, system, echoDelayHintMs: delay };
}

// A stored value the shell could not read counts as missing as a whole, as it does for
// the shell; a readable one fills what it lacks from the defaults.
export function readStoredDefaults(stored: unknown): StartChoice {
  const value = Array.isArray(stored) && stored.length === 4 ? fromFieldOrder(stored) : stored;
  if (!isObject(value)) return defaultStartArgs;
  const { mode, micDeviceId, outputDeviceId, processing } = value;
  const text = (v: unknown) => v === undefined || v === null || typeof v === 'string';
  const processingRead =
    processing === undefined || processing === null ? defaultProcessing : readProcessing(processing);
  if (
    (mode !== undefined && !MODES.includes(mode as CaptureMode)) ||
    !text(micDeviceId) ||
    !text(outputDeviceId) ||
    !processingRead
  ) {
    return defaultStartArgs;
  }
  return {
    mode: (mode as CaptureMode | undefined) ?? defaultStartArgs.mode,
    micDeviceId: (micDeviceId as string | null | undefined) ?? null,
    outputDeviceId: (outputDeviceId as string | null | undefined) ?? null,
    processing: processingRead,
  };
}

function fromFieldOrder([mode, micDeviceId, outputDeviceId, processing]: unknown[]) {
  return { mode, micDeviceId, outputDeviceId, processing };
}

export const usesMic = (mode: CaptureMode) => mode !== 'system';
export const usesSystem = (mode: CaptureMode) => mode !== 'mic';
