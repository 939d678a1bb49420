// Loads a route's screen chunk once and renders it; a chunk that fails to load says so
// instead of leaving the window blank.
import { useEffect, useState } from 'preact/hooks';
import type { ComponentType } from 'preact';
import { t } from '../i18n';
import { EmptyState } from '../ui/EmptyState';
import type { ScreenProps } from '../screens/screenProps';
import type { ScreenRoute } from './routes';

const loaded = new Map<ScreenRoute, ComponentType<ScreenProps>>();

export function ScreenSlot({ route, params }: { route: ScreenRoute; params: ScreenProps['params'] }) {
  const [screen, setScreen] = useState(() => loaded.get(route) ?? null);
  const [failed, setFailed] = useState<string | null>(null);
  useEffect(() => {
    if (loaded.has(route)) {
      setScreen(() => loaded.get(route)!);
      return;
    }
    let current = true;
    setScreen(null);
    setFailed(null);
    route.load().then(
      (module) => {
        loaded.set(route, module.default);
        if (current) setScreen(() => module.default);
      },
      (error: unknown) => current && setFailed(error instanceof Error ? error.message : String(error)),
    );
    return () => {
      current = false;
    };
  }, [route]);

  if (failed !== null) return <EmptyState title={t('error.general', { message: failed })} />;
  if (!screen) return <div class="screen-loading" aria-busy="true" />;
  const Screen = screen;
  return <Screen params={params} />;
}
