// Local stand-in for the maker's API: the chat wire format (`POST /ai/proxy` answering a
// server-sent event stream, the history-delta headers and 409), `HEAD /health`, gzip request
// bodies and CORS. Tests queue scripted answers per path and read back every request.
// Run alone (`node server.mjs --port 8001`) it answers every chat with a fixed offline reply.
import http from "node:http";
import zlib from "node:zlib";
import { randomUUID } from "node:crypto";
import { fileURLToPath } from "node:url";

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
export async function startMakerApi({ port = 0, host = "127.0.0.1", gzip = "accept", offline = true } = {}) {
  const queues = new Map();
  const requests = [];
  const histories = new Map();
  const sockets = new Set();
  const state = { gzip };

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

  async function handle(req, res) {
    const url = new URL(req.url ?? "/", "http://stand-in");
    if (req.method === "OPTIONS") {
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
    const record = { method: req.method, path: url.pathname, headers: req.headers, raw, body: null, json: null, full: null };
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
    if (queued) return void (await writeAnswer(res, req, queued, {}));
    res.writeHead(404, corsHeaders(req));
    res.end();
  }

  const server = http.createServer((req, res) => {
    handle(req, res).catch(() => {
      if (!res.headersSent) res.writeHead(500);
      res.end();
    });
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
    /** Queues one answer for `path`; answers are served in order, then the default applies. */
    queue(path, answer) {
      if (!queues.has(path)) queues.set(path, []);
      queues.get(path).push(answer);
    },
    setGzip(mode) {
      state.gzip = mode;
    },
    forgetHistories() {
      histories.clear();
    },
    chatRequests: () => requests.filter((r) => r.path === "/ai/proxy"),
    async close() {
      for (const s of sockets) s.destroy();
      await new Promise((r) => server.close(() => r()));
    },
  };
}

if (process.argv[1] && fileURLToPath(import.meta.url) === process.argv[1]) {
  const i = process.argv.indexOf("--port");
  const port = i > 0 ? Number(process.argv[i + 1]) : 8001;
  const api = await startMakerApi({ port });
  console.log(`[maker-api stand-in] ${api.url}`);
}
