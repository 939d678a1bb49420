// The application after boot: the language, then the frame with its router.
import { render } from 'preact';
import { Router } from 'wouter-preact';
import { reportFirstPaint } from './flows/firstPaint';
import { applyStoredLanguage } from './flows/language';
import { Frame } from './frame/Frame';
import { hasBridge } from './native/bridge';
import { followRecording } from './state/recording';
import './ui/tokens.css';
import './ui/base.css';

export async function start(): Promise<void> {
  await applyStoredLanguage(navigator.languages);
  const root = document.getElementById('root');
  if (!root) return;
  followRecording();
  render(
    <Router>
      <Frame />
    </Router>,
    root,
  );
  reportFirstPaint();
  // The flows wait on native calls and the network; the frame is up already. They belong
  // to the main window: the widget only shows the recording and its own prompts.
  if (hasBridge() && !location.pathname.startsWith('/widget')) void import('./flows/app').then(({ startFlows }) => startFlows());
}
