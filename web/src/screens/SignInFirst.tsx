// What a screen of the account's data shows while nobody is signed in: where to sign in.
import type { MessageKey } from '../i18n';
import { t } from '../i18n';
import { EmptyState } from '../ui/EmptyState';

export function SignInFirst({ title, body }: { title: MessageKey; body: MessageKey }) {
  return <EmptyState title={t(title)}>{t(body)}</EmptyState>;
}
