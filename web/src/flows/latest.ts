// For requests a user repeats while typing (search): only the answer to the newest
// request is delivered; an older one arriving late is dropped.
export function latestOnly<A extends unknown[], R>(
  run: (...args: A) => Promise<R>,
): (...args: A) => Promise<{ current: true; value: R } | { current: false }> {
  let newest = 0;
  return async (...args: A) => {
    const ticket = ++newest;
    const value = await run(...args);
    return ticket === newest ? { current: true, value } : { current: false };
  };
}
