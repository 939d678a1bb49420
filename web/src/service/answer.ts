// Reading the service's answers: JSON objects only, within a size bound, checked field
// by field by the caller's reader. Anything else is a clear error and changes nothing.
import { ServiceError, type HttpResponse } from './http';

// The largest answer text the application reads or keeps in the offline cache.
export const MAX_ANSWER_CHARS = 4_000_000;

export function answerText(response: HttpResponse): string {
  // UTF-8 never has fewer bytes than characters, so the byte count bounds the decode.
  if (response.body.length > MAX_ANSWER_CHARS * 4)
    throw new ServiceError('too_large', 'answer too large', response.status);
  const text = new TextDecoder().decode(response.body);
  if (text.length > MAX_ANSWER_CHARS) throw new ServiceError('too_large', 'answer too large', response.status);
  return text;
}

export function parseAnswer(response: HttpResponse): unknown {
  const text = answerText(response);
  if (response.status === 401 || response.status === 403)
    throw new ServiceError('status', 'unauthorized', response.status);
  if (response.status < 200 || response.status > 299)
    throw new ServiceError('status', `HTTP ${response.status}`, response.status);
  if (text.trim() === '') return null;
  try {
    return JSON.parse(text);
  } catch {
    throw new ServiceError('answer', 'the answer is not JSON', response.status);
  }
}

// Field readers: each names the field that did not fit.
type Reader<T> = (value: unknown, at: string) => T;

function bad(at: string, wanted: string): never {
  throw new ServiceError('answer', `${at}: expected ${wanted}`);
}

export const str: Reader<string> = (v, at) => (typeof v === 'string' ? v : bad(at, 'a text'));
export const num: Reader<number> = (v, at) => (typeof v === 'number' && Number.isFinite(v) ? v : bad(at, 'a number'));
export const bool: Reader<boolean> = (v, at) => (typeof v === 'boolean' ? v : bad(at, 'true or false'));
export const optional =
  <T>(read: Reader<T>): Reader<T | null> =>
  (v, at) =>
    v === undefined || v === null ? null : read(v, at);
export const list =
  <T>(read: Reader<T>): Reader<T[]> =>
  (v, at) =>
    Array.isArray(v) ? v.map((item, i) => read(item, `${at}[${i}]`)) : bad(at, 'a list');
export const oneOf =
  <T extends string>(...values: T[]): Reader<T> =>
  (v, at) =>
    typeof v === 'string' && (values as string[]).includes(v) ? (v as T) : bad(at, values.join(' or '));

export function record<T>(fields: { [K in keyof T]: Reader<T[K]> }): Reader<T> {
  return (v, at) => {
    if (typeof v !== 'object' || v === null || Array.isArray(v)) bad(at, 'an object');
    const source = v as Record<string, unknown>;
    const out = {} as T;
    for (const key of Object.keys(fields) as (keyof T & string)[]) out[key] = fields[key](source[key], `${at}.${key}`);
    return out;
  };
}
