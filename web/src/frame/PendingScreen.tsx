// What a route shows until its screen is plugged into the routes table.
import { t, type MessageKey } from '../i18n';
import { EmptyState } from '../ui/EmptyState';

export function pendingScreen(label: MessageKey) {
  return function PendingScreen() {
    return (
      <EmptyState title={t('placeholder.title', { screen: t(label) })}>
        <p>{t('placeholder.body')}</p>
      </EmptyState>
    );
  };
}
