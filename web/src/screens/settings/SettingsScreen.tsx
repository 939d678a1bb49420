// Settings: the application, the window, transcription, the shortcuts, meeting detection, ffmpeg and
// the offline audio.
import '../screens.css';
import { t } from '../../i18n';
import { AppSection } from './AppSection';
import { AudioCacheSection } from './AudioCacheSection';
import { FfmpegSection } from './FfmpegSection';
import { GeneralSection } from './GeneralSection';
import { MeetingSection } from './MeetingSection';
import { ShortcutsSection } from './ShortcutsSection';
import { TranscriptionSection } from './TranscriptionSection';

export default function SettingsScreen() {
  return (
    <section class="screen settings-screen" aria-labelledby="settings-title">
      <div class="screen-header">
        <h1 id="settings-title">{t('settings.title')}</h1>
      </div>
      <AppSection />
      <GeneralSection />
      <TranscriptionSection />
      <ShortcutsSection />
      <MeetingSection />
      <FfmpegSection />
      <AudioCacheSection />
    </section>
  );
}
