// Files dropped onto the main window, whose paths the shell sends: on the Record and
// Recordings screens an audio or video file is imported as "Import file…" imports it;
// anything else is refused with a notice that says why. Nothing dropped is ever opened
// in the window.
import { navigate } from 'wouter-preact/use-browser-location';
import { t } from '../i18n';
import { listen } from '../native/bridge';
import { importMediaFile } from './media';
import { MEDIA_EXTENSIONS } from './importFile';
import { dismissNotice, showError, showNotice } from '../state/notices';

export const DROPPED_EVENT = 'shell://files-dropped';
const NOTICE = 'drop';
const REFUSED = 'drop-refused';
const SHOWN_MS = 8000;

export interface Dropped {
  paths: string[];
  others: number;
}

const fileName = (path: string) => path.slice(path.lastIndexOf('/') + 1);
const importable = (path: string) => MEDIA_EXTENSIONS.includes(fileName(path).split('.').pop()?.toLowerCase() ?? '');
const onImportScreen = (pathname: string) =>
  pathname === '/' || pathname === '/recordings' || pathname.startsWith('/recordings/');

function refuse(text: string) {
  showNotice({ id: REFUSED, tone: 'warning', text, timeoutMs: SHOWN_MS });
}

export async function importDropped(dropped: Dropped, pathname = location.pathname): Promise<void> {
  if (!onImportScreen(pathname)) return refuse(t('drop.elsewhere'));
  const refused = dropped.paths.filter((path) => !importable(path));
  const wanted = dropped.paths.filter(importable);
  if (dropped.others > 0 && dropped.paths.length === 0) return refuse(t('drop.notLocal'));
  for (const path of wanted) {
    showNotice({ id: NOTICE, tone: 'info', text: t('drop.importing', { name: fileName(path) }) });
    try {
      const imported = await importMediaFile(path);
      showNotice({
        id: NOTICE,
        tone: 'info',
        text: t('recordings.import.done', { title: imported.title }),
        timeoutMs: SHOWN_MS,
        action: {
          label: t('drop.show'),
          run: () => {
            dismissNotice(NOTICE);
            navigate(`/recordings/${encodeURIComponent(imported.id)}`);
          },
        },
      });
    } catch (e) {
      showError(e, NOTICE);
    }
  }
  if (refused.length > 0) refuse(t('drop.notMedia', { name: refused.map(fileName).join(', ') }));
}

// Once, for the main window.
export function startDropImport(): () => void {
  return listen<Dropped>(DROPPED_EVENT, (dropped) => void importDropped(dropped));
}
