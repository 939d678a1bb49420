// The main window's layout: title bar, navigation, the status banner, the current
// screen and the notices. The widget window's path gets its screen alone.
import { Route, Switch } from 'wouter-preact';
import { t } from '../i18n';
import { TitleBar } from '../ui/TitleBar';
import { Nav } from './Nav';
import { ScreenSlot } from './ScreenSlot';
import { routes, shownRoutes } from './routes';
import { StatusBanner } from './StatusBanner';
import { Notices } from './Notices';
import { OpenNote } from './OpenNote';
import { Palette } from './Palette';
import { RecoveryOffer } from './RecoveryOffer';
import { SavedNotice } from './SavedNotice';
import './frame.css';

function Screens({ layout }: { layout: 'main' | 'bare' }) {
  return (
    <Switch>
      {shownRoutes()
        .filter((route) => route.layout === layout)
        .map((route) => (
          <Route key={route.path} path={route.path}>
            {(params) => <ScreenSlot route={route} params={params} />}
          </Route>
        ))}
      <Route>{() => <ScreenSlot route={routes[0]} params={{}} />}</Route>
    </Switch>
  );
}

export function Frame() {
  return (
    <Switch>
      <Route path="/widget">{() => <Screens layout="bare" />}</Route>
      <Route>
        {() => (
          <div class="frame">
            <TitleBar title={t('app.name')} />
            <div class="frame-body">
              <Nav />
              <div class="frame-main">
                <StatusBanner />
                <Notices />
                <main class="frame-screen" id="screen">
                  <Screens layout="main" />
                </main>
              </div>
            </div>
            <RecoveryOffer />
            <SavedNotice />
            <OpenNote />
            <Palette />
          </div>
        )}
      </Route>
    </Switch>
  );
}
