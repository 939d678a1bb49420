// Entry module: tells native code the web view's agent once, then starts the app.
import { applyStoredLanguage } from './flows/language';
import * as main from './main';
import { hasBridge, invoke } from './native/bridge';
import { setUserAgents } from './native/userAgents';

const FAILURE_TEXT = 'Unable to initialize the app. Please restart and try again.';

async function boot(): Promise<void> {
  // The agent and the stored language are asked for together, and the first render
  // waits on the slower answer only.
  const agents = hasBridge() ? invoke('configure_user_agent', { base: navigator.userAgent }) : null;
  const language = applyStoredLanguage(navigator.languages);
  // The whole-program test build drives the app; every other build drops these lines.
  const driver = import.meta.env.MODE === 'e2e' ? await import('./testing/driver') : null;
  await driver?.prepare();
  if (agents) setUserAgents(await agents);
  await language;
  main.start();
  await driver?.run();
}

boot().catch((error: unknown) => {
  console.error('Application initialization failed:', error);
  const root = document.getElementById('root');
  if (root) root.textContent = FAILURE_TEXT;
});
