// Who the signed-in account is, read from its identity, and signing out with its
// offline data removed from this computer.
import { invoke } from '../native/bridge';
import { signOut } from './signin';

export interface Who {
  name: string | null;
  email: string | null;
}

function claimText(claims: Record<string, unknown>, key: string): string | null {
  const value = claims[key];
  return typeof value === 'string' && value !== '' ? value : null;
}

// Who the identity's claims name, for an account the service has not described; an
// identity that cannot be read names nobody.
export async function readIdentity(): Promise<Who> {
  try {
    const claims = await invoke('plugin:logto|get_id_token_claims', {});
    return { name: claimText(claims, 'name') ?? claimText(claims, 'username'), email: claimText(claims, 'email') };
  } catch {
    return { name: null, email: null };
  }
}

export async function signOutAndForget(userId: string): Promise<void> {
  await signOut();
  await invoke('offline_clear_user', { userId });
}
