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

const TABLES: Record<string, MessageKey> = {
  recording: 'notice.salvaged.recording',
  recording_track: 'notice.salvaged.recording_track',
  upload_task: 'notice.salvaged.upload_task',
  setting: 'notice.salvaged.setting',
  outbox: 'notice.salvaged.outbox',
  audio_cache: 'notice.salvaged.audio_cache',
};

const count = (rows: Record<string, unknown>, table: string) => (typeof rows[table] === 'number' ? rows[table] : 0);

// What the native side carried into the new file, when it could read any of the old one:
// each table's rows saved, the tables it could not read whole, the folders taken back.
function salvageText(file: string, value: Record<string, unknown>, params: Record<string, string>): string | null {
  const { saved, incomplete, adopted } = value;
  if (typeof saved !== 'object' || saved === null) return null;
  const rows = saved as Record<string, unknown>;
  const lost = Array.isArray(incomplete)
    ? incomplete.filter((table): table is string => typeof table === 'string')
    : [];
  if (file === 'replica.db') {
    const kept = t('notice.replicaSalvaged', { ...params, outbox: count(rows, 'outbox') });
    return lost.includes('outbox') ? `${kept} ${t('notice.replicaOutboxLost')}` : kept;
  }
  const kept = t('notice.storeSalvaged', {
    ...params,
    recordings: count(rows, 'recording'),
    uploads: count(rows, 'upload_task'),
    settings: count(rows, 'setting'),
    adopted: typeof adopted === 'number' ? adopted : 0,
  });
  const named = lost.map((table) => (Object.hasOwn(TABLES, table) ? t(TABLES[table]) : table));
  return named.length > 0 ? `${kept} ${t('notice.storeSalvageLost', { lost: named.join(', ') })}` : kept;
}

function noticeOf(value: unknown): Notice | null {
  if (typeof value !== 'object' || value === null) return null;
  const fields = value as Record<string, unknown>;
  const { file, movedTo, at } = fields;
  const key = typeof file === 'string' ? TEXTS.get(file) : undefined;
  if (!key || typeof movedTo !== 'string' || typeof at !== 'number' || !Number.isFinite(at)) return null;
  const params = { path: movedTo, date: formatDateTime(at) };
  const text = salvageText(file as string, fields, params) ?? t(key, params);
  return { id: `set-aside:${file}`, tone: 'warning', text };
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
