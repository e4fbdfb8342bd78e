import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { createHash } from "node:crypto";
import { WebSocket as NodeWebSocket } from "ws";
import { startMakerApi, type MakerApiStandIn } from "../../../../tests/standins/maker-api/server.mjs";
import { setChatApiBaseForTests } from "$features/chat";
import { settings } from "$lib/settings";
import { CSS_CONFIG_KEY } from "$lib/tuning";
import { forwardSegments, resetVoxtralForTests, startVoxtralSession, subscribeAltLanes, type VoxtralCallbacks, type VoxtralSession } from "./voxtral";

const realTimeout = globalThis.setTimeout;
const realWait = (ms: number) => new Promise((r) => realTimeout(r, ms));
async function until(cond: () => boolean, what = "condition", ms = 3000): Promise<void> {
  const end = Date.now() + ms;
  for (;;) {
    if (cond()) return;
    if (Date.now() > end) throw new Error("timed out waiting for " + what);
    await realWait(5);
  }
}

let api: MakerApiStandIn;
beforeAll(async () => {
  (globalThis as { WebSocket?: unknown }).WebSocket = NodeWebSocket;
  api = await startMakerApi();
});
afterAll(() => api.close());
beforeEach(() => {
  setChatApiBaseForTests(api.url);
  api.transcribe.reset();
});
afterEach(() => {
  settings.removeItem(CSS_CONFIG_KEY);
  vi.useRealTimers();
  vi.restoreAllMocks();
  resetVoxtralForTests();
});

const chunkOf = (values: number[]) => new Int16Array(values).buffer;
const tone = (n: number, seed: number) => chunkOf(Array.from({ length: n }, (_, i) => ((i * 37 + seed * 101) % 2000) - 1000));

interface Spy extends Required<Pick<VoxtralCallbacks, "onDelta" | "onError" | "onClose" | "onRealtimeFinal" | "onReady" | "onFallback">> {
  texts: string[];
  errors: Array<[string, string]>;
  closes: Array<{ done: boolean; nDeltas: number; failureSurfaced: boolean }>;
  finals: unknown[];
  ready: boolean;
}
function spy(): Spy {
  const s: Spy = {
    texts: [],
    errors: [],
    closes: [],
    finals: [],
    ready: false,
    onDelta: (t) => void s.texts.push(t),
    onError: (m, c) => void s.errors.push([m, c]),
    onClose: (info) => void s.closes.push(info),
    onRealtimeFinal: (t) => void s.finals.push(t),
    onReady: () => void (s.ready = true),
    onFallback: () => {},
  };
  return s;
}
const lastSession = () => api.transcribe.sessions.at(-1)!;
const types = () => lastSession().records.map((r) => r.type);

describe("the streaming transcription client against the stand-in", () => {
  it("puts the query keys in order, and never the key anywhere but the address", async () => {
    const cb = spy();
    const logs: unknown[] = [];
    vi.spyOn(console, "warn").mockImplementation((...a) => void logs.push(a));
    const s = await startVoxtralSession("clé secrète/+", cb, { dictationId: "d 1" });
    await until(() => cb.ready, "ready");
    s.stop();
    await until(() => cb.closes.length === 1, "close");
    const keys = lastSession().query.map(([k]) => k);
    expect(keys.slice(0, 2)).toEqual(["api_key", "dictation_id"]);
    expect(keys.indexOf("delay_ms")).toBeGreaterThan(1);
    expect(lastSession().query[0]).toEqual(["api_key", "clé secrète/+"]);
    expect(lastSession().query[1]).toEqual(["dictation_id", "d 1"]);
    expect(JSON.stringify(logs)).not.toContain("secr");
    expect(lastSession().records[0]).toEqual({
      type: "session.update",
      session: { input_audio_format: "pcm16", input_audio_transcription: { model: "voxtral-mini-latest", language: "fr" } },
    });
  });

  it("refuses a second session while one is active", async () => {
    const cb = spy();
    const s = await startVoxtralSession("k", cb);
    await expect(startVoxtralSession("k", spy())).rejects.toThrow("Session Voxtral déjà active");
    s.stop();
  });

  it("sends the chunks buffered before the open, then the end record, in order; the manifest matches what the server digested", async () => {
    const cb = spy();
    const s = await startVoxtralSession("k", cb);
    const chunks = [tone(5120, 1), tone(5120, 2), tone(1000, 3)];
    for (const c of chunks) s.pushAudio(c);
    s.finalize();
    await until(() => cb.closes.length === 1, "close");
    expect(types()).toEqual(["session.update", "input_audio_buffer.append", "input_audio_buffer.append", "input_audio_buffer.append", "session.end"]);
    const appends = lastSession().records.filter((r) => r.type === "input_audio_buffer.append");
    expect(appends.map((a) => [a.seq, a.bytes])).toEqual([
      [0, 10240],
      [1, 10240],
      [2, 2000],
    ]);
    const all = Buffer.concat(chunks.map((c) => Buffer.from(c)));
    const end = lastSession().records.at(-1);
    expect(end.audio_integrity).toMatchObject({ chunks: 3, bytes: all.length, duration_ms: 702.5, sha256: createHash("sha256").update(all).digest("hex") });
    expect(end.audio_integrity.sha256).toBe(api.transcribe.receivedSha256(lastSession()));
    expect(lastSession().manifestOk).toBe(true);
    expect(cb.closes[0]).toEqual({ done: true, nDeltas: 0, failureSurfaced: false });
  });

  it("passes the main lane's pieces and calls the final once with the provider timing", async () => {
    api.transcribe.script({ srvMarks: { provider_call: 0, provider_done: 0, response_ready: 0, serverEndMs: 4 }, onEnd: [{ type: "transcription.text.delta", text: "Bonjour " }, { type: "transcription.text.delta", delta: "à tous" }, { type: "transcription.text.delta", text: "" }] });
    const cb = spy();
    const s = await startVoxtralSession("k", cb);
    s.pushAudio(tone(5120, 1));
    s.markStop();
    s.finalize();
    await until(() => cb.closes.length === 1, "close");
    expect(cb.texts).toEqual(["Bonjour ", "à tous"]);
    expect(cb.finals).toHaveLength(1);
    expect(cb.finals[0]).toMatchObject({ backendBeforeMs: 0, backendAfterMs: 4 });
    expect(cb.closes[0]).toMatchObject({ done: true, nDeltas: 3 });
  });

  it("closes at once on a final that comes before finalize", async () => {
    api.transcribe.script({ onFirstAppend: [{ type: "transcription.done" }] });
    const cb = spy();
    const s = await startVoxtralSession("k", cb);
    await until(() => cb.ready, "ready");
    s.pushAudio(tone(320, 1));
    await until(() => cb.closes.length === 1, "close");
    expect(cb.finals).toEqual([null]);
    expect(types()).not.toContain("session.end");
  });

  it("neither sends nor counts in the ledger a chunk pushed after the socket closed", async () => {
    api.transcribe.script({ onFirstAppend: [{ type: "transcription.done" }] });
    const cb = spy();
    const audits: unknown[] = [];
    const s = await startVoxtralSession("k", { ...cb, onClientAudit: (a) => void audits.push(a) });
    await until(() => cb.ready, "ready");
    s.pushAudio(tone(320, 1));
    await until(() => cb.closes.length === 1, "close");
    s.pushAudio(tone(320, 2));
    await realWait(30);
    expect(lastSession().appends).toBe(1);
    expect(audits).toHaveLength(1);
    expect(audits[0]).toMatchObject({ chunks: 1, bytes: 640 });
  });

  it("does not retry a server that closes with 1000 at the handshake", async () => {
    api.transcribe.script({ closeAtOnce: 1000 });
    const cb = spy();
    await startVoxtralSession("k", cb);
    await until(() => cb.closes.length === 1, "close");
    await realWait(50);
    expect(api.transcribe.sessions).toHaveLength(1);
  });

  it("reports a drop after the open as a socket error and ends the session once", async () => {
    api.transcribe.script({ dropAfterOpen: true });
    const cb = spy();
    await startVoxtralSession("k", cb);
    await until(() => cb.closes.length === 1, "close");
    await realWait(30);
    expect(cb.closes).toHaveLength(1);
    expect(api.transcribe.sessions).toHaveLength(1);
  });

  it("finalize without audio sends no end record and says no sound was captured", async () => {
    const cb = spy();
    const s = await startVoxtralSession("k", cb);
    await until(() => cb.ready, "ready");
    s.finalize();
    await until(() => cb.errors.length === 1, "error");
    expect(cb.errors).toEqual([["Aucun son capté avant la fin de la dictée", "mic_no_audio"]]);
    await until(() => lastSession().closed, "socket closed");
    expect(types()).toEqual(["session.update"]);
  });
});

describe("connection attempts", () => {
  it("waits 0, 500, 1,000 and 2,000 ms plus at most 20 % between attempts, and stops after the fifth", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    vi.spyOn(Math, "random").mockReturnValue(0.999);
    for (let i = 0; i < 6; i++) api.transcribe.script({ refuse: 503 });
    const cb = spy();
    await startVoxtralSession("k", cb);
    const expected = [0, 600, 1200, 2400];
    for (let attempt = 1; attempt <= 4; attempt++) {
      await until(() => api.transcribe.sessions.length === attempt && lastSession().closed, `attempt ${attempt} refused`);
      // The client reads the refusal and arms its next attempt.
      await realWait(30);
      const wait = expected[attempt - 1]!;
      if (wait > 0) {
        await vi.advanceTimersByTimeAsync(wait - 1);
        expect(api.transcribe.sessions).toHaveLength(attempt);
      }
      await vi.advanceTimersByTimeAsync(1);
    }
    await until(() => cb.closes.length === 1, "fifth failure");
    expect(api.transcribe.sessions).toHaveLength(5);
    expect(cb.errors).toEqual([["WebSocket connect failed (handshake refused/unreachable)", "voxtral_ws_connect_failed"]]);
    expect(cb.closes[0]).toEqual({ done: false, nDeltas: 0, failureSurfaced: true });
    await vi.advanceTimersByTimeAsync(10_000);
    await realWait(30);
    expect(api.transcribe.sessions).toHaveLength(5);
  });
});

describe("timers after the end record", () => {
  const session = async (script: Parameters<MakerApiStandIn["transcribe"]["script"]>[0], quietMs?: number): Promise<[VoxtralSession, Spy]> => {
    if (quietMs !== undefined) settings.setItem(CSS_CONFIG_KEY, JSON.stringify({ dictation_rt_quiet_ms: quietMs }));
    api.transcribe.script(script);
    const cb = spy();
    const s = await startVoxtralSession("k", cb);
    await until(() => cb.ready, "ready");
    return [s, cb];
  };

  it("ends with done false when no final comes within 35 s, and a fallback notice restarts the wait", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    const [s, cb] = await session({ noFinal: true });
    s.pushAudio(tone(320, 1));
    s.finalize();
    await until(() => lastSession().manifestOk !== null, "end record");
    await vi.advanceTimersByTimeAsync(30000);
    lastSession().send({ type: "fallback.batch_used" });
    await realWait(30);
    await vi.advanceTimersByTimeAsync(34000);
    expect(cb.closes).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1000);
    await until(() => cb.closes.length === 1, "close");
    expect(cb.closes[0]!.done).toBe(false);
  });
});

describe("the quiet timer", () => {
  it("declares the main lane final 300 ms after the end record without a piece, and only once", async () => {
    settings.setItem(CSS_CONFIG_KEY, JSON.stringify({ dictation_rt_quiet_ms: 300, dictation_rt_alt_voies: 0 }));
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    api.transcribe.script({ noFinal: true });
    const cb = spy();
    const s = await startVoxtralSession("k", cb);
    await until(() => cb.ready, "ready");
    s.pushAudio(tone(320, 1));
    s.finalize();
    await until(() => lastSession().manifestOk !== null, "end record");
    await vi.advanceTimersByTimeAsync(299);
    expect(cb.finals).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(cb.finals).toEqual([null]);
    lastSession().send({ type: "transcription.text.delta", text: "tard" });
    lastSession().send({ type: "transcription.done" });
    await until(() => cb.closes.length === 1, "close");
    expect(cb.texts).toEqual(["tard"]);
    expect(cb.finals).toEqual([null]);
  });
});

describe("server messages", () => {
  const table: Array<[string, object, [string, string]]> = [
    ["a weekly quota", { type: "session.limit_reached", reason: "audio_quota_exceeded", message: "Quota atteint" }, ["Quota atteint", "voxtral_audio_quota_weekly"]],
    ["the maximum duration without message", { type: "session.limit_reached", reason: "max_duration" }, ["Limite de dictée atteinte.", "voxtral_max_duration"]],
    ["another limit", { type: "session.limit_reached", reason: "x" }, ["Limite de dictée atteinte.", "voxtral_limit_reached"]],
    ["an error with its message", { type: "error", error: { code: "bad_audio", message: "Audio illisible" } }, ["Audio illisible", "bad_audio"]],
    ["an error without message", { type: "error", error: { code: "e1" } }, ["Erreur Voxtral", "e1"]],
  ];
  it.each(table)("%s", async (_name, message, expected) => {
    api.transcribe.script({ onSession: [message] });
    const cb = spy();
    const s = await startVoxtralSession("k", cb);
    await until(() => cb.errors.length === 1, "error");
    expect(cb.errors[0]).toEqual(expected);
    s.stop();
  });

  it("publishes the alternate lane's pieces and ignores other delays", async () => {
    settings.setItem(CSS_CONFIG_KEY, JSON.stringify({ dictation_rt_alt_voies: 1 }));
    api.transcribe.script({
      onEnd: [
        { type: "voxtral_alt.delta", delay: 2400, text: "non" },
        { type: "voxtral_alt.delta", delay: 1200, text: "oui" },
        { type: "voxtral_alt.done", delay: 1200 },
      ],
    });
    const events: string[] = [];
    subscribeAltLanes((e) => events.push(`${e.kind}:${e.name}:${e.text ?? ""}`));
    const cb = spy();
    const s = await startVoxtralSession("k", cb);
    s.pushAudio(tone(320, 1));
    s.finalize();
    await until(() => cb.closes.length === 1, "close");
    expect(events).toEqual(["start:realtime:", "delta:realtime-1200:oui", "done:realtime-1200:", "main-done:realtime:"]);
    expect(lastSession().query.map(([k]) => k)).toContain("alt_delays");
  });
});

describe("forwarded segments", () => {
  it.each([
    ["usable bounds", { first_sample: 1600, last_sample: 3200, bytes: 10 }, [{ startMs: 100, endMs: 200, bytes: 10 }]],
    ["bytes derived from the bounds", { first_sample: 0, last_sample: 16 }, [{ bytes: 32 }]],
    ["last below first", { first_sample: 3200, last_sample: 1600 }, []],
    ["non-numeric bounds", { first_sample: "0", last_sample: 10 }, []],
  ])("%s", (_name, segment, expected) => {
    const got = forwardSegments("mistral", [segment], 0);
    expect(got).toHaveLength(expected.length);
    expected.forEach((e, i) => expect(got[i]).toMatchObject(e));
  });
});
