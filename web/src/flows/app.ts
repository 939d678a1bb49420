// Starts every flow of the main window once, in the order they depend on each other.
import { onContextOpen } from './context';
import { OutboxDrain, onSessionRefused } from './drain';
import { setDrainKick } from './cache';
import { followLabels } from './labels';
import { onBackOnline, startProbe } from './net';
import { ensureSession, renewSession, startSignIn } from './signin';
import { startMirror } from './mirror';
import { UploadRunner } from './uploads';
import { startUpdates } from './updates';
import { startMeetings } from './meetings';
import { startDebugKey } from './debug';
import { setUploadKick, startTranscription } from './transcription';
import { showSetAside } from './setAside';
import { startDropImport } from './dropImport';

export async function startFlows(): Promise<void> {
  followLabels();
  startDebugKey();
  startMeetings();
  startTranscription();
  startDropImport();
  onSessionRefused(renewSession);
  onContextOpen((ctx) => {
    const drain = new OutboxDrain(ctx.session, ctx.userId);
    const runner = new UploadRunner(ctx);
    setDrainKick(() => void drain.kick());
    setUploadKick(() => void runner.kick());
    void drain.kick();
    void runner.start();
    const mirror = startMirror(ctx);
    // Back online: a session if the start had none, then both look for work again.
    const stopFollowing = onBackOnline(() => {
      void ensureSession().finally(() => {
        void drain.kick();
        void runner.kick();
      });
    });
    return {
      stop() {
        stopFollowing();
        drain.stop();
        runner.stop();
        mirror.stop();
      },
    };
  });
  // Before sign-in opens a replica, which may leave a notice of its own in the same place.
  await showSetAside();
  await startProbe();
  void startUpdates();
  await startSignIn();
}
