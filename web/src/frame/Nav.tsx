import { Link, useRoute } from 'wouter-preact';
import { t } from '../i18n';
import { Icon } from '../ui/Icon';
import { RecordingIndicator } from './RecordingIndicator';
import { shownRoutes, type ScreenRoute } from './routes';

function NavItem({ route }: { route: ScreenRoute & { nav: NonNullable<ScreenRoute['nav']> } }) {
  const [active] = useRoute(route.path);
  return (
    <li>
      <Link
        href={route.nav.href}
        class={`nav-item${active ? ' nav-item-active' : ''}`}
        aria-current={active ? 'page' : undefined}
      >
        <Icon name={route.nav.icon} />
        <span>{t(route.nav.label)}</span>
      </Link>
    </li>
  );
}

export function Nav() {
  return (
    <nav class="nav" aria-label={t('nav.label')}>
      <RecordingIndicator />
      <ul>
        {shownRoutes().map(
          (route) => route.nav && <NavItem key={route.path} route={route as Parameters<typeof NavItem>[0]['route']} />,
        )}
      </ul>
    </nav>
  );
}
