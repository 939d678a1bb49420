// The whole-program test driver, in the test build only ("vite build --mode e2e"): it
// reads its steps from e2e_config's "web" member, points the service at the test's
// peers, and after the frame is up plays the steps as a user would, reporting through
// e2e_report.
//
// Steps: {"click": {role, name}}, {"type": {role, name, text}}, {"key": "F12"},
// {"wait": {role, name} | {text}, "timeoutMs"?}, {"report": NAME, "texts"?: {role, name?}},
// {"gone": TARGET, "timeoutMs"?}: until nothing matches it;
// {"rect": NAME, "role", "name"}, {"controls": NAME}: the window's inner size and the
// rectangle of every visible control; {"sleep": ms}, {"navigate": path},
// {"inspect": NAME, "role", "name"?}: each match's name, value, checked, aria-valuenow,
// disabled and busy state;
// {"invoke": COMMAND, "args"?, "repeat"?, "as"?: NAME}: a native command (repeated,
// "{i}" in its string arguments standing for the round and "{recording}" for the id of the
// recording this page follows), reported with each round's ms;
// {"keystrokes": {role, name, text}, "until": TARGET, "as": NAME}: types the text one
// character at a time, each time waiting until the target is there and painted;
// {"timed": NAME, "press": TARGET, "until": TARGET}: the ms from a click on it to the target
// painted; {"baseline": NAME}: the same for the smallest page switch the web view can do;
// {"play": NAME, "timeoutMs"?}: reports the rectangle of the page's player (the group
// around its audio element, else the element) as NAME-rect, then whether it played after
// the test's click, how far its time got, its error code and the ms from the press to
// one second played; {"plainPlay": NAME}: the same for the newest recording's file in a
// bare audio element behind a plain button at the window's top left; {"md5": NAME, "path"}: the
// upload's MD5 of the file, with its ms.
// A target's name matches exactly, or "contains" a part of it; "valueAbove" asks for an
// aria-valuenow above it, "busy" for that aria-busy, "disabled" for that state and
// "within" for an element inside a match of another target. A step that fails reports
// "step-failed" and ends the script. {"reload": true} reloads the page, which then plays
// "reloadSteps". The widget window plays "widgetSteps" instead, and
// its own reports of the script ("web-ready", "steps-done", "step-failed") begin with
// "widget-".
import { fileMd5 } from '../flows/resume';
import { mediaUrl } from '../native/asset';
import type { Recording } from '../native/types';
import { overrideServiceConfig, type ServiceConfig } from '../service/config';
import { recording } from '../state/recording';

interface Target {
  role: string;
  name?: string;
  contains?: string;
  valueAbove?: number;
  busy?: boolean;
  disabled?: boolean;
  within?: Target;
}
type Step =
  | { click: Target }
  | { type: Target & { text: string } }
  | { key: string }
  | { wait: Target | { text: string }; timeoutMs?: number }
  | { report: string; texts?: Target }
  | { rect: string; role: string; name: string }
  | { controls: string }
  | { gone: Target; timeoutMs?: number }
  | { reload: true }
  | { sleep: number }
  | { awaitReport: string; timeoutMs?: number }
  | { navigate: string }
  | ({ inspect: string } & Target)
  | Invoke
  | { keystrokes: Target & { text: string }; until: Target; as: string; timeoutMs?: number }
  | { timed: string; press: Target; until: Target; timeoutMs?: number }
  | { baseline: string }
  | { play: string; timeoutMs?: number }
  | { plainPlay: string; timeoutMs?: number }
  | { md5: string; path: string };

interface Invoke {
  invoke: string;
  args?: Record<string, unknown>;
  repeat?: number;
  as?: string;
}

interface DriverConfig {
  service?: Partial<ServiceConfig>;
  steps?: Step[];
  widgetSteps?: Step[];
  reloadSteps?: Step[];
}

const e2e = (command: string, args: Record<string, unknown> = {}) =>
  window.__OSTREL__!.invoke(command, args) as Promise<unknown>;
const report = (name: string, value: unknown) => e2e('e2e_report', { name, value: value ?? null });

const IMPLICIT: Record<string, string> = {
  BUTTON: 'button',
  A: 'link',
  NAV: 'navigation',
  MAIN: 'main',
  HEADER: 'banner',
  H1: 'heading',
  H2: 'heading',
  H3: 'heading',
  TEXTAREA: 'textbox',
  SELECT: 'combobox',
  LI: 'listitem',
  UL: 'list',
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

// Until the element's time has reached `seconds` or the bound passes; the ms from its
// "play" event (the press) to that time. An error ends nothing: the page may hand the
// element the file that replaced the one it failed on.
async function untilPlayed(audio: HTMLAudioElement, seconds: number, timeout: number) {
  let pressedAt: number | null = null;
  let played = false;
  audio.addEventListener('play', () => (pressedAt = performance.now()), { once: true });
  audio.addEventListener('playing', () => (played = true), { once: true });
  const until = performance.now() + timeout;
  while ((pressedAt === null || audio.currentTime < seconds) && performance.now() < until)
    await new Promise((resolve) => setTimeout(resolve, 20));
  return {
    played,
    currentTime: audio.currentTime,
    duration: audio.duration,
    error: audio.error?.code ?? null,
    src: audio.currentSrc,
    toPlayedMs: pressedAt === null ? null : performance.now() - pressedAt,
  };
}

const rectOf = (element: Element) => {
  const r = element.getBoundingClientRect();
  return { x: r.x, y: r.y, width: r.width, height: r.height, devicePixelRatio: window.devicePixelRatio };
};

// Reports where the page's player is, for the test to press its play button as a user
// does (a script's play() is refused without a gesture), then waits until its time has
// moved a second, the bound passes or it fails.
async function watchAudio(name: string, timeout: number) {
  const audio = (await waitFor(() => document.querySelector('audio'), timeout, 'an audio element')) as HTMLAudioElement;
  const watching = untilPlayed(audio, 1, timeout);
  await report(`${name}-rect`, rectOf(audio.closest('[role="group"]') ?? audio));
  const reached = await watching;
  audio.pause();
  return reached;
}

// The reference for the player: the newest recording's file from the media server in a
// bare audio element made by the press of a plain button, as any page would play it.
async function watchPlainAudio(name: string, timeout: number) {
  const [newest] = (await e2e('recordings_list')) as Recording[];
  const src = mediaUrl(newest.mixedPath ?? '');
  const button = document.createElement('button');
  button.textContent = 'Plain play';
  button.style.cssText = 'position:fixed;left:0;top:0;width:160px;height:60px;z-index:1000';
  const audio = new Audio();
  button.addEventListener('click', () => {
    audio.src = src;
    void audio.play().catch(() => {});
  });
  document.body.append(button);
  const watching = untilPlayed(audio, 1, timeout);
  await report(`${name}-rect`, rectOf(button));
  const reached = await watching;
  audio.pause();
  button.remove();
  return reached;
}

const FIELDS = new Set(['INPUT', 'SELECT', 'TEXTAREA']);
const squeeze = (text: string | null | undefined) => (text ?? '').replace(/\s+/g, ' ').trim();

// A form field is named by its label (wrapping or by id), else its placeholder.
function nameOf(element: Element): string {
  const label = element.getAttribute('aria-label');
  if (label) return label;
  const by = element.getAttribute('aria-labelledby');
  if (by)
    return by
      .split(' ')
      .map((id) => document.getElementById(id)?.textContent ?? '')
      .join(' ')
      .trim();
  if (FIELDS.has(element.tagName)) {
    const labels = (element as HTMLInputElement).labels;
    // A wrapping label's text without the field's own (a select's options).
    const label = labels && labels.length > 0 ? (labels[0].cloneNode(true) as HTMLElement) : null;
    label?.querySelectorAll('input, select, textarea').forEach((field) => field.remove());
    const text = squeeze(label?.textContent);
    return text || element.getAttribute('placeholder') || '';
  }
  return squeeze(element.textContent);
}

function matches(el: HTMLElement, target: Target): boolean {
  if (roleOf(el) !== target.role || el.getClientRects().length === 0) return false;
  const name = target.name !== undefined || target.contains !== undefined ? nameOf(el) : '';
  if (target.name !== undefined && name !== target.name) return false;
  if (target.contains !== undefined && !name.includes(target.contains)) return false;
  if (target.valueAbove !== undefined && !(Number(el.getAttribute('aria-valuenow')) > target.valueAbove)) return false;
  if (target.busy !== undefined && (el.getAttribute('aria-busy') === 'true') !== target.busy) return false;
  if (target.disabled !== undefined && el.matches(':disabled') !== target.disabled) return false;
  if (target.within && !find(target.within).some((outer) => outer !== el && outer.contains(el))) return false;
  return true;
}

function find(target: Target): HTMLElement[] {
  return [...document.querySelectorAll<HTMLElement>('*')].filter((el) => matches(el, target));
}

function describe(el: HTMLElement) {
  const field = el as HTMLInputElement;
  const valueNow = el.getAttribute('aria-valuenow');
  return {
    name: nameOf(el),
    value: 'value' in field ? field.value : null,
    checked: field.type === 'checkbox' || field.type === 'radio' ? field.checked : null,
    valueNow: valueNow === null ? null : Number(valueNow),
    disabled: el.matches(':disabled'),
    busy: el.getAttribute('aria-busy') === 'true',
  };
}

// Resolves at the first change of the page after which `probe` holds (or at once).
function whenTrue(probe: () => boolean, timeoutMs: number, what: string): Promise<void> {
  if (probe()) return Promise.resolve();
  return new Promise((resolve, reject) => {
    const observer = new MutationObserver(() => {
      if (!probe()) return;
      finish();
      resolve();
    });
    const timer = setTimeout(() => {
      finish();
      reject(new Error(`${what} did not appear within ${timeoutMs} ms`));
    }, timeoutMs);
    const finish = () => {
      observer.disconnect();
      clearTimeout(timer);
    };
    observer.observe(document, { subtree: true, childList: true, attributes: true, characterData: true });
  });
}

// After the next frame's callbacks the web view paints; a task queued then runs after it.
const painted = () => new Promise<void>((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));

// The page renders an input's consequences in a later microtask: until then the target
// may still show the previous state, so the wait begins after it.
async function untilPainted(target: Target, timeoutMs: number): Promise<void> {
  await new Promise((resolve) => setTimeout(resolve, 0));
  await whenTrue(() => find(target).length > 0, timeoutMs, `${target.role} "${target.name ?? target.contains ?? ''}"`);
  await painted();
}

function setValue(field: HTMLInputElement, value: string): void {
  field.value = value;
  field.dispatchEvent(new Event('input', { bubbles: true }));
  field.dispatchEvent(new Event('change', { bubbles: true }));
}

function withRound(value: unknown, round: number): unknown {
  if (typeof value === 'string') {
    return value.replaceAll('{i}', String(round)).replaceAll('{recording}', recording.peek().id ?? '');
  }
  if (Array.isArray(value)) return value.map((v) => withRound(v, round));
  if (value && typeof value === 'object') {
    return Object.fromEntries(Object.entries(value).map(([k, v]) => [k, withRound(v, round)]));
  }
  return value;
}

async function invokeRounds(step: Invoke) {
  const ms: number[] = [];
  let outcome: { ok: boolean; value?: unknown; error?: unknown } = { ok: true, value: null };
  for (let round = 0; round < (step.repeat ?? 1); round++) {
    const args = withRound(step.args ?? {}, round) as Record<string, unknown>;
    const began = performance.now();
    try {
      outcome = { ok: true, value: await e2e(step.invoke, args) };
    } catch (error) {
      outcome = {
        ok: false,
        error: { code: (error as { code?: string }).code ?? null, message: String((error as Error).message ?? error) },
      };
    }
    ms.push(performance.now() - began);
    if (!outcome.ok && !step.as) throw new Error(`${step.invoke}: ${JSON.stringify(outcome.error)}`);
  }
  if (step.as) await report(step.as, { ...outcome, ms });
}

let baselineRound = 0;

// The smallest page switch: a click that replaces a fixed panel's heading.
async function baseline(): Promise<number> {
  const panel = document.createElement('div');
  panel.style.cssText = 'position:fixed;right:0;bottom:0;width:200px;height:60px;background:Canvas;color:CanvasText';
  const button = document.createElement('button');
  const want = `page ${++baselineRound}`;
  button.onclick = () => {
    history.replaceState(history.state, '', location.pathname);
    const heading = document.createElement('h1');
    heading.textContent = want;
    panel.replaceChildren(heading);
  };
  document.body.append(panel, button);
  await painted();
  const began = performance.now();
  button.click();
  await whenTrue(() => panel.querySelector('h1')?.textContent === want, 10_000, 'the baseline heading');
  await painted();
  const ms = performance.now() - began;
  panel.remove();
  button.remove();
  return ms;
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

// Until another window's script has reported `name`.
async function untilReported(name: string, timeoutMs: number): Promise<void> {
  const end = Date.now() + timeoutMs;
  while (!(await e2e('e2e_reported', { name }))) {
    if (Date.now() > end) throw new Error(`report "${name}" did not come within ${timeoutMs} ms`);
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

const one = (target: Target, timeoutMs = 10_000) =>
  waitFor(() => find(target)[0], timeoutMs, `${target.role} "${target.name ?? ''}"`);

async function play(step: Step): Promise<void> {
  if ('click' in step) (await one(step.click)).click();
  else if ('type' in step) {
    const field = (await one(step.type)) as HTMLInputElement;
    field.focus();
    setValue(field, step.type.text);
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
    await report(step.rect, {
      x: r.x,
      y: r.y,
      width: r.width,
      height: r.height,
      devicePixelRatio: window.devicePixelRatio,
    });
  } else if ('controls' in step) {
    const controls = [...document.querySelectorAll<HTMLElement>('button, a[href], input, select, textarea')]
      .filter((el) => el.getClientRects().length > 0)
      .map((el) => {
        const r = el.getBoundingClientRect();
        return { name: nameOf(el), x: r.x, y: r.y, width: r.width, height: r.height };
      });
    await report(step.controls, { width: window.innerWidth, height: window.innerHeight, controls });
  } else if ('gone' in step) {
    const target = step.gone;
    await waitFor(
      () => find(target).length === 0,
      step.timeoutMs ?? 10_000,
      `no ${target.role} "${target.name ?? ''}"`,
    );
  } else if ('reload' in step) location.reload();
  else if ('sleep' in step) await new Promise((resolve) => setTimeout(resolve, step.sleep));
  else if ('awaitReport' in step) await untilReported(step.awaitReport, step.timeoutMs ?? 10_000);
  else if ('navigate' in step) {
    history.pushState(null, '', step.navigate);
    dispatchEvent(new PopStateEvent('popstate'));
  } else if ('inspect' in step) await report(step.inspect, find(step).map(describe));
  else if ('invoke' in step) await invokeRounds(step);
  else if ('keystrokes' in step) {
    const field = (await one(step.keystrokes)) as HTMLInputElement;
    field.focus();
    const ms: number[] = [];
    for (let length = 1; length <= step.keystrokes.text.length; length++) {
      const began = performance.now();
      setValue(field, step.keystrokes.text.slice(0, length));
      await untilPainted(step.until, step.timeoutMs ?? 10_000);
      ms.push(performance.now() - began);
    }
    await report(step.as, { ms });
  } else if ('timed' in step) {
    const target = await one(step.press);
    await painted();
    const began = performance.now();
    target.click();
    await untilPainted(step.until, step.timeoutMs ?? 10_000);
    await report(step.timed, { ms: performance.now() - began });
  } else if ('baseline' in step) await report(step.baseline, { ms: await baseline() });
  else if ('play' in step) await report(step.play, await watchAudio(step.play, step.timeoutMs ?? 20_000));
  else if ('plainPlay' in step)
    await report(step.plainPlay, await watchPlainAudio(step.plainPlay, step.timeoutMs ?? 20_000));
  else if ('md5' in step) {
    const began = performance.now();
    const md5 = await fileMd5(step.path);
    await report(step.md5, { md5, ms: performance.now() - began });
  }
}

let steps: Step[] = [];

// Before the application starts: the peers' addresses.
export async function prepare(): Promise<void> {
  const config = ((await e2e('e2e_config')) as { web?: DriverConfig }).web ?? {};
  if (config.service) overrideServiceConfig(config.service);
  const reloaded =
    (performance.getEntriesByType('navigation')[0] as PerformanceNavigationTiming | undefined)?.type === 'reload';
  steps = (inWidget() ? config.widgetSteps : reloaded ? config.reloadSteps : config.steps) ?? [];
  window.addEventListener('error', (event) => void report('page-error', String(event.error ?? event.message)));
  window.addEventListener('unhandledrejection', (event) => void report('page-error', String(event.reason)));
}

const inWidget = () => location.pathname.startsWith('/widget');
const own = (name: string) => (inWidget() ? `widget-${name}` : name);

// After the frame is painted.
export async function run(): Promise<void> {
  await report(own('web-ready'), { path: location.pathname, lang: document.documentElement.lang });
  for (const [index, step] of steps.entries()) {
    try {
      await play(step);
    } catch (error) {
      await report(own('step-failed'), { index, step, error: String((error as Error).message ?? error) });
      return;
    }
  }
  await report(own('steps-done'), steps.length);
}
