// A title the library accepts: trimmed, not empty, at most 200 characters (code points).
export const MAX_TITLE = 200;

export type TitleCheck = { ok: true; title: string } | { ok: false; reason: 'empty' | 'long' };

export function checkTitle(text: string): TitleCheck {
  const title = text.trim();
  if (title === '') return { ok: false, reason: 'empty' };
  if ([...title].length > MAX_TITLE) return { ok: false, reason: 'long' };
  return { ok: true, title };
}
