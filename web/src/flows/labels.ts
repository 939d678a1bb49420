// The tray's, quit dialog's and notifications' texts in the current language, handed to
// the shell at start and on every change of language.
import { effect } from '@preact/signals';
import { invoke } from '../native/bridge';
import { LABEL_KEYS, type Labels } from '../native/types';
import { locale, t } from '../i18n';
import { log } from './log';

export function currentLabels(): Labels {
  return Object.fromEntries(LABEL_KEYS.map((key) => [key, t(`labels.${key}`)])) as Labels;
}

export function followLabels(): () => void {
  return effect(() => {
    void locale.value;
    invoke('shell_set_labels', { labels: currentLabels() }).catch((error: unknown) =>
      log('warn', `shell_set_labels failed: ${String((error as Error).message ?? error)}`),
    );
  });
}
