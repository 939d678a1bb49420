// What a queued change is, for a person: its method and the path it was sent to.
export function describeChange(payload: unknown, targetId: string): string {
  if (typeof payload === 'object' && payload !== null) {
    const { method, url } = payload as { method?: unknown; url?: unknown };
    if (typeof method === 'string' && typeof url === 'string') return `${method.toUpperCase()} ${url}`;
  }
  return targetId;
}
