// The command palette (Ctrl+K): the screens and the recording's actions
// by name, and the way into the developer tools: typing the build's unlock code.
import { useEffect, useRef, useState } from 'preact/hooks';
import { useLocation } from 'wouter-preact';
import { unlockDebug } from '../flows/debug';
import { dispatchToShell, pauseRecording, resumeRecording } from '../flows/recordingControl';
import { t } from '../i18n';
import { showError } from '../state/notices';
import { recording } from '../state/recording';
import { isActive } from '../state/session';
import { shownRoutes } from './routes';

interface Entry {
  id: string;
  label: string;
  run(): unknown;
}

// The unlock code's form; whether it is the code only the native side knows.
const UNLOCK_FORM = /^[A-Za-z0-9_-]+:[A-Za-z0-9_-]+:\d{4}$/;

// Only Ctrl+K: every Ctrl+Shift letter is free for the shell's global shortcuts, and a
// key the shell grabs must reach the shell, not the palette.
export function opensPalette(event: KeyboardEvent): boolean {
  return event.ctrlKey && !event.altKey && !event.shiftKey && !event.metaKey && event.key.toLowerCase() === 'k';
}

function recordingEntries(): Entry[] {
  const { id, state } = recording.value;
  const act = (work: () => Promise<unknown>) => () => work().catch((error: unknown) => showError(error, 'recording'));
  if (!isActive(state) || id === null) {
    return [
      {
        id: 'start',
        label: t('record.start'),
        run: act(() => dispatchToShell('start_recording')),
      },
    ];
  }
  const pause: Entry =
    state === 'paused'
      ? { id: 'resume', label: t('record.resume'), run: act(() => resumeRecording(id)) }
      : { id: 'pause', label: t('record.pause'), run: act(() => pauseRecording(id)) };
  return [pause, { id: 'stop', label: t('record.stop'), run: act(() => dispatchToShell('stop_recording')) }];
}

export function Palette() {
  const [open, setOpen] = useState(false);
  const [text, setText] = useState('');
  const [active, setActive] = useState(0);
  const [, navigate] = useLocation();
  const field = useRef<HTMLInputElement>(null);

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (!opensPalette(event)) return;
      event.preventDefault();
      setText('');
      setActive(0);
      setOpen(true);
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);
  useEffect(() => {
    if (open) field.current?.focus();
  }, [open]);
  if (!open) return null;

  const typed = text.trim();
  const screens: Entry[] = shownRoutes().flatMap((route) =>
    route.nav ? [{ id: route.path, label: t(route.nav.label), run: () => navigate(route.nav!.href) }] : [],
  );
  const entries: Entry[] = UNLOCK_FORM.test(typed)
    ? [{ id: 'unlock', label: t('palette.unlock'), run: () => unlockDebug(typed) }]
    : [...screens, ...recordingEntries()].filter((e) =>
        e.label.toLocaleLowerCase().includes(typed.toLocaleLowerCase()),
      );
  const chosen = Math.min(active, Math.max(0, entries.length - 1));

  function close() {
    setOpen(false);
  }
  function runEntry(entry: Entry | undefined) {
    if (!entry) return;
    close();
    void entry.run();
  }
  function onKeyDown(event: KeyboardEvent) {
    if (event.key === 'Escape') close();
    else if (event.key === 'ArrowDown') setActive((chosen + 1) % Math.max(1, entries.length));
    else if (event.key === 'ArrowUp') setActive((chosen - 1 + entries.length) % Math.max(1, entries.length));
    else if (event.key === 'Enter') runEntry(entries[chosen]);
    else return;
    event.preventDefault();
  }

  return (
    <div
      class="dialog-backdrop palette-backdrop"
      onMouseDown={(e) => e.button === 0 && e.target === e.currentTarget && close()}
    >
      <div class="dialog palette" role="dialog" aria-modal="true" aria-label={t('palette.title')}>
        <input
          ref={field}
          class="palette-field"
          type="text"
          aria-label={t('palette.title')}
          placeholder={t('palette.placeholder')}
          role="combobox"
          aria-expanded="true"
          aria-controls="palette-list"
          aria-activedescendant={entries[chosen] ? `palette-${chosen}` : undefined}
          spellcheck={false}
          autocomplete="off"
          value={text}
          onInput={(e) => {
            setText((e.target as HTMLInputElement).value);
            setActive(0);
          }}
          onKeyDown={onKeyDown}
        />
        <ul id="palette-list" class="palette-list" role="listbox" aria-label={t('palette.title')}>
          {entries.map((entry, index) => (
            <li
              key={entry.id}
              id={`palette-${index}`}
              role="option"
              aria-selected={index === chosen}
              class={index === chosen ? 'palette-active' : undefined}
              onMouseDown={(e) => {
                e.preventDefault();
                runEntry(entry);
              }}
            >
              {entry.label}
            </li>
          ))}
          {entries.length === 0 && <li class="palette-empty">{t('palette.empty')}</li>}
        </ul>
      </div>
    </div>
  );
}
