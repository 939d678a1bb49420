// What became of the user's last action on a screen: a success line or an error, shown
// as one banner.
import { useState } from 'preact/hooks';
import { errorMessage } from '../state/notices';

export type Outcome = { kind: 'error' | 'success'; text: string } | null;

export function useOutcome(explain: (error: unknown) => string = errorMessage) {
  const [outcome, setOutcome] = useState<Outcome>(null);
  // Runs one action; its success line or its error becomes the outcome.
  async function run(work: () => Promise<unknown>, done?: string): Promise<boolean> {
    setOutcome(null);
    try {
      await work();
      if (done) setOutcome({ kind: 'success', text: done });
      return true;
    } catch (e) {
      setOutcome({ kind: 'error', text: explain(e) });
      return false;
    }
  }
  const fail = (text: string) => setOutcome({ kind: 'error', text });
  return { outcome, setOutcome, run, fail };
}

export function OutcomeBanner({ outcome }: { outcome: Outcome }) {
  if (!outcome) return null;
  return (
    <p class={`banner banner-${outcome.kind}`} role={outcome.kind === 'error' ? 'alert' : 'status'}>
      {outcome.text}
    </p>
  );
}
