// The account: not configured in this build, signed out, waiting for the browser, or
// signed in with who it is; signing out, optionally removing this account's offline data.
import { useEffect, useState } from 'preact/hooks';
import '../screens.css';
import { readIdentity, signOutAndForget, type Who } from '../../flows/accountDetails';
import { account, signIn, signOut, type AccountState } from '../../flows/signin';
import { t } from '../../i18n';
import { Button } from '../../ui/Button';
import { Confirm } from '../Confirm';
import { OutcomeBanner, useOutcome } from '../Outcome';

export default function AccountScreen() {
  const state = account.value;
  const { outcome, run } = useOutcome();
  return (
    <section class="screen account-screen" aria-labelledby="account-title">
      <div class="screen-header">
        <h1 id="account-title">{t('account.title')}</h1>
      </div>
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
      {state.status === 'signed-in' && <SignedIn state={state} run={run} />}
    </section>
  );
}

interface SignedInProps {
  state: Extract<AccountState, { status: 'signed-in' }>;
  run(work: () => Promise<unknown>, done?: string): Promise<boolean>;
}

function SignedIn({ state, run }: SignedInProps) {
  const [who, setWho] = useState<Who | null>(null);
  const [confirmRemove, setConfirmRemove] = useState(false);
  useEffect(() => {
    if (state.user) return setWho({ name: state.user.name, email: state.user.email });
    void readIdentity().then(setWho);
  }, [state]);

  async function signOutAndRemove() {
    setConfirmRemove(false);
    await run(() => signOutAndForget(state.userId), t('account.removed'));
  }

  return (
    <>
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
      {confirmRemove && (
        <Confirm
          title={t('account.removeTitle')}
          body={t('account.removeBody')}
          confirm={t('account.signOutRemove')}
          onConfirm={() => void signOutAndRemove()}
          onCancel={() => setConfirmRemove(false)}
        />
      )}
    </>
  );
}
