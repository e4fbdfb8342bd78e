// Stand-in for the Microsoft identity platform, Microsoft Graph, Google sign-in and the Google
// APIs, all on one origin (Node, no dependencies). See README.md for the routes and modes.
// Run: node server.mjs [--port N]; prints "connectors stand-in on http://127.0.0.1:N" once
// listening. Also importable: startConnectors() for tests written in JavaScript.
import { createServer } from 'node:http';
import { createHash, randomBytes } from 'node:crypto';
import { pathToFileURL } from 'node:url';

const b64url = (buf) => buf.toString('base64').replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');

// The pairs of a query or form as written, in order, values decoded.
function pairs(text) {
  const out = [];
  for (const piece of text.split('&')) {
    if (!piece) continue;
    const eq = piece.indexOf('=');
    const key = eq < 0 ? piece : piece.slice(0, eq);
    const raw = eq < 0 ? '' : piece.slice(eq + 1);
    let value;
    try {
      value = decodeURIComponent(raw.replace(/\+/g, ' '));
    } catch {
      value = raw;
    }
    out.push([decodeURIComponent(key), value]);
  }
  return out;
}

export function startConnectors({ port = 0 } = {}) {
  const queues = new Map(); // route -> [answer]
  const seen = new Map(); // route -> [request]
  const codes = new Map(); // code -> {challenge, client_id, redirect_uri, scope}
  const accessTokens = new Set();
  const refreshTokens = new Set();
  let counter = 0;

  const take = (route) => (queues.get(route) ?? []).shift();
  const record = (route, entry) => {
    if (!seen.has(route)) seen.set(route, []);
    seen.get(route).push(entry);
  };
  const send = (res, status, body, headers = {}) => {
    const text = typeof body === 'string' || Buffer.isBuffer(body) ? body : JSON.stringify(body);
    res.writeHead(status, { 'content-type': 'application/json; charset=utf-8', ...headers });
    res.end(text);
  };

  function issue(scope, answer = {}) {
    const access = `at-${++counter}-${b64url(randomBytes(6))}`;
    accessTokens.add(access);
    const reply = { access_token: access, token_type: 'Bearer' };
    if (answer.expires_in !== null) reply.expires_in = answer.expires_in ?? 3599;
    if (answer.refresh !== false) {
      const refresh = `rt-${counter}-${b64url(randomBytes(6))}`;
      refreshTokens.add(refresh);
      reply.refresh_token = refresh;
    }
    if (answer.scope !== null) reply.scope = answer.scope ?? scope;
    return reply;
  }

  function authorize(req, res, url) {
    const query = url.search.slice(1);
    const list = pairs(query);
    record('authorize', { path: url.pathname, query, pairs: list });
    const q = Object.fromEntries(list);
    const answer = take('authorize') ?? {};
    if (answer.mode === 'stay') return send(res, 200, '<html>sign in</html>', { 'content-type': 'text/html' });
    const target = new URL(q.redirect_uri);
    if (answer.mode === 'deny') {
      // A provider's refusal carries the request's state back, as its answers do.
      target.search = `${answer.query ?? 'error=access_denied'}&state=${encodeURIComponent(q.state ?? '')}`;
    } else {
      const code = `code-${++counter}`;
      codes.set(code, { challenge: q.code_challenge, client_id: q.client_id, redirect_uri: q.redirect_uri, scope: q.scope });
      const state = answer.mode === 'alter-state' ? `${q.state.slice(0, -1)}${q.state.endsWith('A') ? 'B' : 'A'}` : q.state;
      target.search = `code=${encodeURIComponent(code)}&state=${encodeURIComponent(state)}`;
    }
    res.writeHead(302, { location: target.toString() });
    res.end();
  }

  function token(req, res, url, body) {
    const form = pairs(body);
    const f = Object.fromEntries(form);
    record('token', { path: url.pathname, contentType: req.headers['content-type'] ?? null, form });
    const answer = take('token') ?? {};
    if (answer.status) return send(res, answer.status, answer.body ?? '', answer.headers ?? {});
    if (f.grant_type === 'authorization_code') {
      const bound = codes.get(f.code);
      codes.delete(f.code);
      const verified = bound && b64url(createHash('sha256').update(f.code_verifier ?? '').digest()) === bound.challenge;
      if (!verified || bound.client_id !== f.client_id || bound.redirect_uri !== f.redirect_uri)
        return send(res, 400, { error: 'invalid_grant', error_description: 'code, verifier, client or redirect mismatch' });
      return send(res, 200, issue(bound.scope, answer));
    }
    if (f.grant_type === 'refresh_token') {
      if (!refreshTokens.has(f.refresh_token)) return send(res, 400, { error: 'invalid_grant', error_description: 'unknown refresh token' });
      return send(res, 200, issue(answer.scope ?? undefined, answer));
    }
    return send(res, 400, { error: 'unsupported_grant_type' });
  }

  function identity(req, res, url, route, reply) {
    record(route, { path: url.pathname + url.search, authorization: req.headers.authorization ?? null });
    const answer = take(route) ?? {};
    const bearer = (req.headers.authorization ?? '').replace(/^Bearer /, '');
    if (answer.status) return send(res, answer.status, answer.body ?? { error: { code: 'InvalidAuthenticationToken' } });
    if (!accessTokens.has(bearer)) return send(res, 401, { error: { code: 'InvalidAuthenticationToken' } });
    return send(res, 200, answer.body ?? reply);
  }

  // Every other request under the APIs: recorded, then the queued answer, else an empty list.
  function api(req, res, url, body) {
    const h = req.headers;
    record('api', {
      method: req.method,
      path: url.pathname + url.search,
      authorization: h.authorization ?? null,
      prefer: h.prefer ?? null,
      contentType: h['content-type'] ?? null,
      body,
    });
    const answer = take('api') ?? {};
    const bearer = (h.authorization ?? '').replace(/^Bearer /, '');
    if (!answer.status && !accessTokens.has(bearer)) return send(res, 401, { error: { code: 'InvalidAuthenticationToken', message: 'unknown token' } });
    const status = answer.status ?? 200;
    const headers = { 'content-type': answer.contentType ?? 'application/json; charset=utf-8', ...(answer.headers ?? {}) };
    let payload;
    if (answer.size != null) payload = Buffer.alloc(answer.size, 0x61);
    else if (answer.base64 != null) payload = Buffer.from(answer.base64, 'base64');
    else payload = Buffer.from(typeof answer.body === 'string' ? answer.body : JSON.stringify(answer.body ?? { value: [] }));
    if (answer.chunked) {
      // No length announced: the body comes in pieces.
      res.writeHead(status, headers);
      for (let at = 0; at < payload.length; at += 65536) res.write(payload.subarray(at, at + 65536));
      return res.end();
    }
    res.writeHead(status, { ...headers, 'content-length': String(payload.length) });
    res.end(payload);
  }

  const server = createServer((req, res) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => {
      const body = Buffer.concat(chunks).toString('utf8');
      const url = new URL(req.url, 'http://stand-in');
      const path = url.pathname;
      if (path === '/__standin/queue' && req.method === 'POST') {
        const { path: route, answer } = JSON.parse(body);
        if (!queues.has(route)) queues.set(route, []);
        queues.get(route).push(answer);
        return send(res, 200, {});
      }
      if (path === '/__standin/requests') return send(res, 200, seen.get(url.searchParams.get('path')) ?? []);
      if (/^\/[^/]+\/oauth2\/v2\.0\/authorize$/.test(path) || path === '/o/oauth2/v2/auth') return authorize(req, res, url);
      if ((/^\/[^/]+\/oauth2\/v2\.0\/token$/.test(path) || path === '/token') && req.method === 'POST') return token(req, res, url, body);
      if (path === '/v1.0/me' && url.searchParams.get('$select') === 'userPrincipalName,mail')
        return identity(req, res, url, 'graph-identity', { userPrincipalName: 'camille@contoso.example', mail: 'camille.martin@contoso.example' });
      if (path === '/drive/v3/about' && url.searchParams.get('fields') === 'user(emailAddress)')
        return identity(req, res, url, 'google-identity', { user: { emailAddress: 'camille.martin@gmail.example' } });
      if (path.startsWith('/v1.0/') || path.startsWith('/drive/') || path.startsWith('/calendar/') || path.startsWith('/upload/')) return api(req, res, url, body);
      return send(res, 404, { error: 'not found' });
    });
  });

  return new Promise((resolve) => {
    server.listen(port, '127.0.0.1', () => {
      const url = `http://127.0.0.1:${server.address().port}`;
      resolve({
        url,
        queue: (route, answer) => {
          if (!queues.has(route)) queues.set(route, []);
          queues.get(route).push(answer);
        },
        requests: (route) => seen.get(route) ?? [],
        close: () => new Promise((done) => server.close(() => done())),
      });
    });
  });
}

if (import.meta.url === pathToFileURL(process.argv[1] ?? '').href) {
  const at = process.argv.indexOf('--port');
  const standIn = await startConnectors({ port: at > 0 ? Number(process.argv[at + 1]) : 0 });
  process.stdout.write(`connectors stand-in on ${standIn.url}\n`);
}
