// The OpenID Connect provider of the tests: oidc-provider on loopback HTTPS,
// with jose signing the forged tokens a test asks for.
//
// Usage: node provider.js FOLDER
//
// Makes a throwaway authority and a certificate for 127.0.0.1 with openssl
// (the authority goes to FOLDER/ca.pem for the client to trust), an RSA and
// EC signing keys (key ids "rsa1" and "ec1" pinned to RS256 and ES256, "rsa2"
// for any RSA algorithm, "ec384" and "ec521"), listens on a free port of
// 127.0.0.1 and prints "PORT <n>" once it listens. Ends when its standard
// input closes.
//
// Clients: "console" (public, native: PKCE and a loopback redirect at any
// port) and "service" (confidential, client credentials; its access tokens
// are signed tokens for https://api.example.test/). Any login name signs in
// through the provider's own development forms.
//
// Routes of the tests, beside the provider's own:
//   POST /test/mint   {"claims", "header", "aud", "key"} -> a compact token
//                     (key: rsa | rsa2 | ec | ec384 | ec521 | foreign |
//                     none | hs-public; a null
//                     claim or header member is removed)
//   GET  /test/stats  how often discovery, the key set and the token
//                     endpoint were asked for
//   /organizations/v2.0/.well-known/openid-configuration and
//   /<tenant>/v2.0/.well-known/openid-configuration: the provider's document
//                     with the issuer template of a multi-tenant platform
//   /elsewhere/.well-known/openid-configuration: the provider's document
//                     served from an address that is not its issuer's

import { execFileSync } from 'node:child_process';
import { readFileSync, writeFileSync } from 'node:fs';
import https from 'node:https';
import path from 'node:path';

import * as jose from 'jose';
import Provider from 'oidc-provider';

// Standard output carries the port line alone; the provider's notices go to
// the errors, and its warnings about the development-only adapter and forms
// (which are what a test wants) are dropped.
console.info = (...args) => process.stderr.write(`${args.join(' ')}\n`);
console.log = console.info;
const { warn } = console;
console.warn = (...args) => {
  if (!String(args[0]).includes('development-only')) warn(...args);
};

const API = 'https://api.example.test/';
const USERS = {
  'user-1': { preferred_username: 'ada@example.test', name: 'Ada' },
};

function makeCertificates(folder) {
  const file = (name) => path.join(folder, name);
  const openssl = (...args) => execFileSync('openssl', args, { stdio: ['ignore', 'ignore', 'pipe'] });
  openssl('req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:P-256', '-nodes',
    '-keyout', file('ca.key'), '-out', file('ca.pem'), '-days', '1',
    '-subj', '/CN=Test OIDC Authority',
    '-addext', 'basicConstraints=critical,CA:TRUE',
    '-addext', 'keyUsage=critical,keyCertSign,cRLSign');
  openssl('req', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:P-256', '-nodes',
    '-keyout', file('server.key'), '-out', file('server.csr'), '-subj', '/CN=127.0.0.1');
  writeFileSync(file('server.ext'),
    'subjectAltName=IP:127.0.0.1\nbasicConstraints=critical,CA:FALSE\nextendedKeyUsage=serverAuth\n');
  openssl('x509', '-req', '-in', file('server.csr'), '-CA', file('ca.pem'), '-CAkey', file('ca.key'),
    '-CAcreateserial', '-days', '1', '-extfile', file('server.ext'), '-out', file('server.pem'));
  return { key: readFileSync(file('server.key')), cert: readFileSync(file('server.pem')) };
}

async function makeKeys() {
  const rsa = await jose.generateKeyPair('RS256', { extractable: true });
  const ec = await jose.generateKeyPair('ES256', { extractable: true });
  const rsa2 = await jose.generateKeyPair('RS256', { extractable: true });
  const ec384 = await jose.generateKeyPair('ES384', { extractable: true });
  const ec521 = await jose.generateKeyPair('ES512', { extractable: true });
  const foreign = await jose.generateKeyPair('RS256', { extractable: true });
  const jwks = {
    keys: [
      { ...(await jose.exportJWK(rsa.privateKey)), kid: 'rsa1', use: 'sig', alg: 'RS256' },
      { ...(await jose.exportJWK(ec.privateKey)), kid: 'ec1', use: 'sig', alg: 'ES256' },
      // Without "alg": any RSA algorithm of the client's choice.
      { ...(await jose.exportJWK(rsa2.privateKey)), kid: 'rsa2', use: 'sig' },
      { ...(await jose.exportJWK(ec384.privateKey)), kid: 'ec384', use: 'sig', alg: 'ES384' },
      { ...(await jose.exportJWK(ec521.privateKey)), kid: 'ec521', use: 'sig', alg: 'ES512' },
    ],
  };
  // The confusion attack's secret: the public key's PEM text.
  const publicPem = new TextEncoder().encode(await jose.exportSPKI(rsa.publicKey));
  return {
    jwks,
    signers: {
      rsa: { key: rsa.privateKey, alg: 'RS256', kid: 'rsa1' },
      ec: { key: ec.privateKey, alg: 'ES256', kid: 'ec1' },
      rsa2: { key: rsa2.privateKey, alg: 'RS256', kid: 'rsa2' },
      ec384: { key: ec384.privateKey, alg: 'ES384', kid: 'ec384' },
      ec521: { key: ec521.privateKey, alg: 'ES512', kid: 'ec521' },
      foreign: { key: foreign.privateKey, alg: 'RS256', kid: 'rsa1' },
      'hs-public': { key: publicPem, alg: 'HS256', kid: 'rsa1' },
    },
  };
}

const dropNulls = (object) => Object.fromEntries(
  Object.entries(object).filter(([, value]) => value !== null),
);

// A token signed as asked, forgeries included. The header's algorithm signs
// when the key can (RS384 or PS256 with the RSA key, say); jose signs only
// what is consistent, so a header that lies about the algorithm (or names
// none) replaces the signed one afterwards: the client must refuse it before
// it looks at the signature.
async function mint(signers, issuer, request) {
  const now = Math.floor(Date.now() / 1000);
  const claims = dropNulls({
    iss: issuer,
    aud: request.aud ?? 'console',
    iat: now,
    exp: now + 300,
    sub: 'user-1',
    ...USERS['user-1'],
    ...(request.claims ?? {}),
  });
  const kind = request.key ?? 'rsa';
  if (kind === 'none') {
    return new jose.UnsecuredJWT(claims).encode();
  }
  const signer = signers[kind];
  const wanted = { alg: signer.alg, typ: 'JWT', kid: signer.kid, ...(request.header ?? {}) };
  const header = dropNulls(wanted);
  const signed = { ...header, alg: header.alg ?? signer.alg };
  const options = {};
  if (Array.isArray(header.crit)) {
    options.crit = Object.fromEntries(header.crit.map((name) => [name, true]));
    for (const name of header.crit) {
      signed[name] ??= true;
      header[name] ??= true;
    }
  }
  const sign = (protectedHeader) => new jose.CompactSign(
    new TextEncoder().encode(JSON.stringify(claims)),
  ).setProtectedHeader(protectedHeader).sign(signer.key, options);
  const token = await sign(signed).catch(() => sign({ ...signed, alg: signer.alg }));
  const signedHeader = JSON.parse(new TextDecoder().decode(jose.base64url.decode(token.split('.')[0])));
  if (header.alg === signedHeader.alg) {
    return token;
  }
  const [, payload, signature] = token.split('.');
  return [jose.base64url.encode(JSON.stringify(header)), payload, signature].join('.');
}

function readBody(req) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    req.on('data', (chunk) => chunks.push(chunk));
    req.on('end', () => resolve(Buffer.concat(chunks).toString()));
    req.on('error', reject);
  });
}

function sendJson(res, status, body) {
  const text = typeof body === 'string' ? body : JSON.stringify(body);
  res.writeHead(status, {
    'Content-Type': typeof body === 'string' ? 'text/plain' : 'application/json',
    'Content-Length': Buffer.byteLength(text),
  });
  res.end(text);
}

async function main() {
  const folder = process.argv[2];
  const tls = makeCertificates(folder);
  const { jwks, signers } = await makeKeys();
  const server = https.createServer({ ...tls, minVersion: 'TLSv1.2' });
  await new Promise((resolve) => { server.listen(0, '127.0.0.1', resolve); });
  const issuer = `https://127.0.0.1:${server.address().port}`;

  const provider = new Provider(issuer, {
    jwks,
    clients: [
      {
        client_id: 'console',
        application_type: 'native',
        token_endpoint_auth_method: 'none',
        redirect_uris: ['http://127.0.0.1/'],
        grant_types: ['authorization_code', 'refresh_token'],
        response_types: ['code'],
      },
      {
        client_id: 'service',
        client_secret: 's3cret+&=%/x',
        token_endpoint_auth_method: 'client_secret_basic',
        redirect_uris: [],
        grant_types: ['client_credentials'],
        response_types: [],
      },
    ],
    claims: { openid: ['sub'], profile: ['name', 'preferred_username'] },
    // The ID token carries the profile claims even with an access token.
    conformIdTokenClaims: false,
    findAccount: async (ctx, sub) => ({
      accountId: sub,
      claims: async () => ({ sub, ...(USERS[sub] ?? {}) }),
    }),
    // A native client gets a refresh token without a consent prompt.
    issueRefreshToken: async (ctx, client) => client.grantTypeAllowed('refresh_token'),
    features: {
      devInteractions: { enabled: true },
      clientCredentials: { enabled: true },
      resourceIndicators: {
        enabled: true,
        defaultResource: (ctx, client) => (client.clientId === 'service' ? API : undefined),
        useGrantedResource: () => true,
        getResourceServerInfo: () => ({
          scope: 'api',
          audience: API,
          accessTokenFormat: 'jwt',
          jwt: { sign: { alg: 'ES256' } },
        }),
      },
    },
    pkce: { required: () => true, methods: ['S256'] },
    cookies: { keys: ['a throwaway cookie key of the tests'] },
    ttl: { AccessToken: 300, IdToken: 300, ClientCredentials: 300 },
  });
  provider.on('server_error', (ctx, error) => process.stderr.write(`${error.stack}\n`));
  const handle = provider.callback();

  const stats = { discovery: 0, jwks: 0, token: 0 };
  // The provider's endpoints, for the documents it does not serve itself.
  const metadata = () => ({
    issuer,
    authorization_endpoint: `${issuer}/auth`,
    token_endpoint: `${issuer}/token`,
    jwks_uri: `${issuer}/jwks`,
    userinfo_endpoint: `${issuer}/me`,
    end_session_endpoint: `${issuer}/session/end`,
    scopes_supported: ['openid', 'profile', 'offline_access'],
  });

  server.on('request', async (req, res) => {
    try {
      const url = new URL(req.url, issuer);
      if (url.pathname === '/test/mint' && req.method === 'POST') {
        sendJson(res, 200, await mint(signers, issuer, JSON.parse(await readBody(req))));
        return;
      }
      if (url.pathname === '/test/stats') {
        sendJson(res, 200, stats);
        return;
      }
      if (url.pathname === '/.well-known/openid-configuration') {
        stats.discovery += 1;
      } else if (url.pathname === '/jwks') {
        stats.jwks += 1;
      } else if (url.pathname === '/token') {
        stats.token += 1;
      }
      if (url.pathname === '/elsewhere/.well-known/openid-configuration') {
        sendJson(res, 200, metadata());
        return;
      }
      if (/^\/[^/]+\/v2\.0\/\.well-known\/openid-configuration$/.test(url.pathname)) {
        stats.discovery += 1;
        sendJson(res, 200, { ...metadata(), issuer: `${issuer}/{tenantid}/v2.0` });
        return;
      }
      handle(req, res);
    } catch (error) {
      sendJson(res, 500, { error: 'server_error', error_description: String(error) });
    }
  });

  process.stdin.resume();
  process.stdin.on('end', () => process.exit(0));
  process.stdin.on('error', () => process.exit(0));
  process.stdout.write(`PORT ${server.address().port}\n`);
}

main().catch((error) => {
  process.stderr.write(`${error.stack}\n`);
  process.exit(1);
});
