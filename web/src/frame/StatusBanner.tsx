// One line under the title bar while cloud features cannot work: offline, or not
// configured in this build. Local work is never blocked by it.
import { net } from '../flows/net';
import { serviceConfigured } from '../service/config';
import { t } from '../i18n';
import { Icon } from '../ui/Icon';

export function StatusBanner() {
  const text = !serviceConfigured() ? null : !net.value.online ? t('status.offline') : null;
  if (!text) return null;
  return (
    <div class="status-banner" role="status">
      <Icon name="offline" size={16} />
      <span>{text}</span>
    </div>
  );
}
