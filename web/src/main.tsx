// The application after boot: the language, then the frame with its router.
import { render } from 'preact';
import { Router } from 'wouter-preact';
import { pickLocale, setLocale } from './i18n';
import { Frame } from './frame/Frame';
import { startFlows } from './flows/app';
import { hasBridge } from './native/bridge';
import './ui/tokens.css';
import './ui/base.css';

export async function start(): Promise<void> {
  await setLocale(pickLocale(navigator.languages));
  const root = document.getElementById('root');
  if (!root) return;
  render(
    <Router>
      <Frame />
    </Router>,
    root,
  );
  if (hasBridge()) await startFlows();
}
