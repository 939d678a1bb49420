// A running import: its progress and the way to stop it.
import { t } from '../../i18n';
import { Button } from '../../ui/Button';
import { ProgressBar } from '../../ui/ProgressBar';

export function ImportProgress({ ratio, onCancel }: { ratio: number | null; onCancel(): void }) {
  return (
    <div class="card import-progress" role="status">
      <span>{t('recordings.import.running')}</span>
      <ProgressBar label={t('recordings.import.running')} ratio={ratio} />
      <Button kind="quiet" onClick={onCancel}>
        {t('common.cancel')}
      </Button>
    </div>
  );
}
