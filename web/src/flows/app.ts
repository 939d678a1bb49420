// Starts every flow of the main window once, in the order they depend on each other.
import { effect, untracked } from '@preact/signals';
import { onContextOpen } from './context';
import { OutboxDrain, onSessionRefused } from './drain';
import { setDrainKick } from './cache';
import { followLabels } from './labels';
import { net, startProbe } from './net';
import { account, sessionExpired, startSignIn } from './signin';
import { ReplicaMirror } from './mirror';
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
    const mirror = new ReplicaMirror(ctx);
    setDrainKick(() => void drain.kick());
    setUploadKick(() => void runner.kick());
    void drain.kick();
    void runner.start();
    // Back online: all three look for work again.
    let wasOnline = net.peek().online;
    const stopFollowing = effect(() => {
      const { online } = net.value;
      if (online && !wasOnline) {
        void drain.kick();
        void runner.kick();
        void mirror.kick();
      }
      wasOnline = online;
    });
    // The service session opens after the context does: the first copy waits for it.
    const stopWaiting = effect(() => {
      const now = account.value;
      if (now.status === 'signed-in' && now.userId === ctx.userId && now.user) untracked(() => void mirror.kick());
    });
    return {
      stop() {
        stopFollowing();
        stopWaiting();
        drain.stop();
        runner.stop();
        mirror.stop();
      },
    };
  });
  await startProbe();
  void startUpdates();
  await startSignIn();
}
