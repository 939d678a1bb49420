// The built-in meeting programs by the names each language knows them by; the catalog
// gives one name for every language. Programs the user added keep the user's name.
import { t, type MessageKey } from '.';

const NAMES: Record<string, MessageKey> = {
  'tencent-meeting': 'meetingApp.tencentMeeting',
  feishu: 'meetingApp.feishu',
  dingtalk: 'meetingApp.dingtalk',
  browser: 'meetingApp.browser',
};

export function meetingAppName(id: string, name: string): string {
  return Object.hasOwn(NAMES, id) ? t(NAMES[id]) : name;
}
