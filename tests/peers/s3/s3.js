// S3-compatible storage for the upload tests, with the requests only a client with
// credentials makes: query-signed (signature v4) URLs and the multipart calls.
//
//   node s3.js serve DIR CERT KEY        serves HTTPS on 127.0.0.1, prints "port N"
//   node s3.js presign METHOD ORIGIN PATH [NAME=VALUE...]   prints the signed URL
//   node s3.js create ORIGIN PATH CA     starts a multipart upload, prints its id
//   node s3.js complete ORIGIN PATH CA UPLOAD_ID ETAG...     completes it
'use strict';
const crypto = require('crypto');
const fs = require('fs');
const https = require('https');

const ACCESS_KEY = 'S3RVER';
const SECRET_KEY = 'S3RVER';
const REGION = 'us-east-1';
const BUCKET = 'uploads';

const hmac = (key, text) => crypto.createHmac('sha256', key).update(text).digest();
const sha256 = (text) => crypto.createHash('sha256').update(text).digest('hex');
const encode = (s) => encodeURIComponent(s).replace(/[!'()*]/g, (c) => '%' + c.charCodeAt(0).toString(16).toUpperCase());

function presign(method, origin, path, extra) {
  const url = new URL(origin);
  const stamp = new Date().toISOString().replace(/[-:]/g, '').replace(/\.\d{3}/, '');
  const day = stamp.slice(0, 8);
  const scope = `${day}/${REGION}/s3/aws4_request`;
  const query = Object.assign({}, extra, {
    'X-Amz-Algorithm': 'AWS4-HMAC-SHA256',
    'X-Amz-Credential': `${ACCESS_KEY}/${scope}`,
    'X-Amz-Date': stamp,
    'X-Amz-Expires': '600',
    'X-Amz-SignedHeaders': 'host',
  });
  const canonicalQuery = Object.keys(query).sort().map((k) => `${encode(k)}=${encode(query[k])}`).join('&');
  const canonicalPath = path.split('/').map(encode).join('/');
  const canonical = [method, canonicalPath, canonicalQuery, `host:${url.host}\n`, 'host', 'UNSIGNED-PAYLOAD'].join('\n');
  const toSign = ['AWS4-HMAC-SHA256', stamp, scope, sha256(canonical)].join('\n');
  let key = hmac('AWS4' + SECRET_KEY, day);
  for (const part of [REGION, 's3', 'aws4_request']) key = hmac(key, part);
  const signature = crypto.createHmac('sha256', key).update(toSign).digest('hex');
  return `${url.origin}${canonicalPath}?${canonicalQuery}&X-Amz-Signature=${signature}`;
}

function request(method, url, ca, body) {
  return new Promise((resolve, reject) => {
    const req = https.request(url, { method, ca: fs.readFileSync(ca), timeout: 30000 }, (res) => {
      let text = '';
      res.on('data', (d) => (text += d));
      res.on('end', () => (res.statusCode < 300 ? resolve(text) : reject(new Error(`${res.statusCode} ${text}`))));
    });
    req.on('timeout', () => req.destroy(new Error('timed out')));
    req.on('error', reject);
    req.end(body);
  });
}

const pairs = (args) => Object.fromEntries(args.map((a) => a.split(/=(.*)/s).slice(0, 2)));

async function main([command, ...args]) {
  switch (command) {
    case 'serve': {
      const S3rver = require('s3rver');
      const [directory, cert, key] = args;
      const server = new S3rver({
        address: '127.0.0.1', port: 0, silent: true, directory,
        cert: fs.readFileSync(cert), key: fs.readFileSync(key),
        configureBuckets: [{ name: BUCKET }],
      });
      const { port } = await server.run();
      console.log(`port ${port}`);
      return;
    }
    case 'presign': {
      const [method, origin, path, ...extra] = args;
      console.log(presign(method, origin, path, pairs(extra)));
      return;
    }
    case 'create': {
      const [origin, path, ca] = args;
      const xml = await request('POST', presign('POST', origin, path, { uploads: '' }), ca);
      console.log(/<UploadId>([^<]+)<\/UploadId>/.exec(xml)[1]);
      return;
    }
    case 'complete': {
      const [origin, path, ca, uploadId, ...etags] = args;
      const parts = etags.map((e, i) => `<Part><PartNumber>${i + 1}</PartNumber><ETag>${e}</ETag></Part>`).join('');
      await request('POST', presign('POST', origin, path, { uploadId }), ca,
        `<CompleteMultipartUpload>${parts}</CompleteMultipartUpload>`);
      console.log('completed');
      return;
    }
    default:
      throw new Error(`unknown command ${command}`);
  }
}

module.exports = { presign, request, BUCKET };

if (require.main === module) {
  main(process.argv.slice(2)).catch((e) => {
    console.error(e.message);
    process.exit(1);
  });
}
