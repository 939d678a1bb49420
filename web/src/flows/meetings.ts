// A detected meeting is offered for 20 s; its end takes the offer away.
import { invoke, listen } from '../native/bridge';
import type { Detection } from '../native/types';
import { t } from '../i18n';
import { meetingAppName } from '../i18n/appNames';
import { dismissNotice, showError, showNotice } from '../state/notices';

export const MEETING_NOTICE_MS = 20_000;

export function startMeetings(): () => void {
  const stops = [
    listen<Detection>('meeting://detected', (detection) => {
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
            await invoke('meeting_accept', {}).catch((e: unknown) => showError(e, 'meeting'));
          },
        },
      });
    }),
    listen('meeting://ended', () => dismissNotice('meeting')),
  ];
  return () => stops.forEach((stop) => stop());
}
