import { useEffect, useState } from 'preact/hooks';

// The current time, refreshed every `periodMs` while a period is given.
export function useNow(periodMs: number | null): number {
  const [now, setNow] = useState(Date.now());
  useEffect(() => {
    if (periodMs === null) return;
    setNow(Date.now());
    const timer = setInterval(() => setNow(Date.now()), periodMs);
    return () => clearInterval(timer);
  }, [periodMs]);
  return now;
}
