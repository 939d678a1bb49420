// Reachability of the service as the native probe reports it ("net://state").
import { effect, signal, untracked } from '@preact/signals';
import { invoke, listen } from '../native/bridge';
import type { NetStatus } from '../native/types';
import { serviceConfig, serviceConfigured } from '../service/config';
import { log } from './log';

// Unknown counts as reachable: requests then find out themselves.
export const net = signal<NetStatus>({ online: true, known: false });

export function isOnline(): boolean {
  return net.value.online;
}

export async function startProbe(): Promise<() => void> {
  let heard = false;
  const stop = listen<NetStatus>('net://state', (status) => {
    heard = true;
    net.value = status;
  });
  if (serviceConfigured()) {
    try {
      // The probe may publish its first result before net_start answers: the answer is
      // then older than what was heard, and a status not yet known says nothing.
      const answer = await invoke('net_start', { url: serviceConfig().baseUrl });
      if (!heard && answer.known) net.value = answer;
    } catch (error) {
      log('warn', `net_start failed: ${(error as Error).message}`);
    }
  }
  return stop;
}

// Calls `back` each time the service becomes reachable again; answers the function that stops it.
export function onBackOnline(back: () => void): () => void {
  let wasOnline = net.peek().online;
  return effect(() => {
    const { online } = net.value;
    if (online && !wasOnline) untracked(back);
    wasOnline = online;
  });
}

export function reportNetworkFailure(): void {
  invoke('net_report_failure', {}).catch(() => {});
}
