// The window's own title bar: the window has no system decorations, so dragging,
// minimising, maximising and closing go through the window component.
import { useEffect, useState } from 'preact/hooks';
import {
  closeWindow,
  isMaximized as readMaximized,
  minimizeWindow,
  startDragging,
  toggleMaximized,
} from '../flows/windows';
import { t } from '../i18n';
import { Icon } from './Icon';
import './titlebar.css';

export function TitleBar({ title }: { title: string }) {
  const [isMaximized, setMaximized] = useState(false);
  useEffect(() => {
    const refresh = () => void readMaximized().then(setMaximized);
    refresh();
    // Maximising resizes the web view, so its resize event is the one signal needed.
    window.addEventListener('resize', refresh);
    return () => window.removeEventListener('resize', refresh);
  }, []);

  const onMouseDown = (event: MouseEvent) => {
    if (event.button !== 0 || (event.target as Element).closest('button')) return;
    if (event.detail === 2) void toggleMaximized();
    else void startDragging();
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
          onClick={() => void minimizeWindow()}
        >
          <Icon name="minimize" size={14} />
        </button>
        <button
          type="button"
          aria-label={t(isMaximized ? 'titlebar.restore' : 'titlebar.maximize')}
          title={t(isMaximized ? 'titlebar.restore' : 'titlebar.maximize')}
          onClick={() => void toggleMaximized()}
        >
          <Icon name={isMaximized ? 'restore' : 'maximize'} size={14} />
        </button>
        <button
          type="button"
          class="titlebar-close"
          aria-label={t('titlebar.close')}
          title={t('titlebar.close')}
          onClick={() => void closeWindow()}
        >
          <Icon name="close" size={14} />
        </button>
      </div>
    </header>
  );
}
