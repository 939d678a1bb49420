// The language the user chose under "ui.language" (a locale code; null or anything
// else follows the desktop), applied at start and at once when it changes.
import { LOCALES, pickLocale, setLocale, type Locale } from '../i18n';
import { KEYS, readSetting, writeSetting } from './settings';

export type LanguageChoice = Locale | null;

// Each language under its own name, the same in every locale.
export const LANGUAGE_NAMES: Record<Locale, string> = {
  'de-DE': 'Deutsch',
  'en-US': 'English',
  'es-ES': 'Español',
  'fr-FR': 'Français',
  'it-IT': 'Italiano',
  'ja-JP': '日本語',
  'ko-KR': '한국어',
  'pl-PL': 'Polski',
  'pt-PT': 'Português',
  'tr-TR': 'Türkçe',
  'zh-CN': '简体中文',
  'zh-HK': '繁體中文（香港）',
  'zh-TW': '繁體中文（台灣）',
};

export function readChoice(stored: unknown): LanguageChoice {
  return LOCALES.find((l) => l === stored) ?? null;
}

export async function storedChoice(): Promise<LanguageChoice> {
  return readChoice(await readSetting<unknown>(KEYS.uiLanguage));
}

export function localeFor(choice: LanguageChoice, preferred: readonly string[]): Locale {
  return choice ?? pickLocale(preferred);
}

export async function applyStoredLanguage(preferred: readonly string[]): Promise<void> {
  await setLocale(localeFor(await storedChoice(), preferred));
}

// Kept first, then shown: a choice that cannot be kept changes nothing.
export async function chooseLanguage(choice: LanguageChoice, preferred: readonly string[]): Promise<boolean> {
  if (!(await writeSetting(KEYS.uiLanguage, choice))) return false;
  await setLocale(localeFor(choice, preferred));
  return true;
}
