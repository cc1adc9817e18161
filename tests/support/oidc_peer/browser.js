// A scripted browser for the sign-in tests: opens the authorization address,
// keeps the provider's cookies, follows its redirects and submits its login
// and consent forms, until a page answers without sending it further (the
// client's loopback listener).
//
// Usage: node browser.js CAFILE URL [--login NAME] [--cancel] [--issuer URL]
//
// --login: the name typed into the login form ("user-1" by default);
// --cancel: takes the provider's cancel link instead of signing in;
// --issuer: the answer the client gets names this issuer instead, as when
// another provider passes its answer off as this one's.
// Exits 0 once a page outside the provider answered, 1 otherwise.

import { readFileSync } from 'node:fs';
import http from 'node:http';
import https from 'node:https';

const [caFile, start, ...rest] = process.argv.slice(2);
const ca = readFileSync(caFile);
const login = rest.includes('--login') ? rest[rest.indexOf('--login') + 1] : 'user-1';
const cancel = rest.includes('--cancel');
const issuer = rest.includes('--issuer') ? rest[rest.indexOf('--issuer') + 1] : undefined;
const providerOrigin = new URL(start).origin;
const cookies = new Map();

function request(url, method = 'GET', form = undefined) {
  const target = new URL(url);
  const body = form ? new URLSearchParams(form).toString() : '';
  const headers = { Accept: 'text/html' };
  if (cookies.size && target.origin === providerOrigin) {
    headers.Cookie = [...cookies].map(([name, value]) => `${name}=${value}`).join('; ');
  }
  if (form) {
    headers['Content-Type'] = 'application/x-www-form-urlencoded';
    headers['Content-Length'] = Buffer.byteLength(body);
  }
  const client = target.protocol === 'https:' ? https : http;
  return new Promise((resolve, reject) => {
    const req = client.request(target, { method, headers, ca, timeout: 10000 }, (res) => {
      const chunks = [];
      res.on('data', (chunk) => chunks.push(chunk));
      res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, text: Buffer.concat(chunks).toString() }));
    });
    req.on('timeout', () => req.destroy(new Error(`no answer from ${target.origin}`)));
    req.on('error', reject);
    req.end(body);
  });
}

function keepCookies(url, headers) {
  if (new URL(url).origin !== providerOrigin) return;
  for (const line of headers['set-cookie'] ?? []) {
    const [pair] = line.split(';');
    const eq = pair.indexOf('=');
    const name = pair.slice(0, eq).trim();
    const value = pair.slice(eq + 1).trim();
    if (/expires=Thu, 01 Jan 1970/i.test(line) || value === '') cookies.delete(name);
    else cookies.set(name, value);
  }
}

const attribute = (tag, name) => tag.match(new RegExp(`\\b${name}="([^"]*)"`))?.[1];
const unescapeHtml = (text) => text.replace(/&amp;/g, '&').replace(/&#x2F;/g, '/').replace(/&quot;/g, '"');

// The first form of the page with its inputs filled in as a user would.
function readForm(page) {
  const form = page.match(/<form\b[^>]*>([\s\S]*?)<\/form>/);
  if (!form) return null;
  const fields = {};
  for (const [input] of form[1].matchAll(/<input\b[^>]*>/g)) {
    const name = attribute(input, 'name');
    if (!name) continue;
    if (name === 'login') fields[name] = login;
    else if (name === 'password') fields[name] = 'any password';
    else fields[name] = unescapeHtml(attribute(input, 'value') ?? '');
  }
  return { action: unescapeHtml(attribute(form[0], 'action') ?? ''), method: (attribute(form[0], 'method') ?? 'get').toUpperCase(), fields };
}

async function main() {
  let url = start;
  let method = 'GET';
  let form;
  for (let step = 0; step < 20; step += 1) {
    const answer = await request(url, method, form);
    keepCookies(url, answer.headers);
    if (answer.status >= 300 && answer.status < 400 && answer.headers.location) {
      const next = new URL(answer.headers.location, url);
      if (issuer && next.origin !== providerOrigin && next.searchParams.has('iss')) {
        next.searchParams.set('iss', issuer);
      }
      url = next.href;
      method = 'GET';
      form = undefined;
      continue;
    }
    if (new URL(url).origin !== providerOrigin) {
      return 0;
    }
    if (cancel) {
      const link = answer.text.match(/<a href="([^"]*\/abort)"/);
      if (link) {
        url = new URL(unescapeHtml(link[1]), url).href;
        method = 'GET';
        form = undefined;
        continue;
      }
    }
    const next = readForm(answer.text);
    if (!next) {
      process.stderr.write(`the provider's page ${url} (${answer.status}) has no form: ${answer.text.slice(0, 300)}\n`);
      return 1;
    }
    url = new URL(next.action, url).href;
    method = next.method;
    form = method === 'POST' ? next.fields : undefined;
  }
  process.stderr.write('the sign-in took too many steps\n');
  return 1;
}

main().then((code) => process.exit(code), (error) => {
  process.stderr.write(`${error.stack}\n`);
  process.exit(1);
});
