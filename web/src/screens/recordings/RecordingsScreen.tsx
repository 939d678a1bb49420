// The recordings kept on this computer: the list, one recording's player and actions,
// importing a file and freeing the space of source tracks.
import { useState } from 'preact/hooks';
import { useLocation } from 'wouter-preact';
import type { ScreenProps } from '../screenProps';
import '../screens.css';
import { OutcomeBanner, type Outcome } from '../Outcome';
import { Button } from '../../ui/Button';
import { EmptyState } from '../../ui/EmptyState';
import { t } from '../../i18n';
import { ClearTracks } from './ClearTracks';
import { ImportProgress } from './ImportProgress';
import { LibraryList, type LibraryView } from './LibraryList';
import { RecordingDetail } from './RecordingDetail';
import { useImport } from './useImport';
import { useLibrary, type Load } from './useLibrary';

// The chosen recording is part of the path, so a reload shows it again.
export default function RecordingsScreen({ params }: ScreenProps) {
  const [, navigate] = useLocation();
  const selected = params.id ?? null;
  const select = (id: string | null) => navigate(id === null ? '/recordings' : `/recordings/${encodeURIComponent(id)}`);
  const { load, recordings, folders, refresh } = useLibrary();
  const { outcome, setOutcome } = useOutcomeAbout(selected);
  const [view, setView] = useState<LibraryView>({ query: '', sort: 'newest' });
  const { importing, start, cancel } = useImport({
    setOutcome,
    imported: async (recording) => {
      await refresh();
      select(recording.id);
    },
  });
  // A later action of this screen that succeeded makes the last outcome stale.
  async function settled() {
    setOutcome(null);
    await refresh();
  }
  const current = recordings.find((r) => r.id === selected) ?? null;

  return (
    <section class="screen recordings-screen" aria-labelledby="recordings-title" aria-busy={load.state === 'loading'}>
      <div class="screen-header">
        <h1 id="recordings-title">{t('recordings.title')}</h1>
        <span class="spacer" />
        <ClearTracks disabled={recordings.length === 0} setOutcome={setOutcome} cleared={refresh} />
        <Button kind="primary" onClick={() => void start()} disabled={importing !== null}>
          {t('recordings.import')}
        </Button>
      </div>
      {importing && <ImportProgress ratio={importing.ratio} onCancel={cancel} />}
      <OutcomeBanner outcome={outcome} />
      <LoadState load={load} retry={() => void refresh()} />
      {recordings.length > 0 && (
        <div class="library">
          <LibraryList recordings={recordings} selected={selected} select={select} view={view} setView={setView} />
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
    </section>
  );
}

// An outcome is about the recording shown when it was raised (an import: the imported
// one) and goes once another is shown.
function useOutcomeAbout(selected: string | null) {
  const [said, setSaid] = useState<{ outcome: Outcome; about: string | null }>({ outcome: null, about: null });
  const setOutcome = (outcome: Outcome, about = selected) => setSaid({ outcome, about });
  return { outcome: said.about === selected ? said.outcome : null, setOutcome };
}

function LoadState({ load, retry }: { load: Load; retry(): void }) {
  if (load.state === 'loading') return <p class="hint">{t('common.loading')}</p>;
  if (load.state === 'failed')
    return (
      <div class="banner banner-error" role="alert">
        <span>{load.message}</span>
        <Button onClick={retry}>{t('common.retry')}</Button>
      </div>
    );
  if (load.recordings.length === 0)
    return <EmptyState title={t('recordings.empty.title')}>{t('recordings.empty.body')}</EmptyState>;
  return null;
}
