// @vitest-environment happy-dom
import { cleanup, fireEvent, render, screen, within } from '@testing-library/preact';
import { afterEach, describe, expect, it } from 'vitest';
import { installBridge } from '../../testing/scriptedBridge';
import { answer } from '../testing/answers';
import { ShortcutsSection } from './ShortcutsSection';

type Grant = { action: string; state: string; trigger: string; message: string };
const grant = (action: string, state: string, trigger = '', message = ''): Grant => ({
  action,
  state,
  trigger,
  message,
});

function nativeSide(
  status: { mechanism: string; shortcuts: Grant[] },
  overrides: Record<string, (args: Record<string, unknown>) => unknown> = {},
) {
  const bridge = installBridge({
    shortcuts_get: answer({ toggleRecording: 'CommandOrControl+Shift+R', togglePause: 'CommandOrControl+Shift+P' }),
    shortcuts_set: answer([]),
    shortcuts_status: answer(status),
    shell_desktop_support: answer({ globalShortcuts: status.mechanism !== 'unavailable', tray: true }),
    ...overrides,
  });
  render(<ShortcutsSection />);
  return bridge;
}

const section = () => screen.findByRole('region', { name: 'Shortcuts' });
const field = async (label: string) =>
  (await within(await section()).findByLabelText(label)).closest('div') as HTMLElement;

afterEach(() => cleanup());

describe('ShortcutsSection', () => {
  it('says per shortcut what the desktop granted, in its own words', async () => {
    nativeSide({
      mechanism: 'portal',
      shortcuts: [
        grant('toggleRecording', 'granted', 'Ctrl+Shift+R (bound by the desktop)'),
        grant('togglePause', 'refused', '', 'the user did not allow it'),
      ],
    });
    const record = await field('Start or stop recording');
    await within(record).findByText('Set up by the desktop: Ctrl+Shift+R (bound by the desktop)');
    const pause = await field('Pause or resume recording');
    await within(pause).findByText('The desktop did not grant this shortcut, so it does nothing.');
    // The native reason is for the log, not for the user.
    expect(pause.textContent).not.toContain('the user did not allow it');
  });

  it('shows a shortcut as waiting while the desktop asks the user, then what the desktop answered', async () => {
    const bridge = nativeSide({
      mechanism: 'portal',
      shortcuts: [grant('toggleRecording', 'pending'), grant('togglePause', 'pending')],
    });
    const record = await field('Start or stop recording');
    await within(record).findByText(/Waiting for the desktop/);
    bridge.emit('shortcuts://changed', {
      mechanism: 'portal',
      shortcuts: [grant('toggleRecording', 'granted', 'Ctrl+Shift+R'), grant('togglePause', 'refused')],
    });
    await within(record).findByText('Set up by the desktop: Ctrl+Shift+R');
    await within(await field('Pause or resume recording')).findByText(/did not grant this shortcut/);
  });

  it('says so where the desktop grants no shortcuts at all', async () => {
    nativeSide({
      mechanism: 'unavailable',
      shortcuts: [grant('toggleRecording', 'refused'), grant('togglePause', 'refused')],
    });
    await within(await section()).findByText(/does not let applications have shortcuts that work everywhere/);
    expect(within(await section()).queryByRole('textbox')).toBeNull();
  });

  it.each(['Ctrl+K', ' control + k ', 'CommandOrControl+KeyK'])(
    'refuses the command palette key %j before asking the desktop',
    async (text) => {
      const bridge = nativeSide({
        mechanism: 'keyGrab',
        shortcuts: [
          grant('toggleRecording', 'granted', 'Ctrl+Shift+R'),
          grant('togglePause', 'granted', 'Ctrl+Shift+P'),
        ],
      });
      const pause = (await within(await section()).findByLabelText('Pause or resume recording')) as HTMLInputElement;
      fireEvent.input(pause, { target: { value: text } });
      fireEvent.click(within(await section()).getByRole('button', { name: 'Save shortcuts' }));
      await within(pause.closest('div') as HTMLElement).findByText(/opens the command palette/);
      expect(pause.getAttribute('aria-invalid')).toBe('true');
      expect(bridge.callsOf('shortcuts_set')).toEqual([]);
    },
  );

  it('lets Ctrl+Shift+K and Alt+K through, and reads the grants again after a save', async () => {
    const bridge = nativeSide({
      mechanism: 'keyGrab',
      shortcuts: [grant('toggleRecording', 'granted', 'Ctrl+Shift+K'), grant('togglePause', 'granted', 'Alt+K')],
    });
    const record = (await within(await section()).findByLabelText('Start or stop recording')) as HTMLInputElement;
    fireEvent.input(record, { target: { value: 'Ctrl+Shift+K' } });
    const pause = within(await section()).getByLabelText('Pause or resume recording') as HTMLInputElement;
    fireEvent.input(pause, { target: { value: 'Alt+K' } });
    fireEvent.click(within(await section()).getByRole('button', { name: 'Save shortcuts' }));
    await within(await section()).findByText('The shortcuts are saved and work now.');
    expect(bridge.callsOf('shortcuts_set')).toEqual([
      { config: { toggleRecording: 'Ctrl+Shift+K', togglePause: 'Alt+K' } },
    ]);
    expect(bridge.callsOf('shortcuts_status').length).toBe(2);
  });
});
