// Entry module: tells native code the web view's agent once, then loads the app.
import { hasBridge, invoke } from './native/bridge';
import { setUserAgents } from './native/userAgents';

const FAILURE_TEXT = 'Unable to initialize the app. Please restart and try again.';

async function boot(): Promise<void> {
  if (hasBridge()) {
    setUserAgents(await invoke('configure_user_agent', { base: navigator.userAgent }));
  }
  // The whole-program test build drives the app; every other build drops these lines.
  const driver = import.meta.env.MODE === 'e2e' ? await import('./testing/driver') : null;
  await driver?.prepare();
  const main = await import('./main');
  await main.start();
  await driver?.run();
}

boot().catch((error: unknown) => {
  console.error('Application initialization failed:', error);
  const root = document.getElementById('root');
  if (root) root.textContent = FAILURE_TEXT;
});
