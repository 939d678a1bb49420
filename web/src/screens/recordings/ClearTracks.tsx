// Freeing the space of every saved recording's source tracks, after asking.
import { clearSourceTracks } from '../../flows/library';
import { t } from '../../i18n';
import { formatBytes } from '../../i18n/intl';
import { errorMessage } from '../../state/notices';
import { AskFirst } from '../Confirm';
import type { Outcome } from '../Outcome';

interface Props {
  disabled: boolean;
  setOutcome(outcome: Outcome): void;
  cleared(): Promise<void>;
}

export function ClearTracks({ disabled, setOutcome, cleared }: Props) {
  async function clear() {
    try {
      const result = await clearSourceTracks();
      setOutcome({
        kind: 'success',
        text:
          result.recordings === 0
            ? t('recordings.clear.nothing')
            : t('recordings.clear.done', { size: formatBytes(result.freedBytes), count: result.recordings }),
      });
      await cleared();
    } catch (e) {
      setOutcome({ kind: 'error', text: errorMessage(e) });
    }
  }

  return (
    <AskFirst
      label={t('recordings.clear')}
      disabled={disabled}
      title={t('recordings.clear.confirmTitle')}
      body={t('recordings.clear.confirmBody')}
      confirm={t('recordings.clear.confirm')}
      onConfirm={() => void clear()}
    />
  );
}
