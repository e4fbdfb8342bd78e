// Local stand-in for the maker's API: the chat wire format (`POST /ai/proxy` answering a
// server-sent event stream, the history-delta headers and 409), `HEAD /health`, gzip request
// bodies and CORS. Tests queue scripted answers per path and read back every request.
// Run alone (`node server.mjs --port 8001`) it answers every chat with a fixed offline reply.
import http from "node:http";
import zlib from "node:zlib";
import { createHash, randomBytes, randomUUID } from "node:crypto";
import { fileURLToPath } from "node:url";
import { createTranscribeSocket } from "./transcribeWs.mjs";
import { createUpdateStorage } from "../update-storage/server.mjs";

export const TITLE_REPLY = "Conversation de test";
export const OFFLINE_REPLY =
  "Aucun serveur de modèle n’est configuré : cette réponse vient du serveur local de remplacement. " +
  "Définis KELVRA_API_URL ou construis l’application avec l’adresse de l’API pour parler à un vrai modèle.";

const EXPOSED = "accept-encoding, x-history-base, x-history-count";

/** One SSE data line per event object or raw text; "[DONE]" closes the stream. */
export function sseChunks(events, { done = true } = {}) {
  const lines = events.map((e) => `data: ${typeof e === "string" ? e : JSON.stringify(e)}\n\n`);
  if (done) lines.push("data: [DONE]\n\n");
  return lines;
}

/** The events of a plain text reply split into `pieces`, ending with usage and [DONE]. */
export function textReplyEvents(pieces, { model = "stand-in", usage = {}, srvMarks } = {}) {
  const parts = Array.isArray(pieces) ? pieces : [pieces];
  return [
    { type: "message_start", message: { id: "msg_" + randomUUID().slice(0, 8), model } },
    { type: "content_block_start", index: 0, content_block: { type: "text", text: "" } },
    ...parts.map((text) => ({ type: "content_block_delta", index: 0, delta: { type: "text_delta", text } })),
    { type: "content_block_stop", index: 0 },
    { type: "message_delta", delta: { stop_reason: "end_turn" } },
    { type: "message_stop" },
    {
      type: "usage_summary",
      usage: {
        input_tokens: 10,
        output_tokens: 5,
        duration_ms: 12,
        ttfc_ms: 3,
        ...(srvMarks ? { srv_marks: srvMarks } : {}),
        ...usage,
      },
    },
  ];
}

/** The events of one tool call whose JSON arguments arrive in `argPieces`. */
/** The fix log's route, read page by page: `GET /telemetry/fixlog-e2b8f1?status=…&limit=…&offset=…`. */
export const FIXLOG_PATH = "/telemetry/fixlog-e2b8f1";

/**
 * One scripted page of the fix log, to queue on `FIXLOG_PATH` (one answer per page, in the order
 * the page asks them). `items` and `total` are sent as given, so a page may repeat an identity,
 * change its total or come empty before the total; `raw` sends that text instead (bad JSON).
 */
export function fixLogPage(items, total = items.length, { status = 200, raw } = {}) {
  return { status, headers: { "Content-Type": "application/json" }, body: raw ?? JSON.stringify({ items, total }) };
}

export function toolUseEvents(id, name, argPieces, index = 0) {
  return [
    { type: "content_block_start", index, content_block: { type: "tool_use", id, name, input: {} } },
    ...argPieces.map((partial_json) => ({
      type: "content_block_delta",
      index,
      delta: { type: "input_json_delta", partial_json },
    })),
    { type: "content_block_stop", index },
  ];
}

function corsHeaders(req) {
  return {
    "Access-Control-Allow-Origin": req.headers.origin ?? "*",
    "Access-Control-Expose-Headers": EXPOSED,
    "Timing-Allow-Origin": "*",
    Vary: "Origin",
  };
}

function readBody(req) {
  return new Promise((resolve, reject) => {
    const parts = [];
    req.on("data", (c) => parts.push(c));
    req.on("end", () => resolve(Buffer.concat(parts)));
    req.on("error", reject);
  });
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/**
 * Starts the stand-in on 127.0.0.1. Options: `port` (0 = a free one), `gzip` ("accept" announces
 * and accepts gzip bodies, "refuse" answers 415 to them and never announces it, "off" neither),
 * `offline` (answer unqueued chats with the offline reply).
 */
export async function startMakerApi({ port = 0, host = "127.0.0.1", gzip = "accept", offline = true, releases = null } = {}) {
  const queues = new Map();
  const requests = [];
  const preflights = [];
  const histories = new Map();
  const sockets = new Set();
  const state = { gzip, batchText: "transcription du lot", batchDelayMs: 0 };

  function takeAnswer(path) {
    const q = queues.get(path);
    return q && q.length > 0 ? q.shift() : null;
  }

  function historyFor(req, decoded, answerStatus) {
    if (req.headers["x-history-delta"] !== "1" || !decoded || typeof decoded !== "object") return { ok: true };
    let messages = Array.isArray(decoded.messages) ? decoded.messages : [];
    let head = { system: decoded.system ?? null, tools: decoded.tools ?? null, user_context: decoded.user_context ?? null };
    if (decoded.history_base) {
      const base = histories.get(decoded.history_base.id);
      if (!base || base.messages.length < decoded.history_base.count) return { ok: false };
      messages = base.messages.slice(0, decoded.history_base.count).concat(messages);
      head = base.head;
    }
    if (answerStatus < 200 || answerStatus > 299) return { ok: true, full: { ...decoded, ...head, messages } };
    const id = "hb_" + randomUUID();
    histories.set(id, { messages, head });
    return { ok: true, id, count: messages.length, full: { ...decoded, ...head, messages } };
  }

  async function writeAnswer(res, req, answer, extraHeaders) {
    const headers = { ...corsHeaders(req), ...extraHeaders, ...(answer.headers ?? {}) };
    if (state.gzip === "accept" && !("accept-encoding" in headers)) headers["accept-encoding"] = "gzip";
    const status = answer.status ?? 200;
    if (answer.body !== undefined) {
      res.writeHead(status, headers);
      res.end(answer.body);
      return;
    }
    res.writeHead(status, { "Content-Type": "text/event-stream", "Cache-Control": "no-cache", ...headers });
    res.flushHeaders();
    for (const chunk of answer.chunks ?? []) {
      const c = typeof chunk === "string" ? { data: chunk } : chunk;
      if (c.delayMs) await sleep(c.delayMs);
      if (c.waitFor) await c.waitFor;
      if (res.destroyed) return;
      res.write(c.data);
    }
    if (answer.hold) await answer.hold;
    if (answer.close === "destroy") res.socket?.destroy();
    else if (!res.destroyed) res.end();
  }

  // Batch transcription: the body is checked, terms holding spaces are refused with a 400 as the
  // real server does, and a slow mode holds the answer.
  async function answerBatch(res, req, body) {
    const json = (status, obj) => writeAnswer(res, req, { status, headers: { "Content-Type": "application/json" }, body: JSON.stringify(obj) }, {});
    const problems = [];
    if (!body || typeof body !== "object") problems.push("body");
    else {
      if (typeof body.pcm16_b64 !== "string" || body.pcm16_b64 === "") problems.push("pcm16_b64");
      if (body.sample_rate !== 16000) problems.push("sample_rate");
      if (body.language !== "fr") problems.push("language");
      if (body.context_bias !== undefined && !Array.isArray(body.context_bias)) problems.push("context_bias");
    }
    if (problems.length) return json(422, { detail: "champs invalides : " + problems.join(", ") });
    const bias = body.context_bias ?? [];
    if (bias.some((t) => /\s/.test(String(t)))) return json(400, { detail: "context_bias: un terme contient une espace" });
    if (state.batchDelayMs > 0) await sleep(state.batchDelayMs);
    return json(200, {
      text: state.batchText,
      latency_ms: 42,
      context_bias_count: bias.length,
      srv_marks: { provider_call: 0, provider_done: 0, response_ready: 0 },
    });
  }

  async function handle(req, res) {
    // The update storage stand-in, where the page's build looks for its releases.
    if (releases?.handle(req, res)) return;
    const url = new URL(req.url ?? "/", "http://stand-in");
    if (req.method === "OPTIONS") {
      preflights.push({ path: url.pathname, headers: req.headers });
      res.writeHead(204, {
        ...corsHeaders(req),
        "Access-Control-Allow-Methods": "GET, POST, HEAD, OPTIONS",
        "Access-Control-Allow-Headers": req.headers["access-control-request-headers"] ?? "*",
        "Access-Control-Max-Age": "600",
      });
      res.end();
      return;
    }
    const raw = await readBody(req);
    const record = { method: req.method, path: url.pathname, target: req.url, headers: req.headers, raw, body: null, json: null, full: null };
    requests.push(record);
    const encoding = String(req.headers["content-encoding"] ?? "").toLowerCase();
    if (encoding === "gzip") {
      if (state.gzip !== "accept") {
        await writeAnswer(res, req, { status: 415, body: "compression refusée" }, {});
        return;
      }
      try {
        record.body = zlib.gunzipSync(raw).toString("utf8");
      } catch {
        await writeAnswer(res, req, { status: 400, body: "gzip illisible" }, {});
        return;
      }
    } else record.body = raw.toString("utf8");
    try {
      record.json = record.body ? JSON.parse(record.body) : null;
    } catch {
      record.json = null;
    }

    // Automatic titles come between scripted turns whenever a conversation reaches its third
    // answer; they have a queue of their own and a fixed title, so scripts count turns only.
    const titleRequest = url.pathname === "/ai/proxy" && record.json?.conv_id === "auto-title-gen";
    const queued = titleRequest ? (takeAnswer("/ai/proxy:title") ?? { chunks: sseChunks(textReplyEvents([TITLE_REPLY])) }) : takeAnswer(url.pathname);
    if (url.pathname === "/health") {
      const a = queued ?? { status: 200, body: "" };
      if (a.drop) return void req.socket.destroy();
      await writeAnswer(res, req, { ...a, body: a.body ?? "" }, {});
      return;
    }
    if (url.pathname === "/ai/proxy" && req.method === "POST") {
      if (queued?.drop) return void req.socket.destroy();
      const answer = queued ?? (offline ? { chunks: sseChunks(textReplyEvents([OFFLINE_REPLY])) } : { status: 404, body: "" });
      const h = historyFor(req, record.json, answer.status ?? 200);
      if (!h.ok) {
        await writeAnswer(res, req, { status: 409, body: JSON.stringify({ detail: "history base inconnue" }) }, {});
        return;
      }
      record.full = h.full ?? record.json;
      const extra = h.id ? { "x-history-base": h.id, "x-history-count": String(h.count) } : {};
      await writeAnswer(res, req, answer, extra);
      return;
    }
    if (url.pathname.startsWith("/__standin/")) return void controlRoute(url, record, res);
    if (url.pathname.startsWith("/telemetry/timing-")) {
      if (queued?.stall) return; // never answered: the client's own time limit decides
      const answer = queued ?? { status: 200, body: "{}" };
      return void (await writeAnswer(res, req, { ...answer, body: answer.body ?? "" }, { "Content-Type": "application/json" }));
    }
    if (url.pathname === "/ai/transcribe/batch" && req.method === "POST" && !queued) {
      await answerBatch(res, req, record.json);
      return;
    }
    if (isAccountRoute(url.pathname)) {
      if (queued?.hang) return;
      if (queued && (queued.status !== undefined || queued.body !== undefined || queued.chunks)) return void (await writeAnswer(res, req, queued, {}));
      return void accountRoute(url, req, record, res, queued ?? {});
    }
    // A hung server: the request is read and never answered.
    if (queued?.hang) return;
    if (queued) return void (await writeAnswer(res, req, queued, {}));
    // Unscripted, the catalogue serves any key and lists nothing (the page keeps what it has).
    if (url.pathname === "/ai/models" && req.method === "GET") {
      const keyed = /^Bearer \S/.test(req.headers.authorization ?? "");
      res.writeHead(keyed ? 200 : 401, { ...corsHeaders(req), "Content-Type": "application/json" });
      res.end(keyed ? JSON.stringify({ models: [], capabilities: {} }) : "{}");
      return;
    }
    if (url.pathname.startsWith("/telemetry/") && req.method === "POST") {
      res.writeHead(204, corsHeaders(req));
      res.end();
      return;
    }
    res.writeHead(404, corsHeaders(req));
    res.end();
  }

  // The identity server's realm and the account routes of the API: authorization codes bound to
  // their PKCE challenge, tokens, and the desktop keys minted per user.
  const identity = { codes: new Map(), access: new Map(), refresh: new Map(), keys: new Map(), nextKeyId: 1 };
  const REALM = /^\/realms\/[^/]+\/protocol\/openid-connect\/(auth|token)$/;
  const isAccountRoute = (path) => REALM.test(path) || path === "/users/me" || path === "/api-keys" || path.startsWith("/api-keys/");
  const b64url = (buf) => Buffer.from(buf).toString("base64url");
  const unsignedJwt = (claims) => `${b64url(JSON.stringify({ alg: "none", typ: "JWT" }))}.${b64url(JSON.stringify(claims))}.`;
  const json = (res, req, status, value) => {
    res.writeHead(status, { ...corsHeaders(req), "Content-Type": "application/json" });
    res.end(value === undefined ? "" : JSON.stringify(value));
  };
  const bearerUser = (req) => identity.access.get(String(req.headers.authorization ?? "").replace(/^Bearer /, "")) ?? null;

  // Modes, queued on the route's path: /auth {mode: "deny" | "alter-state" | "stay"}; /token
  // {claims, refresh: false, expires_in}; POST /api-keys {mint: "no-id"}. A queued status or
  // body is answered as is.
  function accountRoute(url, req, record, res, mode) {
    const realm = REALM.exec(url.pathname);
    if (realm?.[1] === "auth") {
      const q = url.searchParams;
      const target = new URL(q.get("redirect_uri") ?? "http://127.0.0.1:1456/callback");
      const state = q.get("state") ?? "";
      if (mode.mode === "stay") {
        res.writeHead(200, { "Content-Type": "text/html; charset=utf-8" });
        return void res.end("<html><body>Connexion…</body></html>");
      }
      if (mode.mode === "deny") target.searchParams.set("error", "access_denied");
      else {
        const code = "code-" + randomUUID();
        identity.codes.set(code, { challenge: q.get("code_challenge"), clientId: q.get("client_id"), redirect: q.get("redirect_uri") });
        target.searchParams.set("code", code);
      }
      target.searchParams.set("state", mode.mode === "alter-state" ? state + "x" : state);
      res.writeHead(302, { Location: target.toString() });
      return void res.end();
    }
    if (realm?.[1] === "token" && req.method === "POST") {
      const form = [...new URLSearchParams(record.body ?? "")];
      record.form = form;
      const f = Object.fromEntries(form);
      let email = "ada@example.com";
      if (f.grant_type === "authorization_code") {
        const issued = identity.codes.get(f.code);
        identity.codes.delete(f.code);
        const challenge = f.code_verifier ? b64url(createHash("sha256").update(f.code_verifier).digest()) : null;
        if (!issued || issued.challenge !== challenge || issued.clientId !== f.client_id || issued.redirect !== f.redirect_uri)
          return json(res, req, 400, { error: "invalid_grant" });
      } else if (f.grant_type === "refresh_token") {
        const known = identity.refresh.get(f.refresh_token);
        if (!known) return json(res, req, 400, { error: "invalid_grant", error_description: "Token is not active" });
        email = known;
      } else return json(res, req, 400, { error: "unsupported_grant_type" });
      const claims = mode.claims ?? { email };
      const user = claims.email ?? claims.preferred_username ?? "anonyme";
      const access = unsignedJwt({ ...claims, n: randomUUID() });
      identity.access.set(access, user);
      const answer = { access_token: access, expires_in: mode.expires_in ?? 300, token_type: "Bearer" };
      if (mode.refresh !== false) {
        answer.refresh_token = "rt-" + randomBytes(12).toString("hex");
        identity.refresh.set(answer.refresh_token, user);
      }
      return json(res, req, 200, answer);
    }
    const user = bearerUser(req);
    if (!user) return json(res, req, 401, { detail: "jeton inconnu" });
    if (url.pathname === "/users/me" && req.method === "GET") return json(res, req, 200, { email: user });
    if (url.pathname === "/api-keys" && req.method === "POST") {
      const id = identity.nextKeyId++;
      const key = "zk_" + randomBytes(16).toString("hex");
      identity.keys.set(id, { user, key, name: record.json?.name ?? null });
      return json(res, req, 201, mode.mint === "no-id" ? { key } : { id, key });
    }
    const del = /^\/api-keys\/(-?\d+)$/.exec(url.pathname);
    if (del && req.method === "DELETE") {
      const id = Number(del[1]);
      if (identity.keys.get(id)?.user !== user) return json(res, req, 404, { detail: "clé inconnue" });
      identity.keys.delete(id);
      return json(res, req, 204);
    }
    return json(res, req, 404, {});
  }

  // For clients that cannot call `queue` (the native tests): POST /__standin/queue with
  // {path, answer: {status, body, stall}}; GET /__standin/requests?path=… gives the recorded
  // calls of that path ({method, authorization, body}), control calls left out.
  function controlRoute(url, record, res) {
    if (url.pathname === "/__standin/queue" && record.json?.path) {
      const { path, answer } = record.json;
      if (!queues.has(path)) queues.set(path, []);
      queues.get(path).push(answer ?? {});
      res.writeHead(204);
      return void res.end();
    }
    if (url.pathname === "/__standin/requests") {
      const path = url.searchParams.get("path");
      const seen = requests
        .filter((r) => !r.path.startsWith("/__standin/") && (!path || r.path === path))
        .map((r) => ({ method: r.method, path: r.path, target: r.target, authorization: r.headers.authorization ?? null, accept: r.headers.accept ?? null, contentType: r.headers["content-type"] ?? null, body: r.body, form: r.form ?? null }));
      res.writeHead(200, { "Content-Type": "application/json" });
      return void res.end(JSON.stringify(seen));
    }
    if (url.pathname === "/__standin/keys") {
      const keys = [...identity.keys].map(([id, k]) => ({ id, ...k }));
      res.writeHead(200, { "Content-Type": "application/json" });
      return void res.end(JSON.stringify(keys));
    }
    res.writeHead(404);
    res.end();
  }

  const server = http.createServer((req, res) => {
    handle(req, res).catch(() => {
      if (!res.headersSent) res.writeHead(500);
      res.end();
    });
  });
  const transcribe = createTranscribeSocket();
  server.on("upgrade", (req, socket, head) => {
    if (new URL(req.url ?? "/", "http://stand-in").pathname === "/ai/transcribe/ws") transcribe.handleUpgrade(req, socket, head);
    else socket.destroy();
  });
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
    /** The OPTIONS requests (browser preflights and the dictation pre-warm), kept apart from `requests`. */
    preflights,
    /** Queues one answer for `path`; answers are served in order, then the default applies. */
    queue(path, answer) {
      if (!queues.has(path)) queues.set(path, []);
      queues.get(path).push(answer);
    },
    /** The text `/ai/transcribe/batch` answers, and how long it waits first. */
    setBatch({ text, delayMs } = {}) {
      if (text !== undefined) state.batchText = text;
      if (delayMs !== undefined) state.batchDelayMs = delayMs;
    },
    setGzip(mode) {
      state.gzip = mode;
    },
    forgetHistories() {
      histories.clear();
    },
    chatRequests: () => requests.filter((r) => r.path === "/ai/proxy"),
    /** The reconciliation calls of dictation ("prompt_purpose" "dictation"). */
    dictationRequests: () => requests.filter((r) => r.path === "/ai/proxy" && r.method === "POST" && r.json?.prompt_purpose === "dictation"),
    /** The desktop keys alive at the stand-in, by id. */
    liveKeys: () => new Map(identity.keys),
    /** The requests posted to one path, in arrival order. */
    posted: (path) => requests.filter((r) => r.method === "POST" && r.path === path),
    /** The transcription socket: its sessions, their records, and the scripts of the next ones. */
    transcribe,
    async close() {
      transcribe.closeAll();
      for (const s of sockets) s.destroy();
      await new Promise((r) => server.close(() => r()));
    },
  };
}

if (process.argv[1] && fileURLToPath(import.meta.url) === process.argv[1]) {
  const i = process.argv.indexOf("--port");
  const port = i > 0 ? Number(process.argv[i + 1]) : 8001;
  // Run on its own (`make run`), it also stands for the release storage: no update is available.
  const releases = createUpdateStorage({ prefix: "/releases" });
  Object.assign(releases.state, { scenario: "no-update", marker: "0.0.0" });
  const api = await startMakerApi({ port, releases });
  console.log(`[maker-api stand-in] ${api.url}`);
  // A parent that reads the address from a pipe may close it; the server keeps serving.
  process.stdout.on("error", () => {});
}
