// The window's own title bar: the window has no system decorations, so dragging,
// minimising, maximising and closing go through the window component.
import { useEffect, useState } from 'preact/hooks';
import { invoke } from '../native/bridge';
import { t } from '../i18n';
import { Icon } from './Icon';
import './titlebar.css';

async function maximized(): Promise<boolean> {
  try {
    return await invoke('plugin:window|is_maximized', {});
  } catch {
    return false;
  }
}

// Window commands fail only without a window (a plain browser): nothing to do then.
function windowCommand(name: 'plugin:window|minimize' | 'plugin:window|toggle_maximize' | 'plugin:window|close') {
  invoke(name, {}).catch(() => {});
}

export function TitleBar({ title }: { title: string }) {
  const [isMaximized, setMaximized] = useState(false);
  useEffect(() => {
    const refresh = () => void maximized().then(setMaximized);
    refresh();
    // Maximising resizes the web view, so its resize event is the one signal needed.
    window.addEventListener('resize', refresh);
    return () => window.removeEventListener('resize', refresh);
  }, []);

  const onMouseDown = (event: MouseEvent) => {
    if (event.button !== 0 || (event.target as Element).closest('button')) return;
    if (event.detail === 2) windowCommand('plugin:window|toggle_maximize');
    else invoke('plugin:window|start_dragging', {}).catch(() => {});
  };

  return (
    <header class="titlebar" onMouseDown={onMouseDown}>
      <span class="titlebar-brand" aria-hidden="true" />
      <span class="titlebar-title">{title}</span>
      <div class="titlebar-controls">
        <button
          type="button"
          aria-label={t('titlebar.minimize')}
          title={t('titlebar.minimize')}
          onClick={() => windowCommand('plugin:window|minimize')}
        >
          <Icon name="minimize" size={14} />
        </button>
        <button
          type="button"
          aria-label={t(isMaximized ? 'titlebar.restore' : 'titlebar.maximize')}
          title={t(isMaximized ? 'titlebar.restore' : 'titlebar.maximize')}
          onClick={() => windowCommand('plugin:window|toggle_maximize')}
        >
          <Icon name={isMaximized ? 'restore' : 'maximize'} size={14} />
        </button>
        <button
          type="button"
          class="titlebar-close"
          aria-label={t('titlebar.close')}
          title={t('titlebar.close')}
          onClick={() => windowCommand('plugin:window|close')}
        >
          <Icon name="close" size={14} />
        </button>
      </div>
    </header>
  );
}
