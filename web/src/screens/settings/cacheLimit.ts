// The offline audio limit as people type it, in whole mebibytes (the native side counts
// in 1024s); the native side refuses anything under 64 MiB.
export const MIN_LIMIT_MIB = 64;
const MIB = 1024 * 1024;

export type LimitCheck = { ok: true; bytes: number } | { ok: false };

export function parseLimitMib(text: string): LimitCheck {
  const trimmed = text.trim();
  if (!/^\d+$/.test(trimmed)) return { ok: false };
  const mib = Number(trimmed);
  if (mib < MIN_LIMIT_MIB || !Number.isSafeInteger(mib * MIB)) return { ok: false };
  return { ok: true, bytes: mib * MIB };
}

export const bytesToMib = (bytes: number) => Math.round(bytes / MIB);
