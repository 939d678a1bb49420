import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { LOCALES, loadMessages, setLocale } from '../i18n';
import { NativeError } from '../native/bridge';
import { installBridge, type ScriptedBridge } from '../testing/scriptedBridge';
import { CODE_TEXTS, nativeErrorText } from './errorText';

const top = resolve(__dirname, '../../..');

function sources(dir: string): string[] {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) return ['tests', 'testing'].includes(name) ? [] : sources(path);
    return /\.(cpp|hpp)$/.test(name) ? [path] : [];
  });
}

// Dotted names in native code that are settings keys, file names or identities, not codes.
const NOT_CODES = new Set([
  'recording.defaults',
  'audio_cache.limit_bytes',
  'media.name',
  'audio.wav',
  'app.ostrel.client',
  'app.ostrel.test',
  'io.ostrel.test',
]);
const AREAS =
  'io|join|store|audio|settings|recording|permission|app|media|import|offline|search|upload|net|audio_cache|shell|updater|user_agent|transcribe';
const DOTTED = new RegExp(`"((?:${AREAS})(?:\\.[a-z_]+)+)"`, 'g');
const BARE = /(?:CommandError|ErrorPayload)\{"([a-z_]+)"|case ErrorKind::\w+: return "([a-z_]+)";/g;

// Every code the native side can answer, read from its sources, so a code added there
// without a text here fails this test.
function nativeCodes(): string[] {
  const files = ['libs', 'src', 'plugins'].flatMap((dir) => sources(join(top, dir)));
  const codes = new Set<string>();
  for (const file of files) {
    const text = readFileSync(file, 'utf8');
    for (const [, code] of text.matchAll(DOTTED)) {
      if (!NOT_CODES.has(code) && !/\.(hpp|png|wav)$/.test(code)) codes.add(code);
    }
    for (const [, a, b] of text.matchAll(BARE)) codes.add(a ?? b);
  }
  return [...codes].sort();
}

describe('native error texts', () => {
  let bridge: ScriptedBridge;
  beforeEach(() => {
    bridge = installBridge({ shell_log: () => null });
  });
  afterEach(async () => {
    bridge.remove();
    await setLocale('en-US');
  });

  it('has a text for every code the native side answers', () => {
    const codes = nativeCodes();
    // the scan itself still finds the codes of every area
    expect(codes).toEqual(
      expect.arrayContaining([
        'store.db',
        'audio.no_device',
        'recording.busy',
        'upload.too_large',
        'debug_window',
        'not_authenticated',
        'io',
      ]),
    );
    const missing = codes.filter((code) => !code.startsWith('audio.unsupported.') && !Object.hasOwn(CODE_TEXTS, code));
    expect(missing).toEqual([]);
  });

  it.each(LOCALES)('has every text in %s', async (code) => {
    const messages = await loadMessages(code);
    const empty = Object.values(CODE_TEXTS).filter((key) => !messages[key]?.trim());
    expect(empty).toEqual([]);
  });

  it.each([
    [
      'de-DE',
      new NativeError('audio.server_unavailable', '音频设备错误:No such file or directory'),
      /^Es läuft kein Soundserver/,
    ],
    ['de-DE', new NativeError('store.db', '数据库错误:database or disk is full'), /^Der Datenträger ist voll\. /],
    [
      'en-US',
      new NativeError('audio.disk_full', '磁盘已满:/home/ana/.local/share/ostrel/recordings/r1 无法写入'),
      /^The disk is full \(\/home\/ana\/\.local\/share\/ostrel\/recordings\/r1\)\. /,
    ],
    [
      'en-US',
      new NativeError('audio.unsupported.no_loopback_source', '不支持'),
      /^Recording the system audio is not supported/,
    ],
    [
      'en-US',
      new NativeError('a.code_added_later', '出现错误'),
      /^Something went wrong\. The details are in the log\.$/,
    ],
  ])('says it in %s without the native text (%s)', async (language, error, text) => {
    await setLocale(language as 'de-DE' | 'en-US');
    const shown = nativeErrorText(error);
    expect(shown).toMatch(text);
    expect(shown).not.toMatch(/[\u4e00-\u9fff]/);
    expect(bridge.callsOf('shell_log')).toEqual([{ level: 'warn', message: `${error.code}: ${error.message}` }]);
  });

  it('names the device the page chose', () => {
    expect(nativeErrorText(new NativeError('audio.device', '设备错误'), { device: 'USB headset' })).toBe(
      '“USB headset” could not be used for recording. Check that it is connected and try again.',
    );
  });
});
