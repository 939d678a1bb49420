// The side of the library: find by title, the order, and one row per recording.
import { useMemo } from 'preact/hooks';
import { t } from '../../i18n';
import { formatDateTime, formatDuration } from '../../i18n/intl';
import type { Recording } from '../../native/types';
import { elapsedMs } from '../../state/level';
import { recording } from '../../state/recording';
import { isActive } from '../../state/session';
import { useNow } from '../../ui/useNow';
import { arrange, SORTS, type LibrarySort } from './arrange';

// What the user looks for and in which order; kept by the screen, so a list emptied and
// filled again shows it as it was.
export interface LibraryView {
  query: string;
  sort: LibrarySort;
}

interface Props {
  recordings: Recording[];
  selected: string | null;
  select(id: string): void;
  view: LibraryView;
  setView(view: LibraryView): void;
}

export function LibraryList({ recordings, selected, select, view, setView }: Props) {
  const { query, sort } = view;
  const shown = useMemo(() => arrange(recordings, query, sort), [recordings, query, sort]);
  const live = useLiveRecording();
  return (
    <div class="library-side">
      <div class="library-tools">
        <input
          type="search"
          value={query}
          placeholder={t('recordings.find')}
          aria-label={t('recordings.find')}
          onInput={(e) => setView({ ...view, query: e.currentTarget.value })}
        />
        <select
          value={sort}
          aria-label={t('recordings.sort')}
          onChange={(e) => setView({ ...view, sort: e.currentTarget.value as LibrarySort })}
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
            <RecordingRow
              recording={r}
              selected={r.id === selected}
              lengthMs={r.id === live.id ? live.elapsedMs : (r.durationMs ?? 0)}
              onSelect={() => select(r.id)}
            />
          </li>
        ))}
      </ul>
    </div>
  );
}

interface RowProps {
  recording: Recording;
  selected: boolean;
  lengthMs: number;
  onSelect(): void;
}

function RecordingRow({ recording: r, selected, lengthMs, onSelect }: RowProps) {
  return (
    <button
      type="button"
      class={`recording-row${selected ? ' selected' : ''}`}
      aria-current={selected}
      title={r.title}
      onClick={onSelect}
    >
      <span class="row-title">{r.title}</span>
      <span class="row-meta">
        {formatDateTime(r.startedAt)} · {formatDuration(lengthMs)}
        {r.status !== 'ready' && <span class={`badge badge-${r.status}`}> {t(`recordings.status.${r.status}`)}</span>}
      </span>
    </button>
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
