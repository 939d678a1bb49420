// Requests to the service's API: the base URL, the session's bearer token, JSON in and
// out. The outbox replays the same {method, url, params, data} records.
import { ServiceError, send, type HttpResponse } from './http';
import { parseAnswer } from './answer';
import { serviceConfig, serviceConfigured } from './config';

export interface ApiCall {
  method: 'GET' | 'POST' | 'PATCH' | 'PUT' | 'DELETE';
  // The path below the base URL, starting with "/".
  url: string;
  params?: Record<string, string | number | boolean | null | undefined>;
  data?: unknown;
}

let sessionToken: string | null = null;

export function setSessionToken(token: string | null): void {
  sessionToken = token;
}

export function hasSession(): boolean {
  return sessionToken !== null;
}

export function urlOf(call: Pick<ApiCall, 'url' | 'params'>): string {
  if (!call.url.startsWith('/') || call.url.startsWith('//'))
    throw new ServiceError('answer', `not a service path: ${call.url}`);
  const url = new URL(serviceConfig().baseUrl + call.url);
  for (const [key, value] of Object.entries(call.params ?? {})) {
    if (value !== null && value !== undefined) url.searchParams.set(key, String(value));
  }
  return url.toString();
}

export async function exchange(call: ApiCall, token: string | null = sessionToken): Promise<HttpResponse> {
  if (!serviceConfigured()) throw new ServiceError('not_configured', 'the service is not configured');
  const headers: Record<string, string> = { Accept: 'application/json' };
  if (token) headers.Authorization = `Bearer ${token}`;
  if (call.data !== undefined) headers['Content-Type'] = 'application/json';
  return send({
    method: call.method,
    url: urlOf(call),
    headers,
    body: call.data === undefined ? null : JSON.stringify(call.data),
  });
}

export async function api(call: ApiCall, token: string | null = sessionToken): Promise<unknown> {
  return parseAnswer(await exchange(call, token));
}
