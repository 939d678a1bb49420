// The notice stack in the bottom corner. Texts are rendered as text: they may carry
// titles, device names or service messages.
import { dismissNotice, notices } from '../state/notices';
import { t } from '../i18n';
import { Button } from '../ui/Button';
import { Icon } from '../ui/Icon';

export function Notices() {
  const list = notices.value;
  return (
    <div class="notices" aria-live="polite">
      {list.map((notice) => (
        <div key={notice.id} class={`notice notice-${notice.tone}`} role={notice.tone === 'error' ? 'alert' : 'status'}>
          <div class="notice-text">
            {notice.title && <strong>{notice.title}</strong>}
            <span>{notice.text}</span>
          </div>
          {notice.action && (
            <Button kind="primary" onClick={() => void notice.action!.run()}>
              {notice.action.label}
            </Button>
          )}
          <button
            type="button"
            class="notice-close"
            aria-label={t('notice.dismiss')}
            onClick={() => dismissNotice(notice.id)}
          >
            <Icon name="close" size={14} />
          </button>
        </div>
      ))}
    </div>
  );
}
