// The end of the start as the user sees it: the first frame painted after the first
// route rendered. Logged once with its wall-clock time, so a slow start shows in the log
// and a benchmark can take it from the page itself.
import { log } from './log';

// Resolves once the frame is on the screen.
export function reportFirstPaint(): Promise<void> {
  // The frame callback runs before that frame is painted; a task queued from it runs
  // once it has been.
  return new Promise((painted) =>
    requestAnimationFrame(() =>
      setTimeout(() => {
        const since = performance.now();
        log(
          'info',
          `first paint at ${Math.round(performance.timeOrigin + since)} (${Math.round(since)} ms after navigation)`,
        );
        painted();
      }, 0),
    ),
  );
}

// When the work that waits for the first frame may start: once it is painted, or at once
// in a page nobody sees (a window started into the tray paints nothing until the user
// opens it, which may be never). A page hidden before its first frame starts it then.
export function paintedOrHidden(painted: Promise<void>): Promise<void> {
  return new Promise((go) => {
    const done = () => {
      document.removeEventListener('visibilitychange', onChange);
      go();
    };
    const onChange = () => {
      if (document.visibilityState === 'hidden') done();
    };
    document.addEventListener('visibilitychange', onChange);
    void painted.then(done);
    onChange();
  });
}
