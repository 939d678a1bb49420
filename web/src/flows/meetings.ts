// A detected meeting is offered for 20 s; its end takes the offer away.
import { t } from '../i18n';
import { meetingAppName } from '../i18n/appNames';
import { dismissNotice, showError, showNotice } from '../state/notices';
import { acceptMeeting, onMeetingDetected, onMeetingEnded } from './meetingDetection';

export const MEETING_NOTICE_MS = 20_000;

export function startMeetings(): () => void {
  const stops = [
    onMeetingDetected((detection) => {
      showNotice({
        id: 'meeting',
        tone: 'info',
        title: t('notice.meetingTitle'),
        text: t('notice.meetingBody', { app: meetingAppName(detection.appId, detection.appName) }),
        timeoutMs: MEETING_NOTICE_MS,
        action: {
          label: t('notice.meetingAction'),
          run: async () => {
            dismissNotice('meeting');
            await acceptMeeting().catch((e: unknown) => showError(e, 'meeting'));
          },
        },
      });
    }),
    onMeetingEnded(() => dismissNotice('meeting')),
  ];
  return () => stops.forEach((stop) => stop());
}
