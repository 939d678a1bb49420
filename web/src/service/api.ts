// The service's endpoints the application uses, each answer read field by field
// (docs/service-api.md is the contract).
import { api } from './client';
import { list, num, oneOf, optional, record, str } from './answer';

export interface User {
  id: string;
  name: string;
  email: string | null;
}
const readUser = record<User>({ id: str, name: str, email: optional(str) });

export interface Session {
  token: string;
  user: User;
}
const readSession = record<Session>({ token: str, user: readUser });

export interface Folder {
  id: string;
  name: string;
  parentId: string | null;
  updatedAt: number;
}
const readFolder = record<Folder>({ id: str, name: str, parentId: optional(str), updatedAt: num });

export type FileState = 'queued' | 'processing' | 'done' | 'failed';
export interface RemoteFile {
  id: string;
  title: string;
  folderId: string | null;
  state: FileState;
  durationMs: number | null;
  createdAt: number;
  updatedAt: number;
}
const readFile = record<RemoteFile>({
  id: str,
  title: str,
  folderId: optional(str),
  state: oneOf('queued', 'processing', 'done', 'failed'),
  durationMs: optional(num),
  createdAt: num,
  updatedAt: num,
});

export interface UploadStart {
  uploadId: string;
  key: string;
  // Absent: one part only, sent to `url`.
  partSize: number | null;
  partCount: number;
  url: string | null;
}
const readUploadStart = record<UploadStart>({
  uploadId: str,
  key: str,
  partSize: optional(num),
  partCount: num,
  url: optional(str),
});

export interface PartUrl {
  number: number;
  url: string;
}
const readParts = record<{ parts: PartUrl[] }>({ parts: list(record<PartUrl>({ number: num, url: str })) });

export const services = {
  // The access token of the identity tenant for a session of the service's own.
  async createSession(accessToken: string): Promise<Session> {
    return readSession(await api({ method: 'POST', url: '/api/session', data: { accessToken } }, null), 'session');
  },
  async endSession(): Promise<void> {
    await api({ method: 'DELETE', url: '/api/session' });
  },
  async folders(): Promise<Folder[]> {
    return record({ items: list(readFolder) })(await api({ method: 'GET', url: '/api/folders' }), 'folders').items;
  },
  async files(folderId: string | null): Promise<RemoteFile[]> {
    const answer = await api({ method: 'GET', url: '/api/files', params: { folderId } });
    return record({ items: list(readFile) })(answer, 'files').items;
  },
  async file(id: string): Promise<RemoteFile> {
    return readFile(await api({ method: 'GET', url: `/api/files/${encodeURIComponent(id)}` }), 'file');
  },
  async transcript(id: string): Promise<string> {
    const answer = await api({ method: 'GET', url: `/api/files/${encodeURIComponent(id)}/transcript` });
    return record({ text: str })(answer, 'transcript').text;
  },
  async audioUrl(id: string): Promise<string> {
    return record({ url: str })(
      await api({ method: 'GET', url: `/api/files/${encodeURIComponent(id)}/audio` }),
      'audio',
    ).url;
  },
  async startUpload(meta: {
    name: string;
    mime: string;
    sizeBytes: number;
    md5: string;
    title: string;
    folderId: string | null;
  }): Promise<UploadStart> {
    return readUploadStart(await api({ method: 'POST', url: '/api/uploads', data: meta }), 'upload');
  },
  async partUrls(uploadId: string, numbers: number[]): Promise<PartUrl[]> {
    const answer = await api({
      method: 'GET',
      url: `/api/uploads/${encodeURIComponent(uploadId)}/parts`,
      params: { numbers: numbers.join(',') },
    });
    return readParts(answer, 'parts').parts;
  },
  async completeUpload(uploadId: string, parts: { number: number; etag: string }[]): Promise<RemoteFile> {
    return readFile(
      await api({ method: 'POST', url: `/api/uploads/${encodeURIComponent(uploadId)}/complete`, data: { parts } }),
      'file',
    );
  },
};
