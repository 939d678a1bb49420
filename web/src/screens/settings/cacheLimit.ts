// The offline audio limit as people type it, in whole megabytes; the native side refuses
// anything under 64 MB.
export const MIN_LIMIT_MB = 64;
const MB = 1024 * 1024;

export type LimitCheck = { ok: true; bytes: number } | { ok: false };

export function parseLimitMb(text: string): LimitCheck {
  const trimmed = text.trim();
  if (!/^\d+$/.test(trimmed)) return { ok: false };
  const mb = Number(trimmed);
  if (mb < MIN_LIMIT_MB || !Number.isSafeInteger(mb * MB)) return { ok: false };
  return { ok: true, bytes: mb * MB };
}

export const bytesToMb = (bytes: number) => Math.round(bytes / MB);
