// @vitest-environment happy-dom
import { afterEach, describe, expect, it } from 'vitest';
import { installBridge } from '../testing/scriptedBridge';
import { readMeetingApps } from './meetingDetection';

const apps = [{ id: 'zoom', name: 'Zoom', builtin: true, enabled: true, kind: 'native' }];
const custom = [{ id: 'custom.mytalk', name: 'My talk', process: 'MyTalk.bin' }];

let remove = () => {};
afterEach(() => remove());

describe('readMeetingApps', () => {
  it.each([
    ['nothing stored', null, { disabled: [], custom: [] }],
    ['a stored record', { disabled: ['zoom'], custom }, { disabled: ['zoom'], custom }],
    ['lists that are no lists', { disabled: 'zoom', custom: {} }, { disabled: [], custom: [] }],
    ['a value that is no record', 'zoom', { disabled: [], custom: [] }],
  ])('reads %s as the changes it holds', async (_, stored, overrides) => {
    remove = installBridge({ meeting_list_apps: () => apps, settings_get: () => stored }).remove;
    await expect(readMeetingApps()).resolves.toEqual({ apps, overrides });
  });

  // The native side replaces the record whole: a change made over a record that was not
  // read would lose the programs the user added.
  it('fails when the stored changes cannot be read', async () => {
    remove = installBridge({
      meeting_list_apps: () => apps,
      settings_get: () => {
        throw { code: 'store.io', message: 'disk gone' };
      },
    }).remove;
    await expect(readMeetingApps()).rejects.toMatchObject({ code: 'store.io' });
  });
});
