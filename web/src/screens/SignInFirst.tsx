// What a screen of the account's data shows while nobody is signed in: where to sign in,
// or, in a build without the service, that there is no account to sign in to.
import type { MessageKey } from '../i18n';
import { t } from '../i18n';
import { serviceConfigured, signinConfigured } from '../service/config';
import { EmptyState } from '../ui/EmptyState';

export function SignInFirst({ title, body }: { title: MessageKey; body: MessageKey }) {
  if (!serviceConfigured() || !signinConfigured()) {
    return <EmptyState title={t('service.notConfigured')}>{t('account.notConfigured.body')}</EmptyState>;
  }
  return <EmptyState title={t(title)}>{t(body)}</EmptyState>;
}
