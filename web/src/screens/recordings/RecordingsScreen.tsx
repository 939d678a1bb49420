// The recordings kept on this computer: the list, one recording's player and actions,
// importing a file and freeing the space of source tracks.
import { useEffect, useMemo, useState } from 'preact/hooks';
import { useLocation } from 'wouter-preact';
import type { ScreenProps } from '../screenProps';
import '../screens.css';
import { Confirm } from '../Confirm';
import { OutcomeBanner, type Outcome } from '../Outcome';
import { errorMessage } from '../../state/notices';
import { recording } from '../../state/recording';
import { elapsedMs } from '../../state/level';
import { isActive } from '../../state/session';
import { useNow } from '../../ui/useNow';
import { codeOf } from '../errors';
import { formatBytes, formatDateTime, formatDuration } from '../../i18n/intl';
import type { MediaProgress, Recording, ReplicaEntry } from '../../native/types';
import { invoke, isMissingCommand, listen } from '../../native/bridge';
import { Button } from '../../ui/Button';
import { EmptyState } from '../../ui/EmptyState';
import { t } from '../../i18n';
import { chooseMediaFile } from '../../flows/importFile';
import { arrange, SORTS, type LibrarySort } from './arrange';
import { RecordingDetail } from './RecordingDetail';
import { ProgressBar } from '../../ui/ProgressBar';

export const FOLDER_KIND = 'folder';

type Load = { state: 'loading' } | { state: 'failed'; message: string } | { state: 'ready'; recordings: Recording[] };

const IMPORT_ERRORS: Record<string, Parameters<typeof t>[0]> = {
  'media.decode_failed': 'recordings.import.notMedia',
  'media.run': 'recordings.import.notMedia',
  'media.io': 'recordings.import.unreadable',
  'media.invalid_path': 'recordings.import.unreadable',
  'media.cancelled': 'error.mediaCancelled',
};

// The chosen recording is part of the path, so a reload shows it again.
export default function RecordingsScreen({ params }: ScreenProps) {
  const [, navigate] = useLocation();
  const selected = params.id ?? null;
  const select = (id: string | null) => navigate(id === null ? '/recordings' : `/recordings/${encodeURIComponent(id)}`);
  const [load, setLoad] = useState<Load>({ state: 'loading' });
  const [folders, setFolders] = useState<ReplicaEntry[]>([]);
  const [importing, setImporting] = useState<{ ratio: number | null } | null>(null);
  // An outcome is about the recording shown when it was raised (an import: the imported
  // one) and goes once another is shown.
  const [said, setSaid] = useState<{ outcome: Outcome; about: string | null }>({ outcome: null, about: null });
  const setOutcome = (outcome: Outcome, about = selected) => setSaid({ outcome, about });
  const outcome = said.about === selected ? said.outcome : null;
  const [confirmClear, setConfirmClear] = useState(false);
  const [query, setQuery] = useState('');
  const [sort, setSort] = useState<LibrarySort>('newest');

  // A later action of this screen that succeeded makes the last outcome stale.
  async function settled() {
    setOutcome(null);
    await refresh();
  }

  async function refresh() {
    try {
      setLoad({ state: 'ready', recordings: await invoke('recordings_list', {}) });
    } catch (e) {
      setLoad({ state: 'failed', message: errorMessage(e) });
    }
  }

  // Read again whenever a recording starts or is saved, whichever window, tray item or
  // shortcut started or stopped it.
  const savedId = recording.value.saved?.id ?? null;
  const activeId = recording.value.id;
  useEffect(() => void refresh(), [savedId, activeId]);

  useEffect(() => {
    // Folders exist only once the account's replica is open; without them a recording
    // simply stays unfiled.
    invoke('cache_list', { kind: FOLDER_KIND, parentId: null })
      .then((list) => setFolders(list.filter((f) => !f.locallyDeleted)))
      .catch(() => setFolders([]));
    const stops = [
      listen('recordings://updated', () => void refresh()),
      listen<MediaProgress>('media://progress', (p) => {
        if (p.phase === 'import') setImporting((now) => (now ? { ratio: p.ratio } : now));
      }),
    ];
    return () => stops.forEach((stop) => stop());
  }, []);

  async function importFile() {
    setOutcome(null);
    let path: string | null;
    try {
      path = await chooseMediaFile(t('recordings.import.filter'));
    } catch (e) {
      const noDialog = codeOf(e) === 'unavailable' || isMissingCommand(e);
      setOutcome({ kind: 'error', text: noDialog ? t('recordings.import.noDialog') : errorMessage(e) });
      return;
    }
    if (!path) return;
    setImporting({ ratio: null });
    try {
      const imported = await invoke('media_import_file', { path });
      await refresh();
      select(imported.id);
      setOutcome({ kind: 'success', text: t('recordings.import.done', { title: imported.title }) }, imported.id);
    } catch (e) {
      const key = IMPORT_ERRORS[codeOf(e)];
      setOutcome({ kind: 'error', text: key ? t(key) : errorMessage(e) });
    } finally {
      setImporting(null);
    }
  }

  async function cancelImport() {
    await invoke('media_ffmpeg_cancel', {}).catch(() => {});
  }

  async function clearTracks() {
    setConfirmClear(false);
    try {
      const result = await invoke('recordings_clear_tracks', {});
      setOutcome({
        kind: 'success',
        text:
          result.recordings === 0
            ? t('recordings.clear.nothing')
            : t('recordings.clear.done', { size: formatBytes(result.freedBytes), count: result.recordings }),
      });
      await refresh();
    } catch (e) {
      setOutcome({ kind: 'error', text: errorMessage(e) });
    }
  }

  const recordings = load.state === 'ready' ? load.recordings : [];
  const live = useLiveRecording();
  const shown = useMemo(() => arrange(recordings, query, sort), [recordings, query, sort]);
  const current = recordings.find((r) => r.id === selected) ?? null;

  return (
    <section class="screen recordings-screen" aria-labelledby="recordings-title" aria-busy={load.state === 'loading'}>
      <div class="screen-header">
        <h1 id="recordings-title">{t('recordings.title')}</h1>
        <span class="spacer" />
        <Button onClick={() => setConfirmClear(true)} disabled={recordings.length === 0}>
          {t('recordings.clear')}
        </Button>
        <Button kind="primary" onClick={() => void importFile()} disabled={importing !== null}>
          {t('recordings.import')}
        </Button>
      </div>
      {importing && (
        <div class="card import-progress" role="status">
          <span>{t('recordings.import.running')}</span>
          <ProgressBar label={t('recordings.import.running')} ratio={importing.ratio} />
          <Button kind="quiet" onClick={() => void cancelImport()}>
            {t('common.cancel')}
          </Button>
        </div>
      )}
      <OutcomeBanner outcome={outcome} />
      {load.state === 'loading' && <p class="hint">{t('common.loading')}</p>}
      {load.state === 'failed' && (
        <div class="banner banner-error" role="alert">
          <span>{load.message}</span>
          <Button onClick={() => void refresh()}>{t('common.retry')}</Button>
        </div>
      )}
      {load.state === 'ready' && recordings.length === 0 && (
        <EmptyState title={t('recordings.empty.title')}>{t('recordings.empty.body')}</EmptyState>
      )}
      {recordings.length > 0 && (
        <div class="library">
          <div class="library-side">
            <div class="library-tools">
              <input
                type="search"
                value={query}
                placeholder={t('recordings.find')}
                aria-label={t('recordings.find')}
                onInput={(e) => setQuery(e.currentTarget.value)}
              />
              <select
                value={sort}
                aria-label={t('recordings.sort')}
                onChange={(e) => setSort(e.currentTarget.value as LibrarySort)}
              >
                {SORTS.map((s) => (
                  <option key={s} value={s}>
                    {t(`recordings.sort.${s}`)}
                  </option>
                ))}
              </select>
            </div>
            {shown.length === 0 && <p class="hint">{t('recordings.noMatch', { query: query.trim() })}</p>}
            <ul class="card recording-list" aria-label={t('recordings.title')}>
              {shown.map((r) => (
                <li key={r.id}>
                  <button
                    type="button"
                    class={`recording-row${r.id === selected ? ' selected' : ''}`}
                    aria-current={r.id === selected}
                    title={r.title}
                    onClick={() => select(r.id)}
                  >
                    <span class="row-title">{r.title}</span>
                    <span class="row-meta">
                      {formatDateTime(r.startedAt)} ·{' '}
                      {formatDuration(r.id === live.id ? live.elapsedMs : (r.durationMs ?? 0))}
                      {r.status !== 'ready' && (
                        <span class={`badge badge-${r.status}`}> {t(`recordings.status.${r.status}`)}</span>
                      )}
                    </span>
                  </button>
                </li>
              ))}
            </ul>
          </div>
          {current ? (
            <RecordingDetail
              key={current.id}
              recording={current}
              folders={folders}
              onChanged={settled}
              onDeleted={() => {
                select(null);
                void settled();
              }}
            />
          ) : (
            <p class="card hint select-hint">{t('recordings.selectHint')}</p>
          )}
        </div>
      )}
      {confirmClear && (
        <Confirm
          title={t('recordings.clear.confirmTitle')}
          body={t('recordings.clear.confirmBody')}
          confirm={t('recordings.clear.confirm')}
          onConfirm={() => void clearTracks()}
          onCancel={() => setConfirmClear(false)}
        />
      )}
    </section>
  );
}

// The recording in progress counts its time in its row; the row's own length is known
// only once it is saved.
function useLiveRecording(): { id: string | null; elapsedMs: number } {
  const session = recording.value;
  const now = useNow(session.state === 'recording' ? 500 : null);
  return isActive(session.state)
    ? { id: session.id, elapsedMs: elapsedMs(session.clock, now) }
    : { id: null, elapsedMs: 0 };
}
