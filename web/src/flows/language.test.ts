// @vitest-environment happy-dom
import { afterEach, describe, expect, it } from 'vitest';
import { locale, setLocale } from '../i18n';
import { installBridge } from '../testing/scriptedBridge';
import { applyStoredLanguage } from './language';

afterEach(async () => {
  delete window.__OSTREL__;
  await setLocale('en-US');
});

describe('the language at start', () => {
  it.each([
    ['a kept choice', 'ja-JP', ['de-DE'], 'ja-JP'],
    ['no choice', null, ['de-AT', 'en-US'], 'de-DE'],
    ['a choice that is no locale', 'klingon', ['fr-CA'], 'fr-FR'],
    ['a choice of the wrong type', { code: 'ja-JP' }, [], 'en-US'],
  ])('follows %s', async (_, stored, preferred, expected) => {
    installBridge({ settings_get: ({ key }) => (key === 'ui.language' ? stored : null), shell_log: () => null });
    await applyStoredLanguage(preferred);
    expect(locale.value).toBe(expected);
  });

  it('follows the desktop when the setting cannot be read', async () => {
    installBridge({
      settings_get: () => Promise.reject({ code: 'store.db', message: 'locked' }),
      shell_log: () => null,
    });
    await applyStoredLanguage(['zh-Hant-TW']);
    expect(locale.value).toBe('zh-TW');
  });
});
