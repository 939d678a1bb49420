// The application's texts: a typed key table (en-US, the key source and fallback), one
// lazily loaded chunk per other locale, and "{{name}}" placeholders.
import { signal } from '@preact/signals';
import en, { type MessageKey, type Messages } from './locales/en-US';

export type { MessageKey, Messages };

export const LOCALES = [
  'de-DE',
  'en-US',
  'es-ES',
  'fr-FR',
  'it-IT',
  'ja-JP',
  'ko-KR',
  'pl-PL',
  'pt-PT',
  'tr-TR',
  'zh-CN',
  'zh-HK',
  'zh-TW',
] as const;
export type Locale = (typeof LOCALES)[number];
export const FALLBACK: Locale = 'en-US';

// Each import is its own chunk; en-US is in the entry chunk already.
const loaders = import.meta.glob<{ default: Messages }>(['./locales/*.ts', '!./locales/en-US.ts']);

export const locale = signal<Locale>(FALLBACK);
const table = signal<Messages>(en);

// The desktop's preferred languages, in order, to one of ours: an exact match, then the
// same language ("zh-Hant" and the Chinese regions by script), then en-US.
export function pickLocale(preferred: readonly string[]): Locale {
  for (const wanted of preferred) {
    const exact = LOCALES.find((l) => l.toLowerCase() === wanted.toLowerCase());
    if (exact) return exact;
    const [language, ...rest] = wanted.toLowerCase().split(/[-_]/);
    if (language === 'zh') {
      const tags = rest.join('-');
      if (/hant|tw/.test(tags)) return 'zh-TW';
      if (/hk|mo/.test(tags)) return 'zh-HK';
      return 'zh-CN';
    }
    const same = LOCALES.find((l) => l.split('-')[0].toLowerCase() === language);
    if (same) return same;
  }
  return FALLBACK;
}

export async function loadMessages(code: Locale): Promise<Messages> {
  if (code === FALLBACK) return en;
  const load = loaders[`./locales/${code}.ts`];
  if (!load) return en;
  return (await load()).default;
}

// Switches the language; a locale that fails to load leaves the current one in place.
export async function setLocale(code: Locale): Promise<void> {
  const messages = await loadMessages(code);
  table.value = messages;
  locale.value = code;
  document.documentElement.lang = code;
}

const PLACEHOLDER = /\{\{(\w+)\}\}/g;

// Placeholders without a value stay as they are: the shell fills "{{title}}" and "{{app}}".
export function format(text: string, params: Record<string, string | number> = {}): string {
  return text.replace(PLACEHOLDER, (whole, name: string) => (name in params ? String(params[name]) : whole));
}

// Reading `table` inside a component subscribes it, so a language change re-renders.
export function t(key: MessageKey, params?: Record<string, string | number>): string {
  return format(table.value[key] ?? en[key], params);
}

export function placeholders(text: string): string[] {
  return [...text.matchAll(PLACEHOLDER)].map((m) => m[1]).sort();
}
