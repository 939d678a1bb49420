// A database the native side found damaged when it opened it: it moved the file aside,
// started a new one in its place and left one notice in the settings. The user is told
// once, then the notice is cleared. The global database is opened before the window
// loads; a user's replica when their offline context opens.
import { t, type MessageKey } from '../i18n';
import { formatDateTime } from '../i18n/intl';
import { showNotice, type Notice } from '../state/notices';
import { log } from './log';
import { KEYS, readSetting, writeSetting } from './settings';

const TEXTS = new Map<string, MessageKey>([
  ['ostrel.db', 'notice.storeSetAside'],
  ['replica.db', 'notice.replicaSetAside'],
]);

function noticeOf(value: unknown): Notice | null {
  if (typeof value !== 'object' || value === null) return null;
  const { file, movedTo, at } = value as Record<string, unknown>;
  const key = typeof file === 'string' ? TEXTS.get(file) : undefined;
  if (!key || typeof movedTo !== 'string' || typeof at !== 'number' || !Number.isFinite(at)) return null;
  return { id: `set-aside:${file}`, tone: 'warning', text: t(key, { path: movedTo, date: formatDateTime(at) }) };
}

// Read, then cleared: callers await it before anything that may open a database, so the
// clear never takes a newer notice with it.
export async function showSetAside(): Promise<void> {
  const aside = await readSetting<unknown>(KEYS.storeSetAside);
  if (aside === null) return;
  const notice = noticeOf(aside);
  if (notice) showNotice(notice);
  else log('warn', `unreadable ${KEYS.storeSetAside} notice: ${JSON.stringify(aside)}`);
  await writeSetting(KEYS.storeSetAside, null);
}
