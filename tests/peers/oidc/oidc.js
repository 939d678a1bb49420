// An OpenID Connect provider for the sign-in tests, on 127.0.0.1, with its issuer under
// "/oidc" and one native public client. Login and consent are done by the peer itself,
// so a test (or a stand-in browser) only follows redirects.
//
//   node oidc.js serve [--deny] [--access-ttl S] [--id-ttl S] [--refresh-ttl S]
//       serves until killed, prints "port N"; --deny ends every interaction with access_denied
//   node oidc.js walk URL
//       follows URL like a browser with a cookie jar until a Location leaves http(s);
//       prints that Location
//
// Test-only routes: GET /__counts (requests per path), GET /__last_authorization (the
// query of the last authorization request), GET /__tamper?id_token=MODE (from then on the
// ID token of every token reply is altered: "sub" and "iss" change that claim, "none"
// strips the signature and says so in the header, "signature" spoils the signature;
// "off" stops it).
'use strict';
const http = require('http');

const CLIENT_ID = 'ostrel-test';
const SCOPES = ['openid', 'offline_access', 'profile', 'email', 'phone', 'address', 'custom_data', 'identities',
  'urn:logto:scope:sessions', 'urn:logto:scope:trusted_devices'];

function options(args) {
  const out = { deny: false, accessTtl: 3600, idTtl: 3600, refreshTtl: 14 * 24 * 3600 };
  for (let i = 0; i < args.length; i++) {
    if (args[i] === '--deny') out.deny = true;
    else if (args[i] === '--access-ttl') out.accessTtl = Number(args[++i]);
    else if (args[i] === '--id-ttl') out.idTtl = Number(args[++i]);
    else if (args[i] === '--refresh-ttl') out.refreshTtl = Number(args[++i]);
    else throw new Error(`unknown option ${args[i]}`);
  }
  return out;
}

async function serve(args) {
  const { default: Provider } = await import('oidc-provider');
  const opts = options(args);
  const counts = {};
  let lastAuthorization = null;
  let tamper = 'off';
  const server = http.createServer();
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  const issuer = `http://127.0.0.1:${port}/oidc`;

  const provider = new Provider(issuer, {
    clients: [{
      client_id: CLIENT_ID,
      application_type: 'native',
      token_endpoint_auth_method: 'none',
      grant_types: ['authorization_code', 'refresh_token'],
      response_types: ['code'],
      redirect_uris: ['ostrel://callback'],
      post_logout_redirect_uris: ['ostrel://signed-out'],
    }],
    scopes: SCOPES,
    claims: { openid: ['sub'], profile: ['name'], email: ['email'] },
    extraParams: ['first_screen', 'identifier', 'direct_sign_in'],
    features: { revocation: { enabled: true }, devInteractions: { enabled: false } },
    cookies: { keys: ['test-only-cookie-key'] },
    ttl: { AccessToken: opts.accessTtl, IdToken: opts.idTtl, RefreshToken: opts.refreshTtl, Grant: opts.refreshTtl,
      Session: opts.refreshTtl, Interaction: 600 },
    interactions: { url: (ctx, interaction) => `/oidc/interaction/${interaction.uid}` },
    findAccount: (ctx, id) => ({ accountId: id, claims: () => ({ sub: id, name: 'Test User', email: 'test@example.com' }) }),
  });
  // The client's own scheme ("ostrel") has no "."; this one check is all that refuses it.
  const invalidate = provider.Client.Schema.prototype.invalidate;
  provider.Client.Schema.prototype.invalidate = function (message, ...rest) {
    if (/should use reverse domain name based scheme/.test(message)) return;
    return invalidate.call(this, message, ...rest);
  };

  const callback = provider.callback();
  server.on('request', async (req, res) => {
    const path = req.url.split('?')[0];
    counts[path] = (counts[path] || 0) + 1;
    if (path === '/__counts') return res.end(JSON.stringify(counts));
    if (path === '/__last_authorization') return res.end(JSON.stringify(lastAuthorization));
    if (path === '/__tamper') {
      tamper = new URL(req.url, issuer).searchParams.get('id_token') || 'off';
      return res.end(JSON.stringify(tamper));
    }
    if (path === '/oidc/token' && tamper !== 'off') alterIdToken(res, tamper);
    if (!path.startsWith('/oidc')) { res.statusCode = 404; return res.end(); }
    if (path === '/oidc/auth') lastAuthorization = Object.fromEntries(new URL(req.url, issuer).searchParams);
    try {
      if (path.startsWith('/oidc/interaction/')) return await interact(provider, opts, req, res);
    } catch (e) {
      res.statusCode = 500;
      return res.end(String(e));
    }
    req.originalUrl = req.url;
    req.url = req.url.slice('/oidc'.length) || '/';
    return callback(req, res);
  });
  console.log(`port ${port}`);
}

// Rewrites the JSON body of the reply as it is ended, its ID token altered by `mode`.
function alterIdToken(res, mode) {
  const chunks = [];
  const end = res.end.bind(res);
  res.write = (chunk) => { chunks.push(Buffer.from(chunk)); return true; };
  res.end = (chunk, ...rest) => {
    if (chunk && typeof chunk !== 'function') chunks.push(Buffer.from(chunk));
    let body = Buffer.concat(chunks).toString();
    try {
      const reply = JSON.parse(body);
      if (reply.id_token) {
        const [header, payload, signature] = reply.id_token.split('.');
        const claims = JSON.parse(Buffer.from(payload, 'base64url').toString());
        const encode = (value) => Buffer.from(JSON.stringify(value)).toString('base64url');
        if (mode === 'sub') claims.sub = 'someone-else';
        if (mode === 'iss') claims.iss = 'http://127.0.0.1:1/oidc';
        const spoiled = signature.slice(0, 10) + (signature[10] === 'A' ? 'B' : 'A') + signature.slice(11);
        reply.id_token = mode === 'none' ? `${encode({ alg: 'none' })}.${encode(claims)}.`
          : `${header}.${encode(claims)}.${mode === 'signature' ? spoiled : signature}`;
        body = JSON.stringify(reply);
        res.setHeader('content-length', Buffer.byteLength(body));
      }
    } catch (e) {
      // Not a JSON reply: passed on as it came.
    }
    return end(body, ...rest.filter((item) => typeof item === 'function'));
  };
}

async function interact(provider, opts, req, res) {
  const details = await provider.interactionDetails(req, res);
  if (opts.deny) {
    return provider.interactionFinished(req, res, { error: 'access_denied', error_description: 'denied by the test peer' });
  }
  if (details.prompt.name === 'login') {
    return provider.interactionFinished(req, res, { login: { accountId: 'user-1' } }, { mergeWithLastSubmission: false });
  }
  const grant = details.grantId ? await provider.Grant.find(details.grantId)
    : new provider.Grant({ accountId: details.session.accountId, clientId: details.params.client_id });
  const missing = details.prompt.details;
  if (missing.missingOIDCScope) grant.addOIDCScope(missing.missingOIDCScope.join(' '));
  if (missing.missingOIDCClaims) grant.addOIDCClaims(missing.missingOIDCClaims);
  for (const [indicator, scopes] of Object.entries(missing.missingResourceScopes || {})) {
    grant.addResourceScope(indicator, scopes.join(' '));
  }
  const grantId = await grant.save();
  return provider.interactionFinished(req, res, { consent: { grantId } }, { mergeWithLastSubmission: true });
}

// A browser's part of the flow: redirects with cookies, until one leaves the web.
async function walk([start]) {
  const jar = new Map();
  let url = start;
  for (let hop = 0; hop < 20; hop++) {
    const cookie = [...jar].map(([k, v]) => `${k}=${v}`).join('; ');
    const res = await fetch(url, { redirect: 'manual', headers: cookie ? { cookie } : {}, signal: AbortSignal.timeout(10000) });
    for (const line of res.headers.getSetCookie()) {
      const [pair] = line.split(';');
      const eq = pair.indexOf('=');
      jar.set(pair.slice(0, eq).trim(), pair.slice(eq + 1).trim());
    }
    const location = res.headers.get('location');
    if (!location) throw new Error(`no redirect from ${new URL(url).pathname}: ${res.status} ${await res.text()}`);
    const next = new URL(location, url);
    if (next.protocol !== 'http:' && next.protocol !== 'https:') {
      console.log(location);
      return;
    }
    url = next.href;
  }
  throw new Error('too many redirects');
}

const [command, ...args] = process.argv.slice(2);
const commands = { serve, walk };
(commands[command] || (() => Promise.reject(new Error(`unknown command ${command}`))))(args).catch((e) => {
  console.error(e.message);
  process.exit(1);
});
