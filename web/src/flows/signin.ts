// Signing in through the identity tenant: the browser returns to "ostrel://callback" as a
// deep link; its access token buys a session of the service's own. The user id is the
// tenant's subject, so the offline context opens even when the service is unreachable.
import { signal } from '@preact/signals';
import { invoke, listen, NativeError } from '../native/bridge';
import { services, type User } from '../service/api';
import { hasSession, setSessionToken } from '../service/client';
import { serviceConfig, serviceConfigured, signinConfigured } from '../service/config';
import { ServiceError, isUnreachable } from '../service/http';
import { t } from '../i18n';
import { errorMessage, showError, showNotice } from '../state/notices';
import { switchUser } from './context';
import { isRefusedSession } from './drain';
import { log } from './log';

export const REDIRECT_URI = 'ostrel://callback';
export const SIGNED_OUT_URI = 'ostrel://signed-out';
const SCOPES = [
  'profile',
  'email',
  'phone',
  'address',
  'custom_data',
  'identities',
  'urn:logto:scope:sessions',
  'urn:logto:scope:trusted_devices',
];

export type AccountState =
  { status: 'signed-out' } | { status: 'signing-in' } | { status: 'signed-in'; userId: string; user: User | null };
export const account = signal<AccountState>({ status: 'signed-out' });

let configured = false;
// Bringing the window forward is for a link the client acts on, and at most once a
// second: another local program can send links as fast as it likes.
const FOCUS_INTERVAL_MS = 1000;
let focusedAt = -Infinity;

function bringForward(): void {
  const now = performance.now();
  if (now - focusedAt < FOCUS_INTERVAL_MS) return;
  focusedAt = now;
  void invoke('plugin:window|set_focus', {}).catch(() => {});
}

async function configure(): Promise<void> {
  if (configured) return;
  const { signinEndpoint: endpoint, signinAppId: appId } = serviceConfig();
  await invoke('plugin:logto|configure', { config: { endpoint, appId, scopes: SCOPES } });
  configured = true;
}

// Same scheme, host and path as the redirect: the query carries the code.
export function isCallback(url: string): boolean {
  try {
    const got = new URL(url);
    const want = new URL(REDIRECT_URI);
    return got.protocol === want.protocol && got.host === want.host && got.pathname === want.pathname;
  } catch {
    return false;
  }
}

async function subjectOfIdToken(): Promise<string | null> {
  const claims = await invoke('plugin:logto|get_id_token_claims', {});
  return typeof claims.sub === 'string' && claims.sub !== '' ? claims.sub : null;
}

function signedInAs(userId: string): boolean {
  const now = account.value;
  return now.status === 'signed-in' && now.userId === userId;
}

// Trades the tenant's access token for the service's session; a failure leaves the
// user signed in locally and is said once. True when the session is open.
async function openSession(userId: string): Promise<boolean> {
  if (!serviceConfigured()) return false;
  try {
    const session = await services.createSession(await invoke('plugin:logto|get_access_token', {}));
    if (session.user.id !== userId) throw new ServiceError('answer', 'the service answered for another user');
    // Signed out or switched meanwhile: this session is nobody's.
    if (!signedInAs(userId)) return false;
    setSessionToken(session.token);
    account.value = { status: 'signed-in', userId, user: session.user };
    log('info', 'service session opened');
    return true;
  } catch (error) {
    log('warn', `service session failed: ${(error as Error).message}`);
    if (error instanceof NativeError && error.code === REFUSED_IDENTITY) {
      identityRefused(userId, error);
      return false;
    }
    if (isRefusedSession(error)) refusedFor = userId;
    if (!isUnreachable(error)) showError(error, 'session');
    return false;
  }
}

// One exchange at a time; the user it is for, so that a later user never takes its answer.
let opening: { userId: string; done: Promise<boolean> } | null = null;
// The user whose stored sign-in the service refused: no more exchanges until a new sign-in.
let refusedFor: string | null = null;

function openTracked(userId: string): Promise<boolean> {
  const done = openSession(userId).finally(() => {
    if (opening?.done === done) opening = null;
  });
  opening = { userId, done };
  return done;
}

// Opens the service session with the stored sign-in when there is none: after a start
// without the service, each time the network is back, and when the service says ours is
// gone. An exchange already under way is waited for, and tried once more when it failed:
// it may have begun before the network came back.
export async function ensureSession(): Promise<boolean> {
  for (let joined = false; ; joined = true) {
    const now = account.value;
    if (now.status !== 'signed-in' || refusedFor === now.userId) return false;
    if (hasSession()) return true;
    if (opening?.userId !== now.userId) return openTracked(now.userId);
    if ((await opening.done) || joined) return hasSession();
  }
}

// The service refused our session: a new one from the stored sign-in, or the user is
// asked to sign in again.
export async function renewSession(): Promise<boolean> {
  const refusedBefore = refusedFor;
  setSessionToken(null);
  if (await ensureSession()) return true;
  // Said once, by the renewal the service refused.
  if (refusedFor !== null && refusedFor !== refusedBefore) sessionExpired();
  return false;
}

async function becomeSignedIn(): Promise<void> {
  const userId = await subjectOfIdToken();
  if (!userId) throw new Error('the sign-in has no subject');
  refusedFor = null;
  account.value = { status: 'signed-in', userId, user: null };
  await switchUser(userId);
  await openTracked(userId);
}

const UNTOUCHED = new Set(['no_session', 'redirect_mismatch', 'state_mismatch', 'invalid_url']);

export async function handleDeepLink(url: string): Promise<void> {
  if (url.startsWith(SIGNED_OUT_URI)) return;
  if (!isCallback(url)) {
    log('warn', `ignored a deep link that is not a sign-in callback: ${url}`);
    showNotice({ id: 'deep-link', tone: 'warning', text: t('signin.callbackForeign'), timeoutMs: 10_000 });
    return;
  }
  // Every callback is judged, each on its own: the native side refuses at once one that
  // is not the pending sign-in's, so a flood of forged ones cannot hold up the real one.
  log('info', '收到登录回调深链,开始处理');
  try {
    await configure();
    await invoke('plugin:logto|handle_callback', { url });
    log('info', 'sign-in callback accepted');
    bringForward();
    await becomeSignedIn();
  } catch (error) {
    // Refused before it touched the pending sign-in (a stale or forged link): the tokens
    // and the sign-in under way are as they were.
    if (error instanceof NativeError && UNTOUCHED.has(error.code)) {
      log('warn', `ignored a sign-in callback (${error.code}): ${error.message}`);
      return;
    }
    log('error', `sign-in callback failed: ${(error as Error).message}`);
    account.value = { status: 'signed-out' };
    showNotice({
      id: 'signin',
      tone: 'error',
      text: t('signin.failed', { reason: errorMessage(error) }),
      timeoutMs: 15_000,
    });
  }
}

export async function signIn(): Promise<void> {
  if (!signinConfigured()) {
    showNotice({ id: 'signin', tone: 'warning', text: t('service.notConfigured'), timeoutMs: 10_000 });
    return;
  }
  try {
    await configure();
    account.value = { status: 'signing-in' };
    await invoke('plugin:logto|sign_in', { options: { redirectUri: REDIRECT_URI } });
  } catch (error) {
    account.value = { status: 'signed-out' };
    log('error', `sign-in failed to start: ${(error as Error).message}`);
    showError(error, 'signin');
  }
}

export async function signOut(): Promise<void> {
  await services.endSession().catch(() => {});
  setSessionToken(null);
  try {
    await invoke('plugin:logto|sign_out', { postLogoutRedirectUri: SIGNED_OUT_URI });
    log('info', 'signed out');
  } catch (error) {
    log('warn', `sign-out: ${(error as Error).message}`);
  }
  account.value = { status: 'signed-out' };
  await switchUser(null);
}

// The tenant answered a refresh with an identity the plugin refused: it has ended the
// sign-in and cleared the tokens, so the user is signed out here too, told why and asked
// to sign in again.
const REFUSED_IDENTITY = 'invalid_id_token';

function identityRefused(userId: string, error: NativeError): void {
  if (!signedInAs(userId)) return;
  setSessionToken(null);
  account.value = { status: 'signed-out' };
  void switchUser(null);
  showNotice({
    id: 'session',
    tone: 'warning',
    text: t('signin.failed', { reason: error.message }),
    action: { label: t('signin.action'), run: signIn },
  });
}

// The service refused our stored sign-in: the user signs in again.
function sessionExpired(): void {
  setSessionToken(null);
  showNotice({
    id: 'session',
    tone: 'warning',
    text: t('signin.expired'),
    action: { label: t('signin.action'), run: signIn },
  });
}

export async function startSignIn(): Promise<() => void> {
  const stop = listen<string[] | string>('deep-link://new-url', (urls) => {
    for (const url of Array.isArray(urls) ? urls : [urls]) void handleDeepLink(url);
  });
  if (!signinConfigured()) return stop;
  try {
    await configure();
    if (await invoke('plugin:logto|is_authenticated', {})) await becomeSignedIn();
  } catch (error) {
    log('warn', `restoring the sign-in failed: ${(error as Error).message}`);
  }
  try {
    const current = await invoke('plugin:deep-link|get_current', {});
    const callback = (current ?? []).find(isCallback);
    if (callback && account.value.status !== 'signed-in') await handleDeepLink(callback);
  } catch (error) {
    log('warn', `reading the current deep link failed: ${(error as Error).message}`);
  }
  return stop;
}
