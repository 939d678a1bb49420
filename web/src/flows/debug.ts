// The developer tools: F12 opens them once the build's code has unlocked the gate.
import { NativeError, invoke } from '../native/bridge';
import { showError } from '../state/notices';

export async function unlockDebug(code: string): Promise<boolean> {
  try {
    await invoke('debug_enable', { code });
    return true;
  } catch (error) {
    showError(error, 'debug');
    return false;
  }
}

export function startDebugKey(): () => void {
  const onKey = (event: KeyboardEvent) => {
    if (event.key !== 'F12') return;
    event.preventDefault();
    invoke('debug_open_devtools', {}).catch((error: unknown) => {
      if (!(error instanceof NativeError && error.code === 'debug_disabled')) showError(error, 'debug');
    });
  };
  window.addEventListener('keydown', onKey);
  return () => window.removeEventListener('keydown', onKey);
}
