// The service's API for the whole-program tests: HTTPS on 127.0.0.1 with a test-made
// certificate, everything in memory. Sessions are granted for access tokens the sign-in
// provider's userinfo accepts; upload parts are pre-signed on the storage peer.
//
//   node service.js serve CERT KEY PROVIDER_ISSUER S3_ORIGIN S3_CA
//       serves until killed, prints "port N"
//
// Test-only routes: POST /__mode {"mode": "ok" | "500" | "stall" | "401" | "malformed" |
// "html" | "huge"} switches every /api answer ("malformed", "html" and "huge": all but
// the health check, so the client still finds the service reachable); GET /__state gives the folders, files and the request log;
// POST /__seed {"folders": [...], "files": [...]} replaces the content; POST /__forget
// ends every session, as a service restarted without them would;
'use strict';
const crypto = require('crypto');
const fs = require('fs');
const http = require('http');
const https = require('https');
const path = require('path');
const { presign, request: s3request, BUCKET } = require(path.join(__dirname, '..', 's3', 's3.js'));

// OSTREL_SERVICE_PART_SIZE (bytes) lets a test's short recording go in several parts.
const PART_SIZE = Number(process.env.OSTREL_SERVICE_PART_SIZE) || 5 * 1024 * 1024;
const PROCESSING_MS = 1500;
const MAX_BODY = 1024 * 1024;

function userinfo(issuer, token) {
  const url = new URL(`${issuer}/me`);
  const client = url.protocol === 'https:' ? https : http;
  return new Promise((resolve, reject) => {
    const req = client.get(url, { headers: { Authorization: `Bearer ${token}` }, timeout: 10000 }, (res) => {
      let text = '';
      res.on('data', (d) => (text += d));
      res.on('end', () => (res.statusCode === 200 ? resolve(JSON.parse(text)) : reject(new Error(`userinfo ${res.statusCode}`))));
    });
    req.on('timeout', () => req.destroy(new Error('userinfo timed out')));
    req.on('error', reject);
  });
}

function readBody(req) {
  return new Promise((resolve, reject) => {
    let size = 0;
    const chunks = [];
    req.on('data', (d) => {
      size += d.length;
      if (size > MAX_BODY) req.destroy(new Error('body too large'));
      else chunks.push(d);
    });
    req.on('end', () => {
      const text = Buffer.concat(chunks).toString('utf8');
      try {
        resolve(text === '' ? null : JSON.parse(text));
      } catch (e) {
        reject(e);
      }
    });
    req.on('error', reject);
  });
}

// Answers a client must refuse: cut-off JSON, a web page, JSON over 4,000,000 characters.
const BROKEN = {
  malformed: ['application/json', '{"token": "t", "user": {"id": '],
  html: ['text/html', '<!doctype html><html><body><h1>Service unavailable</h1></body></html>'],
  huge: ['application/json', JSON.stringify({ token: 'x'.repeat(4_000_001), user: { id: 'user-1', name: 'x', email: null } })],
};

function serve([cert, key, issuer, s3Origin, s3Ca]) {
  const state = { mode: 'ok', sessions: new Map(), folders: [], files: [], uploads: new Map(), log: [] };
  const now = () => Math.floor(Date.now() / 1000);
  const send = (res, status, value) => {
    const body = value === undefined ? '' : JSON.stringify(value);
    res.writeHead(status, { 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(body) });
    res.end(body);
  };
  const fileOf = (id) => state.files.find((f) => f.id === id);
  const shown = (f) => ({ id: f.id, title: f.title, folderId: f.folderId, state: f.state, durationMs: f.durationMs, createdAt: f.createdAt, updatedAt: f.updatedAt });

  async function api(req, res, url, user) {
    const m = req.method;
    const p = url.pathname;
    let match;
    if (m === 'GET' && p === '/api/health') return send(res, 200, { ok: true });
    if (m === 'DELETE' && p === '/api/session') return send(res, 200, {});
    if (m === 'GET' && p === '/api/folders') return send(res, 200, { items: state.folders });
    if (m === 'GET' && p === '/api/files') {
      const folderId = url.searchParams.get('folderId');
      return send(res, 200, { items: state.files.filter((f) => !folderId || f.folderId === folderId).map(shown) });
    }
    if (m === 'POST' && p === '/api/files/move') {
      const { fileIds, folderId } = await readBody(req);
      for (const f of state.files) if (fileIds.includes(f.id)) Object.assign(f, { folderId, updatedAt: now() });
      return send(res, 200, {});
    }
    if ((match = /^\/api\/folders\/([^/]+)$/.exec(p)) && m === 'PATCH') {
      const folder = state.folders.find((f) => f.id === decodeURIComponent(match[1]));
      if (!folder) return send(res, 404, { error: 'no such folder' });
      Object.assign(folder, { name: (await readBody(req)).name, updatedAt: now() });
      return send(res, 200, folder);
    }
    if ((match = /^\/api\/files\/([^/]+)(\/transcript|\/audio)?$/.exec(p))) {
      const file = fileOf(decodeURIComponent(match[1]));
      if (!file) return send(res, 404, { error: 'no such file' });
      if (match[2] === '/transcript') return send(res, 200, { text: file.transcript ?? '' });
      if (match[2] === '/audio') return send(res, 200, { url: presign('GET', s3Origin, `/${BUCKET}/${file.key}`, {}) });
      if (m === 'GET') return send(res, 200, shown(file));
      if (m === 'PATCH') {
        Object.assign(file, { title: (await readBody(req)).title, updatedAt: now() });
        return send(res, 200, shown(file));
      }
      if (m === 'DELETE') {
        state.files = state.files.filter((f) => f !== file);
        return send(res, 200, {});
      }
    }
    if (m === 'POST' && p === '/api/uploads') {
      const meta = await readBody(req);
      const objectKey = `${user.id}/${crypto.randomUUID()}`;
      const partCount = Math.max(1, Math.ceil(meta.sizeBytes / PART_SIZE));
      const upload = { id: crypto.randomUUID(), key: objectKey, meta, partCount, multipart: null };
      if (partCount > 1) upload.multipart = (await s3request('POST', presign('POST', s3Origin, `/${BUCKET}/${objectKey}`, { uploads: '' }), s3Ca)).match(/<UploadId>([^<]+)<\/UploadId>/)[1];
      state.uploads.set(upload.id, upload);
      return send(res, 200, {
        uploadId: upload.id, key: upload.id, partCount,
        partSize: partCount > 1 ? PART_SIZE : null,
        url: partCount > 1 ? null : presign('PUT', s3Origin, `/${BUCKET}/${objectKey}`, {}),
      });
    }
    if ((match = /^\/api\/uploads\/([^/]+)\/(parts|complete)$/.exec(p))) {
      const upload = state.uploads.get(match[1]);
      if (!upload) return send(res, 404, { error: 'no such upload' });
      if (match[2] === 'parts') {
        const numbers = (url.searchParams.get('numbers') ?? '').split(',').map(Number).filter((n) => n >= 1 && n <= upload.partCount);
        const partUrl = (n) =>
          upload.multipart
            ? presign('PUT', s3Origin, `/${BUCKET}/${upload.key}`, { partNumber: String(n), uploadId: upload.multipart })
            : presign('PUT', s3Origin, `/${BUCKET}/${upload.key}`, {});
        return send(res, 200, { parts: numbers.map((n) => ({ number: n, url: partUrl(n) })) });
      }
      const { parts } = await readBody(req);
      if (upload.multipart) {
        const xml = parts.map((x) => `<Part><PartNumber>${x.number}</PartNumber><ETag>${x.etag}</ETag></Part>`).join('');
        await s3request('POST', presign('POST', s3Origin, `/${BUCKET}/${upload.key}`, { uploadId: upload.multipart }), s3Ca, `<CompleteMultipartUpload>${xml}</CompleteMultipartUpload>`);
      }
      const file = { id: crypto.randomUUID(), title: upload.meta.title, folderId: upload.meta.folderId ?? null, state: 'processing', durationMs: null, createdAt: now(), updatedAt: now(), key: upload.key, transcript: '' };
      state.files.push(file);
      setTimeout(() => Object.assign(file, { state: 'done', transcript: 'Transcript of ' + file.title, updatedAt: now() }), PROCESSING_MS);
      return send(res, 200, shown(file));
    }
    return send(res, 404, { error: 'no such route' });
  }

  const server = https.createServer({ cert: fs.readFileSync(cert), key: fs.readFileSync(key) }, async (req, res) => {
    const url = new URL(req.url, 'https://127.0.0.1');
    state.log.push(`${req.method} ${url.pathname}`);
    try {
      if (url.pathname === '/__mode') {
        state.mode = (await readBody(req)).mode;
        return send(res, 200, { mode: state.mode });
      }
      if (url.pathname === '/__state') return send(res, 200, { folders: state.folders, files: state.files, log: state.log });
      if (url.pathname === '/__forget') {
        state.sessions.clear();
        return send(res, 200, {});
      }
      if (url.pathname === '/__seed') {
        Object.assign(state, await readBody(req));
        return send(res, 200, {});
      }
      if (state.mode === 'stall') return; // never answers: the client's bound must end it
      if (state.mode === '500') return send(res, 500, { error: 'switched to 500' });
      if (url.pathname === '/api/health') return send(res, 200, { ok: true });
      if (BROKEN[state.mode]) {
        const [type, body] = BROKEN[state.mode];
        res.writeHead(200, { 'Content-Type': type, 'Content-Length': Buffer.byteLength(body) });
        return res.end(body);
      }
      if (state.mode === '401') return send(res, 401, { error: 'not signed in' });
      if (url.pathname === '/api/session' && req.method === 'POST') {
        const { accessToken } = await readBody(req);
        let info;
        try {
          info = await userinfo(issuer, accessToken);
        } catch {
          return send(res, 401, { error: 'access token refused' });
        }
        const token = crypto.randomBytes(24).toString('hex');
        const user = { id: info.sub, name: info.name ?? info.sub, email: info.email ?? null };
        state.sessions.set(token, user);
        return send(res, 200, { token, user });
      }
      const bearer = /^Bearer (.+)$/.exec(req.headers.authorization ?? '');
      const user = bearer && state.sessions.get(bearer[1]);
      if (!user) return send(res, 401, { error: 'not signed in' });
      await api(req, res, url, user);
    } catch (error) {
      send(res, 500, { error: String(error.message ?? error) });
    }
  });
  server.listen(0, '127.0.0.1', () => console.log(`port ${server.address().port}`));
}

const [command, ...args] = process.argv.slice(2);
if (command === 'serve') serve(args);
else {
  console.error(`unknown command ${command}`);
  process.exit(1);
}
