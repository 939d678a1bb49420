// A banner for each permission the chosen sources need and the desktop has not granted.
import { openPermissionSettings } from '../../flows/audioSetup';
import { t } from '../../i18n';
import type { PermissionKind } from '../../native/types';
import { errorMessage } from '../../state/notices';
import { Button } from '../../ui/Button';

interface Props {
  missing: PermissionKind[];
  ask(kind: PermissionKind): Promise<boolean>;
  setError(text: string): void;
}

export function PermissionBanners({ missing, ask, setError }: Props) {
  async function allow(kind: PermissionKind) {
    try {
      await ask(kind);
    } catch (e) {
      setError(errorMessage(e));
    }
  }

  async function openSettings(kind: PermissionKind) {
    try {
      await openPermissionSettings(kind);
    } catch {
      setError(t('record.permission.noSettings'));
    }
  }

  return (
    <>
      {missing.map((kind) => (
        <div key={kind} class="banner banner-warning" role="status">
          <span>{t(kind === 'microphone' ? 'record.permission.microphone' : 'record.permission.system')}</span>
          <Button onClick={() => void allow(kind)}>{t('record.permission.allow')}</Button>
          <Button kind="quiet" onClick={() => void openSettings(kind)}>
            {t('record.permission.openSettings')}
          </Button>
        </div>
      ))}
    </>
  );
}
