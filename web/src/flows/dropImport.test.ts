import { afterEach, describe, expect, it } from 'vitest';
import { notices } from '../state/notices';
import { installBridge } from '../testing/scriptedBridge';
import { DROPPED_EVENT, startDropImport } from './dropImport';

const recording = { id: 'rec-1', title: 'interview' };
const shown = () => notices.value.map((n) => n.text);
const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

afterEach(() => {
  notices.value = [];
  history.replaceState(null, '', '/');
});

describe('dropped files', () => {
  it('imports an audio file as the chooser would and refuses the rest by name, never anything else', async () => {
    const bridge = installBridge({ media_import_file: () => recording });
    const stop = startDropImport();
    bridge.emit(DROPPED_EVENT, {
      paths: ['/home/u/Interview.MP3', '/home/u/notes.txt', '/home/u/slides.pdf'],
      others: 0,
    });
    await settle();
    expect(bridge.callsOf('media_import_file')).toEqual([{ path: '/home/u/Interview.MP3' }]);
    expect(shown()).toEqual([
      'Imported “interview”.',
      '“notes.txt, slides.pdf” is not an audio or video file, so it was not imported.',
    ]);
    const done = notices.value[0];
    done.action?.run();
    expect(location.pathname).toBe('/recordings/rec-1');
    stop();
  });

  it.each([
    [
      '/settings',
      { paths: ['/home/u/a.wav'], others: 0 },
      'To import a file, drop it on the Record or Recordings screen.',
    ],
    ['/recordings', { paths: [], others: 1 }, 'Only files on this computer can be imported.'],
  ])('on %s refuses %j with a reason', async (pathname, dropped, text) => {
    history.replaceState(null, '', pathname);
    const bridge = installBridge({ media_import_file: () => recording });
    const stop = startDropImport();
    bridge.emit(DROPPED_EVENT, dropped);
    await settle();
    expect(bridge.callsOf('media_import_file')).toEqual([]);
    expect(shown()).toEqual([text]);
    stop();
  });

  it('says what went wrong when the import fails', async () => {
    const bridge = installBridge({
      media_import_file: () => {
        throw { code: 'media.decode_failed', message: '无法解码' };
      },
    });
    const stop = startDropImport();
    bridge.emit(DROPPED_EVENT, { paths: ['/home/u/broken.wav'], others: 0 });
    await settle();
    expect(notices.value).toHaveLength(1);
    expect(notices.value[0].tone).toBe('error');
    stop();
  });
});
