import { afterAll, beforeAll, beforeEach, afterEach, describe, expect, it } from "vitest";
import {
  startMakerApi,
  sseChunks,
  textReplyEvents,
  toolUseEvents,
  type MakerApiStandIn,
} from "../../../../tests/standins/maker-api/server.mjs";
import { installFakeShell, type FakeShell } from "$lib/testing/fakeShell";
import {
  abortWithReason,
  httpErrorText,
  resetStreamStateForTests,
  streamChat,
  StreamError,
  type StreamCallbacks,
  type StreamOutcome,
  type ToolCall,
  uploadCeilingText,
  bearerAllowed,
  uploadCeilingExplanation,
} from "./streamChat";
import { setChatClock } from "./env";
import { manualClock } from "./testClock";
import { clearHistoryBases } from "./historyDelta";

let api: MakerApiStandIn;
let shell: FakeShell;
const pageFetch = (i: string, o: RequestInit) => fetch(i, o);

beforeAll(async () => {
  api = await startMakerApi({ offline: false });
});
afterAll(async () => {
  await api.close();
});
beforeEach(() => {
  resetStreamStateForTests();
  clearHistoryBases();
  shell = installFakeShell({ append_sse_diag: () => null, set_sse_diag_last: () => null });
});
afterEach(() => {
  shell.uninstall();
  setChatClock(null);
});

interface Run {
  text: string;
  errors: Error[];
  tools: ToolCall[];
  stops: Array<string | undefined>;
  outcome: StreamOutcome | null;
  done: number;
  usage: any[];
}

function collector(extra: Partial<StreamCallbacks> = {}): { run: Run; cb: StreamCallbacks } {
  const run: Run = { text: "", errors: [], tools: [], stops: [], outcome: null, done: 0, usage: [] };
  const cb: StreamCallbacks = {
    onTextDelta: (t) => (run.text += t),
    onMessageStop: (r) => run.stops.push(r),
    onUsageSummary: (u) => run.usage.push(u),
    onError: (e) => run.errors.push(e),
    onDone: () => (run.done += 1),
    onToolUse: (c) => run.tools.push(c),
    onFinish: (o) => (run.outcome = o),
    ...extra,
  };
  return { run, cb };
}

const req = (extra: Record<string, unknown> = {}) => ({
  messages: [{ role: "user", content: "Bonjour" }],
  model: "m",
  stream: true,
  ...extra,
});

async function attempt(answer: Parameters<MakerApiStandIn["queue"]>[1], extra: Partial<StreamCallbacks> = {}) {
  api.queue("/ai/proxy", answer);
  const { run, cb } = collector(extra);
  await streamChat(api.url + "/ai/proxy", "k-test", req(), cb, null, null, pageFetch);
  return run;
}

const data = (o: object | string) => `data: ${typeof o === "string" ? o : JSON.stringify(o)}`;
const delta = (text: string) => ({ type: "content_block_delta", index: 0, delta: { type: "text_delta", text } });

describe("SSE framing", () => {
  it.each([
    ["LF lines", [data(delta("Bon")) + "\n\n", data(delta("jour")) + "\n\n", "data: [DONE]\n\n"], "Bonjour", "ok"],
    ["CRLF lines", [data(delta("Bon")) + "\r\n\r\n" + data(delta("jour")) + "\r\n\r\ndata: [DONE]\r\n\r\n"], "Bonjour", "ok"],
    ["a JSON line split across chunks", [data(delta("Bonjour")).slice(0, 20), data(delta("Bonjour")).slice(20) + "\n", "data: [DONE]\n"], "Bonjour", "ok"],
    ["a final line without line feed", [data(delta("Salut")) + "\n", "data: [DONE]"], "Salut", "ok"],
    ["event: lines and comments", ["event: x\n: ping\n" + data(delta("a")) + "\ndata: [DONE]\n"], "a", "ok"],
  ] as const)("%s", async (_name, chunks, text, outcome) => {
    const run = await attempt({ chunks: [...chunks] });
    expect(run.text).toBe(text);
    expect(run.outcome).toBe(outcome);
    expect(run.errors).toEqual([]);
    expect(run.done).toBe(1);
  });

  it("ignores data:[DONE] without the space and ends with eof_without_done", async () => {
    const run = await attempt({ chunks: [data(delta("x")) + "\n", "data:[DONE]\n"] });
    expect(run.outcome).toBe("eof_without_done");
    expect(run.errors.map((e) => e.message)).toEqual([
      "Stream fermé sans signal de fin ([DONE]/message_stop) — réponse potentiellement tronquée.",
    ]);
  });

  it("reports message_stop, then the missing end when the body closes without [DONE]", async () => {
    const run = await attempt({ chunks: sseChunks(textReplyEvents("fin"), { done: false }) });
    expect(run.stops).toEqual(["end_turn"]);
    expect(run.outcome).toBe("eof_without_done");
    expect(run.done).toBe(1);
  });

  it("reports a stream error when the connection is cut mid-body", async () => {
    const run = await attempt({ chunks: [data(delta("x")) + "\n"], close: "destroy" });
    expect(["stream_error", "eof_without_done"]).toContain(run.outcome);
    expect(run.errors).toHaveLength(1);
    expect(run.done).toBe(1);
  });

  it("delivers a backend error event with its code and type, outcome ok", async () => {
    const run = await attempt({
      chunks: sseChunks([{ type: "error", error: { message: "surcharge", type: "overloaded_error", code: 529 } }], { done: false }),
    });
    expect(run.outcome).toBe("ok");
    expect(run.errors[0]).toBeInstanceOf(StreamError);
    expect(run.errors[0]).toMatchObject({ message: "surcharge", status: 529, backendType: "overloaded_error" });
  });
});

describe("tool calls", () => {
  it("assembles arguments that arrive in pieces and shows the target early", async () => {
    const partials: unknown[] = [];
    const run = await attempt(
      { chunks: sseChunks(toolUseEvents("t1", "read_file", ['{"path":"src/a', '.ts","rea', 'son":"voir"}'])) },
      { onToolUseInputDelta: (c) => partials.push(c.input) },
    );
    expect(run.tools).toEqual([{ id: "t1", name: "read_file", input: { path: "src/a.ts", reason: "voir" } }]);
    expect(partials).toContainEqual({ path: "src/a.ts" });
  });

  it.each([
    ["", {}, undefined],
    ["{", {}, "arguments illisibles (JSON invalide, 1 car.) : appel non exécuté, renvoie-le avec des arguments JSON complets"],
  ])("arguments %j give input %j", async (args, input, inputError) => {
    const run = await attempt({ chunks: sseChunks(toolUseEvents("t2", "run_bash", args ? [args] : [])) });
    expect(run.tools[0]!.input).toEqual(input);
    expect(run.tools[0]!.inputError).toBe(inputError);
  });
});

describe("repetition guard", () => {
  const sentence = "Le chat dort sur le canapé bleu du salon. ";
  it("stops a reply repeating an ordinary sentence", async () => {
    const run = await attempt({ chunks: sseChunks(Array.from({ length: 8 }, () => delta(sentence))) });
    expect(run.outcome).toBe("repetition_loop");
    expect(run.errors[0]!.message).toBe(
      "Boucle de génération : le modèle répète le même passage (5 fois d'affilée) — génération arrêtée.",
    );
  });
  it("lets the same repetition through inside an open code fence", async () => {
    const run = await attempt({ chunks: sseChunks([delta("```\n"), ...Array.from({ length: 8 }, () => delta(sentence))]) });
    expect(run.outcome).toBe("ok");
    expect(run.errors).toEqual([]);
  });
  it("lets repeated numbers through", async () => {
    const run = await attempt({ chunks: sseChunks(Array.from({ length: 8 }, () => delta("12 34 56 78 90 12 34 56 78 90 1 2 3 4 5 | "))) });
    expect(run.outcome).toBe("ok");
  });
});

describe("HTTP answers", () => {
  it.each([
    [401, "", "Cle API invalide ou expiree."],
    [429, '{"detail":{"message":"Trop de requêtes"}}', "Trop de requêtes"],
    [429, "lent", "Rate limit atteint (429).\nlent"],
    [403, '{"detail":{"error":"zdr_blocked","message":"ZDR"}}', "ZDR [zdr_blocked]"],
    [502, "", "Erreur serveur (502)."],
    [418, "théière", "Erreur HTTP 418.\nthéière"],
  ])("%i %j reads %j", (status, body, text) => {
    expect(httpErrorText(status, body)).toBe(text);
  });

  it("reports the status as http_<status>", async () => {
    const run = await attempt({ status: 503, body: "indispo" });
    expect(run.outcome).toBe("http_503");
    expect(run.errors[0]).toMatchObject({ status: 503, message: "Erreur serveur (503).\nindispo" });
  });
});

describe("time-outs and aborts", () => {
  it("ends after 65 s without a body chunk", async () => {
    const clock = manualClock();
    setChatClock(clock);
    let release!: () => void;
    api.queue("/ai/proxy", { chunks: [{ data: "", waitFor: new Promise<void>((r) => (release = r)) }] });
    const { run, cb } = collector({ onTimelineMark: (k) => k === "headers_received" && setTimeout(() => clock.advance(65_000), 5) });
    await streamChat(api.url + "/ai/proxy", "k", req(), cb, null, null, pageFetch);
    release();
    expect(run.outcome).toBe("connect_timeout");
    expect(run.errors).toHaveLength(1);
    expect(run.errors[0]!.message).toMatch(/^Timeout SSE 65s — aucun chunk reçu de 127\.0\.0\.1:\d+\./);
  });

  it.each([
    ["text", [data(delta("a")) + "\n"], 30_000 + 5_000, "idle_timeout"],
    ["tool arguments", sseChunks(toolUseEvents("t", "run_bash", ['{"command":'])).slice(0, 2), 100_000, null],
  ] as const)("silence during %s", async (_k, first, silence, expected) => {
    const clock = manualClock();
    setChatClock(clock);
    let release!: () => void;
    const gate = new Promise<void>((r) => (release = r));
    api.queue("/ai/proxy", { chunks: [...first], hold: gate });
    const { run, cb } = collector({
      onTimelineMark: (k) => {
        if (k !== "first_chunk") return;
        setTimeout(() => {
          clock.advance(silence);
          release();
        }, 20);
      },
    });
    await streamChat(api.url + "/ai/proxy", "k", req(), cb, null, null, pageFetch);
    if (expected) {
      expect(run.outcome).toBe(expected);
      expect(run.errors[0]!.message).toMatch(/^Stream silencieux 30s — aucun octet reçu de /);
    } else expect(run.outcome).not.toBe("idle_timeout");
  });

  it("ends silently on a user stop before the headers", async () => {
    const controller = new AbortController();
    abortWithReason(controller, "user_stop");
    const { run, cb } = collector();
    await streamChat(api.url + "/ai/proxy", "k", req(), cb, controller, null, pageFetch);
    expect(run.outcome).toBe("aborted_user");
    expect(run.errors).toEqual([]);
    expect(run.done).toBe(1);
  });

  it("reports an abort without a recorded reason as internal", async () => {
    const controller = new AbortController();
    controller.abort();
    const { run, cb } = collector();
    await streamChat(api.url + "/ai/proxy", "k", req(), cb, controller, null, pageFetch);
    expect(run.outcome).toBe("aborted_internal");
    expect(run.errors[0]!.message).toBe("Abort SSE non utilisateur pendant la connexion (unknown_internal) — abort interne.");
  });

  it("reports a network error when nothing listens", async () => {
    const { run, cb } = collector();
    await streamChat("http://127.0.0.1:1/ai/proxy", "k", req(), cb, null, null, pageFetch);
    expect(run.outcome).toBe("network_error");
    expect(run.errors[0]!.message).toMatch(/^Erreur réseau : impossible de contacter le serveur \(/);
  });
});

describe("request", () => {
  it("sends the bearer key and the SSE headers, and writes two diagnostic records", async () => {
    api.queue("/ai/proxy", { chunks: sseChunks(textReplyEvents("ok")) });
    const { cb } = collector();
    await streamChat(api.url + "/ai/proxy", "k-secret", req(), cb, null, { "X-Extra": "1" }, pageFetch);
    const r = api.chatRequests().at(-1)!;
    expect(r.headers.authorization).toBe("Bearer k-secret");
    expect(r.headers.accept).toBe("text/event-stream");
    expect(r.headers["x-extra"]).toBe("1");
    await new Promise((res) => setTimeout(res, 10));
    const entry = shell.callsOf("append_sse_diag")[0]!.args as any;
    expect(entry.entry).toMatchObject({ outcome: "ok", flavor: "public", slot: 0, msg_count: 1, client_clock: "sse_attempt_start" });
    expect(JSON.stringify(entry)).not.toContain("k-secret");
    expect(shell.callsOf("set_sse_diag_last")).toHaveLength(1);
  });

  it("keeps going when the diagnostic commands do not exist", async () => {
    shell.uninstall();
    shell = installFakeShell({});
    const run = await attempt({ chunks: sseChunks(textReplyEvents("ok")) });
    expect(run.outcome).toBe("ok");
  });

  it("compresses only after the origin announced gzip, and stops after a 415", async () => {
    const big = req({ system: "x".repeat(9000) });
    const send = async () => {
      const { cb } = collector();
      await streamChat(api.url + "/ai/proxy", "k", big, cb, null, null, pageFetch);
      return api.chatRequests().at(-1)!;
    };
    api.queue("/ai/proxy", { chunks: sseChunks(textReplyEvents("1")) });
    expect((await send()).headers["content-encoding"]).toBeUndefined();
    api.queue("/ai/proxy", { chunks: sseChunks(textReplyEvents("2")) });
    const second = await send();
    expect(second.headers["content-encoding"]).toBe("gzip");
    expect(second.json.system).toHaveLength(9000);
    api.setGzip("refuse");
    expect((await send()).headers["content-encoding"]).toBe("gzip");
    api.setGzip("accept");
    api.queue("/ai/proxy", { chunks: sseChunks(textReplyEvents("3")), headers: { "accept-encoding": "identity" } });
    expect((await send()).headers["content-encoding"]).toBeUndefined();
  });

  it("never compresses a body under 8,192 characters", async () => {
    for (let i = 0; i < 2; i++) {
      api.queue("/ai/proxy", { chunks: sseChunks(textReplyEvents("1")) });
      const body: Record<string, unknown> = req({ system: "" });
      body.system = "y".repeat(8191 - JSON.stringify(body).length);
      expect(JSON.stringify(body)).toHaveLength(8191);
      const { cb } = collector();
      await streamChat(api.url + "/ai/proxy", "k", body, cb, null, null, pageFetch);
      expect(api.chatRequests().at(-1)!.headers["content-encoding"]).toBeUndefined();
    }
  });
});

describe("upload ceiling", () => {
  it.each([
    [2_450_000, 12_345, "Ton envoi pesait 2,5 Mo et la montée plafonne à ≈ 12 ko/s : il ne pouvait pas aboutir dans ce délai."],
    [3_000_000, 4_000, "Ton envoi pesait 3 Mo et la montée plafonne à ≈ 4 ko/s : il ne pouvait pas aboutir dans ce délai."],
    [640_400, 2_550, "Ton envoi pesait 640 ko et la montée plafonne à ≈ 2,6 ko/s : il ne pouvait pas aboutir dans ce délai."],
  ])("%i bytes at %i B/s", (size, speed, text) => {
    expect(uploadCeilingText(size, speed)).toBe(text);
  });
  it("says nothing without samples", () => {
    expect(uploadCeilingExplanation(65_000)).toBeNull();
  });
});

describe("bearer key", () => {
  it.each([
    ["https://api.kelvra.example/ai/proxy", true],
    ["http://127.0.0.1:8001/ai/proxy", true],
    ["http://localhost:8001/ai/proxy", true],
    ["http://[::1]:8001/ai/proxy", true],
    ["http://api.kelvra.example/ai/proxy", false],
    ["http://10.0.0.2/ai/proxy", false],
  ])("%s may carry it: %s", (url, allowed) => expect(bearerAllowed(url)).toBe(allowed));
});
