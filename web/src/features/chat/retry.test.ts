import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { startMakerApi, sseChunks, textReplyEvents, type MakerApiStandIn } from "../../../../tests/standins/maker-api/server.mjs";
import { installFakeShell, type FakeShell } from "$lib/testing/fakeShell";
import {
  classifyStreamFailure,
  resetSharedRecoveryForTests,
  retryDelayMs,
  SERVER_WAIT_FAILED,
  setProbeFetch,
  setRetryRandom,
  setRetrySleep,
  streamChatWithRetry,
  waitForServer,
} from "./retry";
import { abortWithReason, resetStreamStateForTests, type StreamCallbacks } from "./streamChat";
import { setPerfToggleReader } from "./env";

let api: MakerApiStandIn;
let shell: FakeShell;
let delays: number[];
beforeAll(async () => {
  api = await startMakerApi({ offline: true });
});
afterAll(() => api.close());
beforeEach(() => {
  resetStreamStateForTests();
  resetSharedRecoveryForTests();
  delays = [];
  setRetryRandom(() => 0.5);
  setRetrySleep(async (ms) => {
    delays.push(ms);
  });
  shell = installFakeShell({ append_sse_diag: () => null, set_sse_diag_last: () => null, append_park_event: () => null });
});
afterEach(() => {
  shell.uninstall();
  setRetryRandom(null);
  setRetrySleep(null);
  setProbeFetch(null);
  setPerfToggleReader(() => true);
});

function run(controller?: AbortController, onFinish?: (outcome: string) => void) {
  const out = { text: "", errors: [] as Error[], done: 0 };
  const cb: StreamCallbacks = {
    ...(onFinish ? { onFinish } : {}),
    onTextDelta: (t) => (out.text += t),
    onMessageStop: () => {},
    onUsageSummary: () => {},
    onError: (e) => out.errors.push(e),
    onDone: () => (out.done += 1),
  };
  const p = streamChatWithRetry(api.url + "/ai/proxy", "k", { messages: [], model: "m" }, cb, controller ?? null, null);
  return { out, p };
}

describe("classification", () => {
  it.each([
    ["Cle API invalide ou expiree.", 401, undefined, "fatal"],
    ["Erreur serveur (500).", 500, undefined, "fatal"],
    ["Erreur serveur (502).", 502, undefined, "upstream_unavailable"],
    ["Rate limit atteint (429).", 429, undefined, "rate_limited"],
    ["surcharge", 529, "server_error", "provider_overloaded"],
    ["Codex HTTP 503 upstream", undefined, undefined, "upstream_unavailable"],
    ["status code 501", undefined, undefined, "fatal"],
    ["Erreur réseau : impossible de contacter le serveur (fetch failed)", undefined, undefined, "network_unreachable"],
    ["Timeout SSE 65s — aucun chunk reçu de h.", undefined, undefined, "connect_timeout"],
    ["prompt is too long: 300000 tokens", 400, undefined, "fatal"],
    ["Abort SSE non utilisateur pendant la connexion (unknown_internal) — abort interne.", undefined, undefined, "fatal"],
    ["quelque chose d'autre", undefined, undefined, "fatal"],
  ] as const)("%j (status %s, type %s) is %s", (msg, status, type, kind) => {
    expect(classifyStreamFailure(msg, status, type)).toBe(kind);
  });

  it.each([
    ["rate_limited", [5000, 10000]],
    ["upstream_unavailable", [800, 1600, 3200]],
    ["network_unreachable", [1000, 2000, 4000, 8000, 16000, 30000, 30000]],
  ] as const)("nominal delays of %s", (kind, expected) => {
    setRetryRandom(() => 0.5);
    expect(expected.map((_, i) => retryDelayMs(kind, i + 1))).toEqual(expected);
    setRetryRandom(() => 0);
    expect(retryDelayMs(kind, 1)).toBe(Math.round(expected[0]! * 0.75));
  });
});

describe("attempt loop against the stand-in", () => {
  it("retries a 503 four times and notes the attempts", async () => {
    for (let i = 0; i < 4; i++) api.queue("/ai/proxy", { status: 503, body: "" });
    const { out, p } = run();
    await p;
    expect(delays).toEqual([800, 1600, 3200]);
    expect(out.errors).toHaveLength(1);
    expect(out.errors[0]!.message).toBe("Erreur serveur (503).\n\n(4 essais effectués, la panne persiste.)");
    expect((out.errors[0] as any).status).toBe(503);
    expect(out.done).toBe(1);
    expect(shell.callsOf("append_park_event").map((c: any) => c.args.entry.event)).toEqual(["chat_retry", "chat_retry", "chat_retry"]);
  });

  it("reports a fatal error after one attempt without the note", async () => {
    api.queue("/ai/proxy", { status: 500, body: "" });
    const { out, p } = run();
    await p;
    expect(delays).toEqual([]);
    expect(out.errors[0]!.message).toBe("Erreur serveur (500).");
  });

  it("recovers after a 502 with the next attempt's reply", async () => {
    api.queue("/ai/proxy", { status: 502, body: "" });
    api.queue("/ai/proxy", { chunks: sseChunks(textReplyEvents("revenu")) });
    const { out, p } = run();
    await p;
    expect(out.text).toBe("revenu");
    expect(out.errors).toEqual([]);
    expect(out.done).toBe(1);
  });

  it("never replays a stream that failed after its first text", async () => {
    api.queue("/ai/proxy", { chunks: sseChunks(textReplyEvents("début"), { done: false }).slice(0, 3), close: "destroy" });
    const { out, p } = run();
    await p;
    expect(api.chatRequests().length).toBeGreaterThan(0);
    expect(delays).toEqual([]);
    expect(out.errors).toHaveLength(1);
  });

  it("ends at once when the user stops during a back-off", async () => {
    api.queue("/ai/proxy", { status: 503, body: "" });
    const controller = new AbortController();
    setRetrySleep(async (ms) => {
      delays.push(ms);
      abortWithReason(controller, "user_stop");
    });
    const { out, p } = run(controller);
    await p;
    expect(delays).toEqual([800]);
    expect(out.errors[0]!.message).toBe("Erreur serveur (503).");
  });

  it("lets two conversations share one health probe and retry without delay", async () => {
    let probes = 0;
    let answer!: (r: Response) => void;
    const gate = new Promise<Response>((r) => (answer = r));
    setProbeFetch(async () => {
      probes += 1;
      return gate;
    });
    api.queue("/ai/proxy", { drop: true });
    api.queue("/ai/proxy", { drop: true });
    const failed: string[] = [];
    let bothFailed!: () => void;
    const ready = new Promise<void>((r) => (bothFailed = r));
    const onFinish = (o: string) => {
      failed.push(o);
      if (failed.length === 2) setTimeout(bothFailed, 0);
    };
    const a = run(undefined, onFinish);
    const b = run(undefined, onFinish);
    await ready;
    answer(new Response(null, { status: 404 }));
    await Promise.all([a.p, b.p]);
    expect(probes).toBe(1);
    expect(delays).toEqual([]);
    expect(a.out.errors).toEqual([]);
    expect(b.out.errors).toEqual([]);
  });

  it("probe gives up after its 30 s window", async () => {
    const start = Date.now();
    let fake = 0;
    const realNow = Date.now;
    Date.now = () => start + fake;
    setRetrySleep(async (ms) => {
      fake += ms;
    });
    setProbeFetch(async () => {
      fake += 3000;
      throw new TypeError("Failed to fetch");
    });
    try {
      expect(await waitForServer("http://127.0.0.1:1")).toBe(false);
    } finally {
      Date.now = realNow;
    }
  });

  it("retries network failures up to 8 times when shared recovery is off", async () => {
    setPerfToggleReader((k) => k !== "perf_shared_network_recovery");
    for (let i = 0; i < 8; i++) api.queue("/ai/proxy", { drop: true });
    const { out, p } = run();
    await p;
    expect(delays).toEqual([1000, 2000, 4000, 8000, 16000, 30000, 30000]);
    expect(out.errors[0]!.message).toMatch(/\n\n\(8 essais effectués, la panne persiste\.\)$/);
  });

  it("a call waiting on another's failed probe reports the server-wait text", async () => {
    let fail!: () => void;
    let probing!: () => void;
    const started = new Promise<void>((r) => (probing = r));
    setProbeFetch(
      () =>
        new Promise((_r, rej) => {
          fail = () => rej(new TypeError("Failed to fetch"));
          probing();
        }),
    );
    api.queue("/ai/proxy", { drop: true });
    const first = run();
    await started;
    const second = run();
    const realNow = Date.now;
    const t = realNow();
    Date.now = () => t + 31_000;
    fail();
    await Promise.all([first.p, second.p]);
    Date.now = realNow;
    expect(second.out.errors[0]!.message).toBe(SERVER_WAIT_FAILED);
    expect(first.out.errors[0]!.message).toMatch(/^Erreur réseau : impossible de contacter le serveur/);
  });
});
