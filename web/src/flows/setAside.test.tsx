import { afterAll, afterEach, describe, expect, it } from 'vitest';
import { cleanup, render } from '@testing-library/preact';
import { Notices } from '../frame/Notices';
import { setLocale } from '../i18n';
import { notices } from '../state/notices';
import { installBridge } from '../testing/scriptedBridge';
import { showSetAside } from './setAside';

// 15 December 2026 at noon UTC: the same day in every time zone a test machine runs in.
const NOON = Date.UTC(2026, 11, 15, 12, 0);
const PATH = '/home/a/<img src=x onerror=alert(1)>/ostrel.db.damaged-20261215-120000';

// The native settings as one stored value, read and written through the bridge.
function nativeSettings(value: unknown) {
  const stored = { value };
  const bridge = installBridge({
    settings_get: ({ key }) => (key === 'store.set-aside' ? stored.value : null),
    settings_set: ({ key, value }) => {
      if (key === 'store.set-aside') stored.value = value;
      return null;
    },
    shell_log: () => null,
  });
  return { bridge, stored };
}

describe('a database set aside', () => {
  afterEach(() => {
    cleanup();
    notices.value = [];
    delete window.__OSTREL__;
  });
  afterAll(() => setLocale('en-US'));

  it.each([
    [
      'en-US',
      'ostrel.db',
      /^The local database was damaged\. On Dec 15, 2026, .+ it was set aside as (.+) and a new one was started\. The recording files on disk were not touched/,
    ],
    [
      'en-US',
      'replica.db',
      /^The offline copy of your account’s items was damaged\. On Dec 15, 2026, .+ it was set aside as (.+); a new copy is being rebuilt from the service\. Changes not yet sent are kept in the set-aside file\.$/,
    ],
    [
      'de-DE',
      'ostrel.db',
      /^Die lokale Datenbank war beschädigt\. Am 15\.12\.2026, .+ wurde sie als (.+) beiseitegelegt/,
    ],
    ['zh-TW', 'replica.db', /^帳戶項目的離線副本已損毀。已於 2026年12月15日.+ 將其移至 (.+)，正在從服務重新建立副本。/],
  ] as const)(
    'in %s, %s is told once with its date, its path as text, and the notice cleared',
    async (code, file, text) => {
      await setLocale(code);
      const { bridge, stored } = nativeSettings({ file, movedTo: PATH, at: NOON });
      const { container } = render(<Notices />);
      await showSetAside();

      expect(notices.value).toHaveLength(1);
      expect(notices.value[0].tone).toBe('warning');
      expect(notices.value[0].text).toMatch(text);
      expect(notices.value[0].text.match(text)![1]).toBe(PATH);
      expect(container.textContent).toContain(PATH);
      expect(container.querySelector('img')).toBeNull();
      expect(bridge.callsOf('settings_set')).toEqual([{ key: 'store.set-aside', value: null }]);
      expect(stored.value).toBeNull();
    },
  );

  it.each([
    ['nothing set aside', null, 0],
    ['an unknown file', { file: 'other.db', movedTo: PATH, at: NOON }, 1],
    ['a notice without its time', { file: 'ostrel.db', movedTo: PATH }, 1],
    ['a value of another shape', 'ostrel.db', 1],
  ])('%s shows nothing', async (_, value, clears) => {
    const { bridge } = nativeSettings(value);
    await showSetAside();
    expect(notices.value).toEqual([]);
    // what cannot be read is logged and cleared, so it is not met at every start
    expect(bridge.callsOf('settings_set')).toHaveLength(clears);
    expect(bridge.callsOf('shell_log')).toHaveLength(clears);
  });

  it.each([
    [
      'ostrel.db',
      {
        saved: { recording: 12, recording_track: 20, upload_task: 3, setting: 7 },
        incomplete: ['recording_track'],
        adopted: 2,
      },
      /what could still be read \(recordings: 12, upload tasks: 3, settings: 7\)\. Recordings taken back from their folders on disk: 2\. Some entries could not be read and were not saved: recording tracks\.$/,
    ],
    [
      'ostrel.db',
      { saved: {}, incomplete: [], adopted: 0 },
      /\(recordings: 0, upload tasks: 0, settings: 0\)\. Recordings taken back from their folders on disk: 0\.$/,
    ],
    [
      'replica.db',
      { saved: { outbox: 1 }, incomplete: [] },
      /Changes not yet sent that were kept and will be sent: 1\.$/,
    ],
    [
      'replica.db',
      { saved: { outbox: 0 }, incomplete: ['outbox'] },
      /will be sent: 0\. Some changes not yet sent could not be read and are lost\.$/,
    ],
  ] as const)('a set-aside %s says what was saved from it (%o)', async (file, salvage, text) => {
    await setLocale('en-US');
    nativeSettings({ file, movedTo: PATH, at: NOON, ...salvage });
    await showSetAside();
    expect(notices.value).toHaveLength(1);
    expect(notices.value[0].text).toMatch(text);
  });
});
