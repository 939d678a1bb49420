// The application after boot: the frame with its router, then the flows.
import { render } from 'preact';
import { Router } from 'wouter-preact';
import { paintedOrHidden, reportFirstPaint } from './flows/firstPaint';
import { Frame } from './frame/Frame';
import { hasBridge } from './native/bridge';
import { followRecording } from './state/recording';
import './ui/tokens.css';
import './ui/base.css';

export function start(): void {
  const root = document.getElementById('root');
  if (!root) return;
  // The window opens the entry page by its file name; inside the application that page
  // is "/", so the first screen is the one its navigation marks.
  if (location.pathname === '/index.html')
    history.replaceState(history.state, '', `/${location.search}${location.hash}`);
  followRecording();
  render(
    <Router>
      <Frame />
    </Router>,
    root,
  );
  const painted = reportFirstPaint();
  // The flows wait on native calls and the network; in a window on the screen they start
  // once the first frame is painted, so that loading and starting them does not hold it
  // back. They belong to the main window: the widget only shows the recording and its
  // own prompts.
  if (hasBridge() && !location.pathname.startsWith('/widget'))
    void paintedOrHidden(painted)
      .then(() => import('./flows/app'))
      .then(({ startFlows }) => startFlows());
}
