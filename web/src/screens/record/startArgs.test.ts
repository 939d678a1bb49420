import { describe, expect, it } from 'vitest';
import { defaultProcessing, defaultStartArgs, readStoredDefaults } from './startArgs';

const processing = {
  mic: { echoCancel: false, noiseSuppression: 'high', autoGain: true, highPass: false },
  system: { echoCancel: false, autoGain: false, highPass: true },
  echoDelayHintMs: 80,
};

describe('readStoredDefaults', () => {
  it('takes a complete stored value as it is', () => {
    const stored = { mode: 'both', micDeviceId: 'in-2', outputDeviceId: 'out-1', processing };
    expect(readStoredDefaults(stored)).toEqual({
      ...stored,
      processing: { ...processing, system: { ...processing.system, noiseSuppression: null } },
    });
  });

  it('reads the four-element array form in field order', () => {
    expect(readStoredDefaults(['system', null, 'out-1', null])).toEqual({
      ...defaultStartArgs,
      mode: 'system',
      outputDeviceId: 'out-1',
    });
  });

  it('fills missing fields from the defaults', () => {
    expect(readStoredDefaults({ mode: 'system' })).toEqual({ ...defaultStartArgs, mode: 'system' });
    expect(readStoredDefaults({ micDeviceId: 'in-1', extra: 3 })).toEqual({ ...defaultStartArgs, micDeviceId: 'in-1' });
  });

  it.each([
    ['nothing stored', null],
    ['an array of three', ['mic', null, null]],
    ['an unknown mode', { mode: 'import' }],
    ['a numeric device', { micDeviceId: 7 }],
    ['an unknown noise level', { processing: { ...processing, mic: { ...processing.mic, noiseSuppression: 'max' } } }],
    ['processing without the delay', { processing: { mic: processing.mic, system: processing.system } }],
  ])('falls back to the defaults as a whole for %s', (_, stored) => {
    expect(readStoredDefaults(stored)).toEqual(defaultStartArgs);
    expect(readStoredDefaults(stored).processing).toBe(defaultProcessing);
  });
});
