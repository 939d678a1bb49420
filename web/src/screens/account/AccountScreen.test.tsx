// @vitest-environment happy-dom
import { cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/preact';
import { afterEach, describe, expect, it } from 'vitest';
import { account } from '../../flows/signin';
import { overrideServiceConfig, serviceConfig } from '../../service/config';
import { installBridge } from '../../testing/scriptedBridge';
import { answer } from '../testing/answers';
import AccountScreen from './AccountScreen';

const configured = serviceConfig();

function nativeSide() {
  return installBridge({
    'plugin:logto|configure': answer(null),
    'plugin:logto|sign_in': answer(null),
    'plugin:logto|sign_out': answer(null),
    'plugin:logto|get_id_token_claims': answer({ sub: 'u1', name: 'Ann <Lee>', email: 'ann@example.test' }),
    'plugin:http|fetch': () => {
      throw { code: 'http.network', message: 'offline' };
    },
    offline_close_user: answer(null),
    offline_clear_user: answer(null),
    shell_log: answer(null),
  });
}

afterEach(() => {
  cleanup();
  account.value = { status: 'signed-out' };
  overrideServiceConfig(configured);
});

describe('AccountScreen', () => {
  it('signs in through the browser and waits for it', async () => {
    const bridge = nativeSide();
    render(<AccountScreen />);
    fireEvent.click(await screen.findByRole('button', { name: 'Sign in' }));
    await screen.findByRole('heading', { name: 'Waiting for the browser…' });
    expect(bridge.callsOf('plugin:logto|sign_in')).toEqual([{ options: { redirectUri: 'ostrel://callback' } }]);
  });

  it('shows who is signed in, and removes the offline data only after asking', async () => {
    const bridge = nativeSide();
    account.value = { status: 'signed-in', userId: 'u1', user: null };
    render(<AccountScreen />);
    expect(await screen.findByRole('heading', { name: 'Ann <Lee>' })).toBeTruthy();
    expect(screen.getByText('ann@example.test')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Sign out and remove offline data' }));
    fireEvent.click(within(screen.getByRole('alertdialog')).getByRole('button', { name: 'Cancel' }));
    expect(bridge.callsOf('plugin:logto|sign_out')).toEqual([]);
    fireEvent.click(screen.getByRole('button', { name: 'Sign out and remove offline data' }));
    fireEvent.click(
      within(screen.getByRole('alertdialog')).getByRole('button', { name: 'Sign out and remove offline data' }),
    );
    await screen.findByText(/offline data of the account was removed/);
    expect(bridge.callsOf('offline_clear_user')).toEqual([{ userId: 'u1' }]);
    await waitFor(() => expect(screen.getByRole('button', { name: 'Sign in' })).toBeTruthy());
  });
});
