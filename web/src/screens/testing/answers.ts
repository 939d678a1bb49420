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
