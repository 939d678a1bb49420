import { afterEach, describe, expect, it } from 'vitest';
import { setLocale, type Locale } from '.';
import { canonicalKeys, localKeys } from './keyNames';

afterEach(() => setLocale('en-US'));

describe('shortcut key names', () => {
  it.each([
    ['en-US', 'CommandOrControl+Shift+R', 'Ctrl+Shift+R'],
    ['de-DE', 'CommandOrControl+Shift+R', 'Strg+Umschalt+R'],
    ['de-DE', 'Alt+Super+P', 'Alt+Super+P'],
    ['fr-FR', 'Ctrl+Shift+P', 'Ctrl+Maj+P'],
  ])('in %s, %s is written %s and read back', async (language, stored, shown) => {
    await setLocale(language as Locale);
    expect(localKeys(stored)).toBe(shown);
    expect(localKeys(canonicalKeys(shown))).toBe(shown);
  });

  it('reads the English names in any language, and leaves keys that are no modifier alone', async () => {
    await setLocale('de-DE');
    expect(canonicalKeys('strg+umschalt+r')).toBe('Ctrl+Shift+r');
    expect(canonicalKeys('Ctrl + Shift + F5')).toBe('Ctrl+Shift+F5');
    expect(canonicalKeys('Umschalt')).toBe('Shift');
  });
});
