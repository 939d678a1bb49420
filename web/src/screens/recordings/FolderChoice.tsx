// The folder a recording is filed in, offered once there are folders or it has one.
import { t } from '../../i18n';
import type { Recording, ReplicaEntry } from '../../native/types';

interface Props {
  recording: Recording;
  folders: ReplicaEntry[];
  onChoose(folderId: string | null): void;
}

export function FolderChoice({ recording, folders, onChoose }: Props) {
  if (folders.length === 0 && recording.folderId === null) return null;
  const folderKnown = recording.folderId === null || folders.some((f) => f.id === recording.folderId);
  return (
    <label class="field">
      <span>{t('recordings.folder')}</span>
      <select value={recording.folderId ?? ''} onChange={(e) => onChoose(e.currentTarget.value || null)}>
        <option value="">{t('recordings.noFolder')}</option>
        {!folderKnown && <option value={recording.folderId as string}>{t('recordings.unknownFolder')}</option>}
        {folders.map((f) => (
          <option key={f.id} value={f.id}>
            {f.title}
          </option>
        ))}
      </select>
    </label>
  );
}
