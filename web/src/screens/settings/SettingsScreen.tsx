// Settings: the application, the window, transcription, the shortcuts, meeting detection, ffmpeg and
// the offline audio.
import '../screens.css';
import { t } from '../../i18n';
import { cloudAvailable } from '../../service/config';
import { AppSection } from './AppSection';
import { AudioCacheSection } from './AudioCacheSection';
import { FfmpegSection } from './FfmpegSection';
import { GeneralSection } from './GeneralSection';
import { MeetingSection } from './MeetingSection';
import { ShortcutsSection } from './ShortcutsSection';
import { TranscriptionSection } from './TranscriptionSection';

export default function SettingsScreen() {
  // Transcription and the offline audio of notes need the service.
  const cloud = cloudAvailable();
  return (
    <section class="screen settings-screen" aria-labelledby="settings-title">
      <div class="screen-header">
        <h1 id="settings-title">{t('settings.title')}</h1>
      </div>
      {!cloud && <p class="hint">{t('settings.localOnly')}</p>}
      <AppSection />
      <GeneralSection />
      {cloud && <TranscriptionSection />}
      <ShortcutsSection />
      <MeetingSection />
      <FfmpegSection />
      {cloud && <AudioCacheSection />}
    </section>
  );
}
