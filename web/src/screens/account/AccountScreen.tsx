// The account: not configured in this build, signed out, waiting for the browser, or
// signed in with who it is; signing out, optionally removing this account's offline data.
import { useEffect, useState } from 'preact/hooks';
import '../screens.css';
import { account, signIn, signOut } from '../../flows/signin';
import { t } from '../../i18n';
import { invoke } from '../../native/bridge';
import { Button } from '../../ui/Button';
import { Confirm } from '../Confirm';
import { OutcomeBanner, useOutcome } from '../Outcome';

interface Who {
  name: string | null;
  email: string | null;
}

function claimText(claims: Record<string, unknown>, key: string): string | null {
  const value = claims[key];
  return typeof value === 'string' && value !== '' ? value : null;
}

export default function AccountScreen() {
  const state = account.value;
  const [who, setWho] = useState<Who | null>(null);
  const [confirmRemove, setConfirmRemove] = useState(false);
  const { outcome, run } = useOutcome();

  useEffect(() => {
    if (state.status !== 'signed-in') return setWho(null);
    if (state.user) return setWho({ name: state.user.name, email: state.user.email });
    invoke('plugin:logto|get_id_token_claims', {}).then(
      (claims) =>
        setWho({ name: claimText(claims, 'name') ?? claimText(claims, 'username'), email: claimText(claims, 'email') }),
      () => setWho({ name: null, email: null }),
    );
  }, [state]);

  const header = (
    <div class="screen-header">
      <h1 id="account-title">{t('account.title')}</h1>
    </div>
  );

  async function signOutAndRemove(userId: string) {
    setConfirmRemove(false);
    await run(async () => {
      await signOut();
      await invoke('offline_clear_user', { userId });
    }, t('account.removed'));
  }

  return (
    <section class="screen account-screen" aria-labelledby="account-title">
      {header}
      <OutcomeBanner outcome={outcome} />
      {state.status === 'signed-out' && (
        <div class="card account-card">
          <h2>{t('account.signedOut.title')}</h2>
          <p class="hint">{t('account.signedOut.body')}</p>
          <div class="actions start">
            <Button kind="primary" onClick={() => void signIn()}>
              {t('account.signIn')}
            </Button>
          </div>
        </div>
      )}
      {state.status === 'signing-in' && (
        <div class="card account-card" role="status">
          <h2>{t('account.waiting.title')}</h2>
          <p class="hint">{t('account.waiting.body')}</p>
          <div class="actions start">
            <Button onClick={() => void signIn()}>{t('account.waiting.again')}</Button>
          </div>
        </div>
      )}
      {state.status === 'signed-in' && (
        <div class="card account-card">
          <h2>{who?.name ?? t('account.signedIn.title')}</h2>
          {who?.email && <p class="hint">{who.email}</p>}
          <div class="actions start">
            <Button onClick={() => void run(signOut)}>{t('account.signOut')}</Button>
            <Button kind="danger" onClick={() => setConfirmRemove(true)}>
              {t('account.signOutRemove')}
            </Button>
          </div>
        </div>
      )}
      {confirmRemove && state.status === 'signed-in' && (
        <Confirm
          title={t('account.removeTitle')}
          body={t('account.removeBody')}
          confirm={t('account.signOutRemove')}
          onConfirm={() => void signOutAndRemove(state.userId)}
          onCancel={() => setConfirmRemove(false)}
        />
      )}
    </section>
  );
}
