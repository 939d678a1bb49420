// The two shortcuts that work anywhere on the desktop. The native side checks and
// registers both before it keeps either; a refused pair leaves the old one working.
// Each shortcut says what the desktop made of it: a desktop portal may bind other keys,
// wait for the user's confirmation or refuse one. A desktop that grants no such
// shortcuts at all gets the reason, and no form.
import { useEffect, useState } from 'preact/hooks';
import { t, type MessageKey } from '../../i18n';
import { canonicalKeys, localKeys } from '../../i18n/keyNames';
import { readDesktopSupport } from '../../flows/desktop';
import {
  onShortcutsChanged,
  readShortcutStatus,
  readShortcuts,
  saveShortcuts,
  type ShortcutStatus,
} from '../../flows/shortcuts';
import type { ShortcutAction, ShortcutConfig, ShortcutError } from '../../native/types';
import { OutcomeBanner, useOutcome } from '../Outcome';
import { Section } from './Section';

const ACTIONS: { action: ShortcutAction; label: MessageKey }[] = [
  { action: 'toggleRecording', label: 'settings.shortcuts.toggleRecording' },
  { action: 'togglePause', label: 'settings.shortcuts.togglePause' },
];

const PROBLEMS: Record<string, MessageKey> = {
  invalid: 'settings.shortcuts.invalid',
  needs_modifier: 'settings.shortcuts.needsModifier',
  duplicate: 'settings.shortcuts.duplicate',
  register_failed: 'settings.shortcuts.registerFailed',
  palette: 'settings.shortcuts.palette',
};

type Grant = ShortcutStatus['shortcuts'][number];

const GRANTS: Record<Grant['state'], MessageKey> = {
  granted: 'settings.shortcuts.granted',
  pending: 'settings.shortcuts.pending',
  refused: 'settings.shortcuts.notGranted',
};

function problemText(error: ShortcutError): string {
  const key = Object.hasOwn(PROBLEMS, error.code) ? PROBLEMS[error.code] : 'settings.shortcuts.refused';
  return t(key, { accelerator: localKeys(error.accelerator) });
}

// The command palette's own key, which the main window keeps for itself.
const CONTROL_WORDS = /^(ctrl|control|commandorcontrol|commandorctrl|cmdorctrl|cmdorcontrol)$/i;
function isPaletteKey(accelerator: string): boolean {
  const parts = accelerator.split('+').map((part) => part.trim());
  const key = parts.pop() ?? '';
  return /^(k|keyk)$/i.test(key) && parts.length === 1 && CONTROL_WORDS.test(parts[0]);
}

function paletteProblems(config: ShortcutConfig): ShortcutError[] {
  return ACTIONS.filter(({ action }) => isPaletteKey(config[action])).map(({ action }) => ({
    action,
    accelerator: config[action],
    code: 'palette',
    message: '',
  }));
}

// Whether this desktop grants global shortcuts at all, and what it made of each one.
function useDesktopGrants() {
  const [available, setAvailable] = useState<boolean | null>(null);
  const [grants, setGrants] = useState<Grant[]>([]);
  // Unanswered, nothing is said per shortcut.
  const readGrants = () =>
    readShortcutStatus().then(
      (status) => setGrants(status.shortcuts),
      () => setGrants([]),
    );
  useEffect(() => {
    // Unanswered, the shortcuts are offered: a refused registration still says why.
    readDesktopSupport().then(
      (support) => setAvailable(support.globalShortcuts),
      () => setAvailable(true),
    );
    void readGrants();
    return onShortcutsChanged((status) => setGrants(status.shortcuts));
  }, []);
  return { available, grants, setGrants, readGrants };
}

export function ShortcutsSection() {
  const [config, setConfig] = useState<ShortcutConfig | null>(null);
  const [problems, setProblems] = useState<ShortcutError[]>([]);
  const { available, grants, setGrants, readGrants } = useDesktopGrants();
  const { outcome, setOutcome, run, fail } = useOutcome();

  useEffect(() => {
    void run(async () => {
      const stored = await readShortcuts();
      setConfig({ toggleRecording: localKeys(stored.toggleRecording), togglePause: localKeys(stored.togglePause) });
    });
  }, []);

  async function save(event: Event) {
    event.preventDefault();
    if (!config) return;
    const wanted = {
      toggleRecording: canonicalKeys(config.toggleRecording),
      togglePause: canonicalKeys(config.togglePause),
    };
    setProblems([]);
    const palette = paletteProblems(wanted);
    if (palette.length > 0) {
      setProblems(palette);
      fail(t('settings.shortcuts.notSaved'));
      return;
    }
    let refused: ShortcutError[] = [];
    // A desktop portal answers once the user has confirmed; meanwhile each shortcut says so.
    setGrants(grants.map((grant) => ({ ...grant, state: 'pending' })));
    const answered = await run(async () => {
      refused = await saveShortcuts(wanted);
    });
    void readGrants();
    if (!answered) return;
    if (refused.length > 0) {
      setProblems(refused);
      fail(t('settings.shortcuts.notSaved'));
      return;
    }
    setConfig({ toggleRecording: localKeys(wanted.toggleRecording), togglePause: localKeys(wanted.togglePause) });
    setOutcome({ kind: 'success', text: t('settings.shortcuts.saved') });
  }

  return (
    <Section id="shortcuts" title={t('settings.shortcuts.title')}>
      {available === false && <p class="hint">{t('settings.shortcuts.unavailable')}</p>}
      {available && <p class="hint">{t('settings.shortcuts.hint')}</p>}
      {config && available && (
        <form class="shortcuts-form" onSubmit={(e) => void save(e)}>
          {ACTIONS.map(({ action, label }) => (
            <ShortcutField
              key={action}
              action={action}
              label={label}
              value={config[action]}
              problems={problems.filter((p) => p.action === action)}
              grant={grants.find((g) => g.action === action)}
              onInput={(value) => setConfig({ ...config, [action]: value })}
            />
          ))}
          <div class="actions start">
            <button type="submit" class="button button-secondary">
              {t('settings.shortcuts.save')}
            </button>
          </div>
        </form>
      )}
      <OutcomeBanner outcome={outcome} />
    </Section>
  );
}

interface FieldProps {
  action: ShortcutAction;
  label: MessageKey;
  value: string;
  problems: ShortcutError[];
  grant: Grant | undefined;
  onInput(value: string): void;
}

// One shortcut's keys, with what was wrong with them or else what the desktop made of them.
function ShortcutField({ action, label, value, problems, grant, onInput }: FieldProps) {
  const wrong = problems.length > 0;
  return (
    <div>
      <label class="field">
        <span>{t(label)}</span>
        <input
          class="mono"
          value={value}
          spellcheck={false}
          autoComplete="off"
          aria-invalid={wrong}
          aria-describedby={wrong ? `shortcut-${action}-problem` : grant ? `shortcut-${action}-grant` : undefined}
          onInput={(e) => onInput(e.currentTarget.value)}
        />
        {wrong && (
          <span id={`shortcut-${action}-problem`} class="field-problem">
            {problems.map(problemText).join(' ')}
          </span>
        )}
      </label>
      {grant && !wrong && (
        <p id={`shortcut-${action}-grant`} class={grant.state === 'refused' ? 'field-problem' : 'hint'}>
          {t(GRANTS[grant.state], { trigger: grant.trigger })}
        </p>
      )}
    </div>
  );
}
