// Local stand-in for OpenAI's sign-in host and the ChatGPT back end's Codex route: the
// authorization redirect with a code bound to its PKCE challenge, the token endpoint (code and
// refresh grants, rotating refresh tokens, unsigned JWTs carrying the account claim) and
// `POST /backend-api/codex/responses` answering a short event stream. Tests queue modes per path
// and read back every request. Run alone: `node server.mjs --port 0` prints its address.
import http from "node:http";
import { createHash, randomBytes, randomUUID } from "node:crypto";
import { fileURLToPath } from "node:url";

export const AUTH_CLAIM = "https://api.openai.com/auth";
export const ACCOUNT_ID = "acct-standin-0001";

const b64url = (buf) => Buffer.from(buf).toString("base64url");
/** An unsigned JWT; `pad` writes the payload with base64 padding. */
export const unsignedJwt = (claims, { pad = false } = {}) => {
  let payload = b64url(JSON.stringify(claims));
  if (pad) payload = Buffer.from(JSON.stringify(claims)).toString("base64").replace(/\+/g, "-").replace(/\//g, "_");
  return `${b64url(JSON.stringify({ alg: "none", typ: "JWT" }))}.${payload}.`;
};

/** The event stream of one short reply, as the Codex route sends it. */
export function responseEvents(text = "Bonjour depuis le remplaçant.") {
  const id = "resp_" + randomUUID().slice(0, 8);
  const events = [
    ["response.created", { type: "response.created", response: { id, status: "in_progress" } }],
    ["response.output_text.delta", { type: "response.output_text.delta", delta: text }],
    ["response.completed", { type: "response.completed", response: { id, status: "completed" } }],
  ];
  return events.map(([name, data]) => `event: ${name}\ndata: ${JSON.stringify(data)}\n\n`).join("");
}

function readBody(req) {
  return new Promise((resolve, reject) => {
    const parts = [];
    req.on("data", (c) => parts.push(c));
    req.on("end", () => resolve(Buffer.concat(parts).toString("utf8")));
    req.on("error", reject);
  });
}

const REQUIRED_AUTHORIZE = ["response_type", "client_id", "redirect_uri", "scope", "code_challenge", "code_challenge_method", "state"];

/**
 * Starts the stand-in on 127.0.0.1 (`port` 0: a free one). Modes, queued on a path:
 * `/oauth/authorize` {mode: "deny" | "alter-state" | "stay"}; `/oauth/token` {claims: "none" |
 * "string" | "account_id" | "padded", account, expires_in, status, body}; `/backend-api/codex/responses`
 * {status, body, text}. A queued {hang: true} reads the request and never answers.
 */
export async function startOpenAi({ port = 0, host = "127.0.0.1" } = {}) {
  const queues = new Map();
  const requests = [];
  const codes = new Map();
  const refresh = new Map(); // live refresh token → account
  const access = new Map(); // issued access token → account

  const take = (path) => {
    const q = queues.get(path);
    return q && q.length > 0 ? q.shift() : null;
  };
  const json = (res, status, value) => {
    res.writeHead(status, { "Content-Type": "application/json" });
    res.end(JSON.stringify(value));
  };

  function tokens(account, mode) {
    const auth = { chatgpt_account_id: account, chatgpt_plan_type: "plus" };
    let claims = { sub: "user-standin", [AUTH_CLAIM]: auth, n: randomUUID() };
    if (mode.claims === "none") claims = { sub: "user-standin", n: randomUUID() };
    else if (mode.claims === "string") claims = { ...claims, [AUTH_CLAIM]: account };
    else if (mode.claims === "account_id") claims = { ...claims, [AUTH_CLAIM]: { account_id: account } };
    const token = unsignedJwt(claims, { pad: mode.claims === "padded" });
    access.set(token, account);
    const rt = "rt-" + randomBytes(12).toString("hex");
    refresh.set(rt, account);
    return { access_token: token, refresh_token: rt, id_token: unsignedJwt({ sub: "user-standin" }), expires_in: mode.expires_in ?? 3600, token_type: "Bearer" };
  }

  async function handle(req, res) {
    const url = new URL(req.url ?? "/", "http://stand-in");
    const body = await readBody(req);
    const record = { method: req.method, path: url.pathname, target: req.url, headers: req.headers, body, form: null, json: null };
    if (!url.pathname.startsWith("/__standin/")) requests.push(record);
    const mode = url.pathname.startsWith("/__standin/") ? null : take(url.pathname);
    if (mode?.hang) return;

    if (url.pathname === "/oauth/authorize" && req.method === "GET") {
      const q = url.searchParams;
      const missing = REQUIRED_AUTHORIZE.filter((k) => !q.get(k));
      if (missing.length || q.get("response_type") !== "code" || q.get("code_challenge_method") !== "S256")
        return json(res, 400, { error: "invalid_request", missing });
      const target = new URL(q.get("redirect_uri"));
      if (mode?.mode === "stay") {
        res.writeHead(200, { "Content-Type": "text/html; charset=utf-8" });
        return void res.end("<html><body>Connexion…</body></html>");
      }
      if (mode?.mode === "deny") target.searchParams.set("error", "access_denied");
      else {
        const code = "ac_" + randomBytes(16).toString("hex");
        codes.set(code, { challenge: q.get("code_challenge"), clientId: q.get("client_id"), redirect: q.get("redirect_uri") });
        target.searchParams.set("code", code);
      }
      target.searchParams.set("state", mode?.mode === "alter-state" ? q.get("state").toUpperCase() : q.get("state"));
      res.writeHead(302, { Location: target.toString() });
      return void res.end();
    }

    if (url.pathname === "/oauth/token" && req.method === "POST") {
      record.form = [...new URLSearchParams(body)];
      if (mode?.status) return void (res.writeHead(mode.status, { "Content-Type": "application/json" }), res.end(mode.body ?? JSON.stringify({ error: "invalid_grant" })));
      const f = Object.fromEntries(record.form);
      let account = mode?.account ?? ACCOUNT_ID;
      if (f.grant_type === "authorization_code") {
        const issued = codes.get(f.code);
        codes.delete(f.code);
        const challenge = f.code_verifier ? b64url(createHash("sha256").update(f.code_verifier).digest()) : null;
        if (!issued || issued.challenge !== challenge || issued.clientId !== f.client_id || issued.redirect !== f.redirect_uri)
          return json(res, 400, { error: "invalid_grant", error_description: "code, verifier, client or redirect mismatch" });
      } else if (f.grant_type === "refresh_token") {
        const known = refresh.get(f.refresh_token);
        if (!known) return json(res, 400, { error: "invalid_grant", error_description: "refresh token reused or unknown" });
        refresh.delete(f.refresh_token); // rotated: each refresh token serves once
        account = mode?.account ?? known;
      } else return json(res, 400, { error: "unsupported_grant_type" });
      return json(res, 200, tokens(account, mode ?? {}));
    }

    if (url.pathname === "/backend-api/codex/responses" && req.method === "POST") {
      if (mode?.status) return void (res.writeHead(mode.status, { "Content-Type": "application/json" }), res.end(mode.body ?? ""));
      const h = req.headers;
      const token = String(h.authorization ?? "").replace(/^Bearer /, "");
      if (!access.has(token)) return json(res, 401, { detail: "Could not parse your authentication token." });
      const problems = [];
      if (h["chatgpt-account-id"] !== access.get(token)) problems.push("chatgpt-account-id");
      if (h["openai-beta"] !== "responses=experimental") problems.push("OpenAI-Beta");
      if (h.originator !== "codex_cli_rs") problems.push("originator");
      if (h.accept !== "text/event-stream") problems.push("accept");
      if (!String(h["content-type"] ?? "").startsWith("application/json")) problems.push("Content-Type");
      try {
        record.json = JSON.parse(body);
        const keys = Object.keys(record.json).join(",");
        if (keys !== "model,instructions,input,stream,store") problems.push("body keys " + keys);
        if (record.json.stream !== true || record.json.store !== false) problems.push("stream/store");
      } catch {
        problems.push("body");
      }
      if (problems.length) return json(res, 400, { detail: "refusé : " + problems.join(", ") });
      res.writeHead(200, { "Content-Type": "text/event-stream" });
      return void res.end(responseEvents(mode?.text));
    }

    if (url.pathname === "/__standin/queue" && req.method === "POST") {
      const { path, answer } = JSON.parse(body || "{}");
      if (!queues.has(path)) queues.set(path, []);
      queues.get(path).push(answer ?? {});
      res.writeHead(204);
      return void res.end();
    }
    if (url.pathname === "/__standin/requests") {
      const path = url.searchParams.get("path");
      const seen = requests
        .filter((r) => !path || r.path === path)
        .map((r) => ({ method: r.method, path: r.path, target: r.target, headers: r.headers, authorization: r.headers.authorization ?? null, contentType: r.headers["content-type"] ?? null, body: r.body, form: r.form }));
      return json(res, 200, seen);
    }
    json(res, 404, { detail: "route inconnue" });
  }

  const server = http.createServer((req, res) => {
    handle(req, res).catch(() => {
      if (!res.headersSent) res.writeHead(500);
      res.end();
    });
  });
  const sockets = new Set();
  server.on("connection", (s) => {
    sockets.add(s);
    s.on("close", () => sockets.delete(s));
  });
  await new Promise((resolve, reject) => {
    server.once("error", reject);
    server.listen(port, host, resolve);
  });
  const bound = server.address().port;
  return {
    url: `http://${host}:${bound}`,
    port: bound,
    requests,
    queue(path, answer) {
      if (!queues.has(path)) queues.set(path, []);
      queues.get(path).push(answer);
    },
    async close() {
      for (const s of sockets) s.destroy();
      await new Promise((r) => server.close(() => r()));
    },
  };
}

if (process.argv[1] && fileURLToPath(import.meta.url) === process.argv[1]) {
  const i = process.argv.indexOf("--port");
  const api = await startOpenAi({ port: i > 0 ? Number(process.argv[i + 1]) : 0 });
  console.log(`[openai stand-in] ${api.url}`);
  process.stdout.on("error", () => {});
}
