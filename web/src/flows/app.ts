// Starts every flow of the main window once, in the order they depend on each other.
import { effect } from '@preact/signals';
import { onContextOpen } from './context';
import { OutboxDrain, onSessionRefused } from './drain';
import { setDrainKick } from './cache';
import { followLabels } from './labels';
import { net, startProbe } from './net';
import { sessionExpired, startSignIn } from './signin';
import { UploadRunner } from './uploads';
import { startUpdates } from './updates';
import { startMeetings } from './meetings';
import { startDebugKey } from './debug';
import { setUploadKick, startTranscription } from './transcription';

export async function startFlows(): Promise<void> {
  followLabels();
  startDebugKey();
  startMeetings();
  startTranscription();
  onSessionRefused(sessionExpired);
  onContextOpen((ctx) => {
    const drain = new OutboxDrain(ctx.session, ctx.userId);
    const runner = new UploadRunner(ctx);
    setDrainKick(() => void drain.kick());
    setUploadKick(() => void runner.kick());
    void drain.kick();
    void runner.start();
    // Back online: both look for work again.
    let wasOnline = net.peek().online;
    const stopFollowing = effect(() => {
      const { online } = net.value;
      if (online && !wasOnline) {
        void drain.kick();
        void runner.kick();
      }
      wasOnline = online;
    });
    return {
      stop() {
        stopFollowing();
        drain.stop();
        runner.stop();
      },
    };
  });
  await startProbe();
  void startUpdates();
  await startSignIn();
}
