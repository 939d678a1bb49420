// The whole-program test driver, in the test build only ("vite build --mode e2e"): it
// reads its steps from e2e_config's "web" member, points the service at the test's
// peers, and after the frame is up plays the steps as a user would, reporting through
// e2e_report.
//
// Steps: {"click": {role, name}}, {"type": {role, name, text}}, {"key": "F12"},
// {"wait": {role, name} | {text}, "timeoutMs"?}, {"report": NAME, "texts"?: {role, name?}},
// {"rect": NAME, "role", "name"}, {"sleep": ms}, {"navigate": path},
// {"invoke": COMMAND, "args"?, "as": NAME} (reports {ok, value} or {ok: false, error}).
// Names match exactly; a step that fails reports "step-failed" and ends the script.
import { overrideServiceConfig, type ServiceConfig } from '../service/config';

interface Target {
  role: string;
  name?: string;
}
type Step =
  | { click: Target }
  | { type: Target & { text: string } }
  | { key: string }
  | { wait: Target | { text: string }; timeoutMs?: number }
  | { report: string; texts?: Target }
  | { rect: string; role: string; name: string }
  | { sleep: number }
  | { navigate: string }
  | { invoke: string; args?: Record<string, unknown>; as: string };

interface DriverConfig {
  service?: Partial<ServiceConfig>;
  steps?: Step[];
}

const e2e = (command: string, args: Record<string, unknown> = {}) =>
  (window.__OSTREL__!.invoke(command, args) as Promise<unknown>);
const report = (name: string, value: unknown) => e2e('e2e_report', { name, value: value ?? null });

const IMPLICIT: Record<string, string> = {
  BUTTON: 'button', A: 'link', NAV: 'navigation', MAIN: 'main', HEADER: 'banner', H1: 'heading', H2: 'heading',
  H3: 'heading', TEXTAREA: 'textbox', SELECT: 'combobox', LI: 'listitem', UL: 'list',
};

function roleOf(element: Element): string | null {
  const explicit = element.getAttribute('role');
  if (explicit) return explicit;
  if (element.tagName === 'INPUT') {
    const type = (element as HTMLInputElement).type;
    return type === 'checkbox' ? 'checkbox' : type === 'radio' ? 'radio' : 'textbox';
  }
  return IMPLICIT[element.tagName] ?? null;
}

function nameOf(element: Element): string {
  const label = element.getAttribute('aria-label');
  if (label) return label;
  const by = element.getAttribute('aria-labelledby');
  if (by) return by.split(' ').map((id) => document.getElementById(id)?.textContent ?? '').join(' ').trim();
  return (element.textContent ?? '').replace(/\s+/g, ' ').trim();
}

function find(target: Target): HTMLElement[] {
  return [...document.querySelectorAll<HTMLElement>('*')].filter(
    (el) => roleOf(el) === target.role && (target.name === undefined || nameOf(el) === target.name) && el.getClientRects().length > 0,
  );
}

async function waitFor<T>(probe: () => T | null | undefined, timeoutMs: number, what: string): Promise<T> {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const found = probe();
    if (found) return found;
    if (Date.now() > end) throw new Error(`${what} did not appear within ${timeoutMs} ms`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

const one = (target: Target, timeoutMs = 10_000) =>
  waitFor(() => find(target)[0], timeoutMs, `${target.role} "${target.name ?? ''}"`);

async function play(step: Step): Promise<void> {
  if ('click' in step) (await one(step.click)).click();
  else if ('type' in step) {
    const field = (await one(step.type)) as HTMLInputElement;
    field.focus();
    field.value = step.type.text;
    field.dispatchEvent(new Event('input', { bubbles: true }));
  } else if ('key' in step) {
    const target = document.activeElement ?? document.body;
    target.dispatchEvent(new KeyboardEvent('keydown', { key: step.key, bubbles: true }));
  } else if ('wait' in step) {
    const timeout = step.timeoutMs ?? 10_000;
    if ('text' in step.wait) {
      const text = step.wait.text;
      await waitFor(() => document.body.textContent?.includes(text), timeout, `text "${text}"`);
    } else await one(step.wait, timeout);
  } else if ('report' in step) {
    const texts = step.texts ? find(step.texts).map(nameOf) : [document.body.innerText];
    await report(step.report, {
      texts,
      path: location.pathname,
      lang: document.documentElement.lang,
      dark: matchMedia('(prefers-color-scheme: dark)').matches,
    });
  } else if ('rect' in step) {
    const r = (await one(step)).getBoundingClientRect();
    await report(step.rect, { x: r.x, y: r.y, width: r.width, height: r.height, devicePixelRatio: window.devicePixelRatio });
  } else if ('sleep' in step) await new Promise((resolve) => setTimeout(resolve, step.sleep));
  else if ('invoke' in step) {
    const outcome = await e2e(step.invoke, step.args ?? {}).then(
      (value) => ({ ok: true, value: value ?? null }),
      (error: unknown) => ({ ok: false, error }),
    );
    await report(step.as, outcome);
  } else if ('navigate' in step) {
    history.pushState(null, '', step.navigate);
    dispatchEvent(new PopStateEvent('popstate'));
  }
}

let steps: Step[] = [];

// Before the application starts: the peers' addresses.
export async function prepare(): Promise<void> {
  const config = ((await e2e('e2e_config')) as { web?: DriverConfig }).web ?? {};
  if (config.service) overrideServiceConfig(config.service);
  steps = config.steps ?? [];
  window.addEventListener('error', (event) => void report('page-error', String(event.error ?? event.message)));
  window.addEventListener('unhandledrejection', (event) => void report('page-error', String(event.reason)));
}

// After the frame is painted.
export async function run(): Promise<void> {
  await report('web-ready', { path: location.pathname, lang: document.documentElement.lang });
  for (const [index, step] of steps.entries()) {
    try {
      await play(step);
    } catch (error) {
      await report('step-failed', { index, step, error: String((error as Error).message ?? error) });
      return;
    }
  }
  await report('steps-done', steps.length);
}
