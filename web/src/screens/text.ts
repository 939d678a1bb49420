// The screens' texts by key, "{{name}}" placeholders filled from `vars`. en-US is the
// source of the keys; the application's locale loader serves the other languages.
import { messages } from './messages.en-US';

export type TextKey = keyof typeof messages;

export function t(key: TextKey, vars: Record<string, string | number> = {}): string {
  return messages[key].replace(/\{\{(\w+)\}\}/g, (whole, name: string) => (name in vars ? String(vars[name]) : whole));
}
