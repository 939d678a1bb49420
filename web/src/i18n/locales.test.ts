import { describe, expect, it } from 'vitest';
import en from './locales/en-US';
import { LOCALES, format, pickLocale, placeholders, setLocale, t, type Messages } from './index';
import { currentLabels } from '../flows/labels';
import { LABEL_KEYS } from '../native/types';

const files = import.meta.glob<{ default: Messages }>('./locales/*.ts', { eager: true });

describe('locales', () => {
  it('has one file per supported locale', () => {
    expect(
      Object.keys(files)
        .map((p) => p.slice('./locales/'.length, -3))
        .sort(),
    ).toEqual([...LOCALES].sort());
  });

  it.each(LOCALES)('%s has the keys and placeholders of en-US', (code) => {
    const messages = files[`./locales/${code}.ts`].default;
    expect(Object.keys(messages).sort()).toEqual(Object.keys(en).sort());
    for (const [key, text] of Object.entries(en)) {
      const translated = messages[key as keyof Messages];
      expect(translated.trim(), `${code} ${key}`).not.toBe('');
      expect(placeholders(translated), `${code} ${key}`).toEqual(placeholders(text));
    }
  });

  it('names all 23 shell labels', () => {
    expect(LABEL_KEYS).toHaveLength(23);
    for (const key of LABEL_KEYS) expect(en).toHaveProperty(`labels.${key}`);
  });
});

describe('setLocale', () => {
  it('switches the texts and the labels, and falls back to en-US', async () => {
    await setLocale('zh-CN');
    expect(t('nav.settings')).toBe('设置');
    expect(document.documentElement.lang).toBe('zh-CN');
    const labels = currentLabels();
    expect(Object.keys(labels)).toEqual([...LABEL_KEYS]);
    expect(labels.savedBody).toBe('{{title}}');
    expect(labels.meetingBody).toContain('{{app}}');
    await setLocale('en-US');
    expect(t('nav.settings')).toBe('Settings');
  });
});

describe('pickLocale', () => {
  it.each([
    [['de-DE'], 'de-DE'],
    [['de-AT'], 'de-DE'],
    [['pt-BR'], 'pt-PT'],
    [['zh-Hans-CN'], 'zh-CN'],
    [['zh-Hant'], 'zh-TW'],
    [['zh-HK'], 'zh-HK'],
    [['zh'], 'zh-CN'],
    [['nl-NL', 'fr-CA'], 'fr-FR'],
    [['nl-NL'], 'en-US'],
    [[], 'en-US'],
    [['JA_jp'], 'ja-JP'],
  ])('%j gives %s', (preferred, expected) => {
    expect(pickLocale(preferred)).toBe(expected);
  });
});

describe('format', () => {
  it.each([
    ['Saved {{title}}', { title: 'Standup' }, 'Saved Standup'],
    ['{{app}} and {{app}}', { app: 'Call' }, 'Call and Call'],
    ['{{title}} stays for the shell', {}, '{{title}} stays for the shell'],
    ['{{n}} files', { n: 3 }, '3 files'],
    ['no {{ spaced }} names', { spaced: 'x' }, 'no {{ spaced }} names'],
  ])('%s', (text, params, expected) => {
    expect(format(text, params)).toBe(expected);
  });
});
