// Entry module: tells native code the web view's agent once, then loads the app.
import { call, hasBridge } from './native';
import { setUserAgents, type UserAgents } from './userAgents';

const FAILURE_TEXT = 'Unable to initialize the app. Please restart and try again.';

async function boot(): Promise<void> {
  if (hasBridge()) {
    setUserAgents(await call<UserAgents>('configure_user_agent', { base: navigator.userAgent }));
  }
  const main = await import('./main');
  main.start();
}

boot().catch((error: unknown) => {
  console.error('Application initialization failed:', error);
  const root = document.getElementById('root');
  if (root) root.textContent = FAILURE_TEXT;
});
