import { configure } from '@testing-library/preact';

// Scripted answers for screen tests: a fixed value, or a rejection the way native code
// rejects (a code and a message).
export const answer =
  (value: unknown): (() => unknown) =>
  () =>
    value;

export function fail(code: string, message = code): () => never {
  return () => {
    throw { code, message };
  };
}

// A busy machine renders slowly: waits for the screen give it time before they fail.
configure({ asyncUtilTimeout: 5000 });
