// Shortcuts as the user's language writes its keys ("Strg+Umschalt+R" in German), and
// back to the names the native side reads, which also takes the English ones.
import { t, type MessageKey } from '.';

const MODIFIERS: { canonical: string; key: MessageKey; also: RegExp }[] = [
  {
    canonical: 'Ctrl',
    key: 'keys.ctrl',
    also: /^(ctrl|control|commandorcontrol|commandorctrl|cmdorctrl|cmdorcontrol)$/i,
  },
  { canonical: 'Shift', key: 'keys.shift', also: /^shift$/i },
  { canonical: 'Alt', key: 'keys.alt', also: /^(alt|option)$/i },
  { canonical: 'Super', key: 'keys.super', also: /^(super|meta)$/i },
];

function modifierOf(word: string) {
  const lower = word.toLowerCase();
  return MODIFIERS.find((m) => m.also.test(word) || t(m.key).toLowerCase() === lower);
}

export function localKeys(accelerator: string): string {
  return accelerator
    .split('+')
    .map((word) => {
      const modifier = modifierOf(word.trim());
      return modifier ? t(modifier.key) : word.trim();
    })
    .join('+');
}

export function canonicalKeys(text: string): string {
  return text
    .split('+')
    .map((word) => modifierOf(word.trim())?.canonical ?? word.trim())
    .join('+');
}
