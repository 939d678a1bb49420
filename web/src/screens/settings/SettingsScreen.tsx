// Settings: the application, the window, the shortcuts, meeting detection, ffmpeg and
// the offline audio.
import '../screens.css';
import { t } from '../../i18n';
import { AppSection } from './AppSection';
import { AudioCacheSection } from './AudioCacheSection';
import { FfmpegSection } from './FfmpegSection';
import { GeneralSection } from './GeneralSection';
import { MeetingSection } from './MeetingSection';
import { ShortcutsSection } from './ShortcutsSection';

export default function SettingsScreen() {
  return (
    <section class="screen settings-screen" aria-labelledby="settings-title">
      <div class="screen-header">
        <h1 id="settings-title">{t('settings.title')}</h1>
      </div>
      <AppSection />
      <GeneralSection />
      <ShortcutsSection />
      <MeetingSection />
      <FfmpegSection />
      <AudioCacheSection />
    </section>
  );
}
