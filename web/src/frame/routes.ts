// The screens and their paths. A screen lives in its own folder under screens/ and is
// plugged in here by a lazy import of its module, whose default export is the screen
// component: load: () => import('../screens/recordings/RecordingsScreen'),
// Paths are wouter patterns; every one survives a reload (the app scheme serves the
// entry page for unknown paths).
import type { ComponentType } from 'preact';
import type { MessageKey } from '../i18n';
import type { IconName } from '../ui/Icon';
import type { ScreenProps } from '../screens/screenProps';
import { cloudAvailable } from '../service/config';

export type ScreenModule = { default: ComponentType<ScreenProps> };

export interface ScreenRoute {
  path: string;
  // The navigation entry: its label, icon and target; routes without one are reached
  // from other screens.
  nav?: { label: MessageKey; icon: IconName; href: string };
  // "main": inside the frame; "bare": the whole window (the recording widget).
  layout: 'main' | 'bare';
  // A screen of the service's data, left out of a build without the service.
  cloud?: true;
  load: () => Promise<ScreenModule>;
}

export const routes: ScreenRoute[] = [
  {
    path: '/',
    layout: 'main',
    nav: { label: 'nav.record', icon: 'record', href: '/' },
    load: () => import('../screens/record/RecordScreen'),
  },
  {
    path: '/recordings/:id?',
    layout: 'main',
    nav: { label: 'nav.recordings', icon: 'recordings', href: '/recordings' },
    load: () => import('../screens/recordings/RecordingsScreen'),
  },
  {
    path: '/notes/:id?',
    layout: 'main',
    cloud: true,
    nav: { label: 'nav.notes', icon: 'notes', href: '/notes' },
    load: () => import('../screens/notes/NotesScreen'),
  },
  {
    path: '/uploads',
    layout: 'main',
    cloud: true,
    nav: { label: 'nav.uploads', icon: 'uploads', href: '/uploads' },
    load: () => import('../screens/uploads/UploadsScreen'),
  },
  {
    path: '/settings/:section?',
    layout: 'main',
    nav: { label: 'nav.settings', icon: 'settings', href: '/settings' },
    load: () => import('../screens/settings/SettingsScreen'),
  },
  {
    path: '/account',
    layout: 'main',
    cloud: true,
    nav: { label: 'nav.account', icon: 'account', href: '/account' },
    load: () => import('../screens/account/AccountScreen'),
  },
  { path: '/widget', layout: 'bare', load: () => import('../screens/widget/WidgetScreen') },
];

// The screens this build offers.
export function shownRoutes(): ScreenRoute[] {
  return routes.filter((route) => !route.cloud || cloudAvailable());
}
