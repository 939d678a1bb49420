// The application after boot: the language, then the frame with its router.
import { render } from 'preact';
import { Router } from 'wouter-preact';
import { applyStoredLanguage } from './flows/language';
import { Frame } from './frame/Frame';
import { hasBridge } from './native/bridge';
import './ui/tokens.css';
import './ui/base.css';

export async function start(): Promise<void> {
  await applyStoredLanguage(navigator.languages);
  const root = document.getElementById('root');
  if (!root) return;
  render(
    <Router>
      <Frame />
    </Router>,
    root,
  );
  // The flows wait on native calls and the network; the frame is up already.
  if (hasBridge()) void import('./flows/app').then(({ startFlows }) => startFlows());
}
