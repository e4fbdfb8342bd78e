import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeShell, type FakeShell } from "$lib/testing/fakeShell";
import { createLocalVoter, runLocalLanes, transcribeLocalClip } from "./sttLocal";

let shell: FakeShell;
beforeEach(() => {
  vi.spyOn(console, "info").mockImplementation(() => {});
  vi.spyOn(console, "warn").mockImplementation(() => {});
  shell = installFakeShell({
    stt_local_stream_start: () => null,
    stt_local_stream_push: ({ samples }: { samples: number[] }) => ({ text: `[${samples[0]}]` }),
    stt_local_stream_finish: () => ({ text: " fin" }),
  });
});
afterEach(() => {
  shell.uninstall();
  vi.useRealTimers();
  vi.restoreAllMocks();
});
const localCalls = () => shell.calls.filter((c) => c.cmd.startsWith("stt_local_stream")).map((c) => c.cmd.replace("stt_local_stream_", "") + ((c.args as { samples?: number[] }).samples ? ":" + (c.args as { samples: number[] }).samples[0] : ""));

describe("the local streaming voter", () => {
  it("sends start once, then every frame in order on one chain, then finish", async () => {
    let ready!: (v: boolean) => void;
    const texts: string[] = [];
    const voter = createLocalVoter({ ready: new Promise((r) => (ready = r)), onText: (t) => texts.push(t) });
    voter.pushFrame([1]);
    voter.pushFrame([2]);
    ready(true);
    await Promise.resolve();
    voter.pushFrame([3]);
    expect(await voter.finish()).toBe("[1][2][3] fin");
    expect(localCalls()).toEqual(["start", "push:1", "push:2", "push:3", "finish"]);
    expect(texts.at(-1)).toBe("[1][2][3] fin");
  });

  it("keeps at most 400 frames while the readiness is unknown", async () => {
    let ready!: (v: boolean) => void;
    const voter = createLocalVoter({ ready: new Promise((r) => (ready = r)) });
    for (let i = 0; i < 500; i++) voter.pushFrame([i]);
    ready(true);
    await voter.finish();
    expect(shell.callsOf("stt_local_stream_push")).toHaveLength(400);
  });

  it("discards its frames and calls nothing when the engine is not ready", async () => {
    const voter = createLocalVoter({ ready: Promise.resolve(false) });
    voter.pushFrame([1]);
    expect(await voter.finish()).toBe("");
    voter.pushFrame([2]);
    expect(voter.hadFrames()).toBe(false);
    expect(localCalls()).toEqual([]);
  });

  it("stops at the first failure", async () => {
    shell.on("stt_local_stream_push", () => {
      throw "helper mort";
    });
    const voter = createLocalVoter({ ready: Promise.resolve(true) });
    await Promise.resolve();
    voter.pushFrame([1]);
    voter.pushFrame([2]);
    expect(await voter.finish()).toBe("");
    expect(localCalls()).toEqual(["start", "push:1"]);
  });
});

describe("the local clip", () => {
  it("fails past its 30 s limit", async () => {
    vi.useFakeTimers();
    shell.on("stt_local_transcribe", () => new Promise((r) => setTimeout(() => r({ text: "tard" }), 31_000)));
    const row = transcribeLocalClip([new Int16Array(160).buffer]);
    await vi.advanceTimersByTimeAsync(30_000);
    expect(await row).toMatchObject({ status: "error", note: "local indispo : délai dépassé (30 s)" });
  });

  it("answers the helper's text and timings", async () => {
    shell.on("stt_local_transcribe", ({ sampleRate }: { sampleRate: number }) => ({ text: ` rate ${sampleRate} `, load_ms: 5, infer_ms: 7 }));
    expect(await transcribeLocalClip([new Int16Array(16).buffer])).toMatchObject({ status: "ok", text: "rate 16000", costEur: 0, note: "charge 5ms · infer 7ms" });
  });
});

describe("the local lanes at the release", () => {
  it.each([
    ["a failed check", () => Promise.reject(new Error("x")), ["error:dispo du moteur local inconnue", "error:dispo du moteur local inconnue"]],
    ["an engine not ready", () => Promise.resolve(false), ["skipped:moteur local indisponible", "skipped:moteur local indisponible"]],
  ])("%s", async (_n, ready, expected) => {
    const got = await runLocalLanes({ voter: null, ready: ready(), chunks: [], waitStartMs: 0 });
    expect([got.streaming, got.batch].map((o) => `${o.status}:${o.note}`)).toEqual(expected);
  });
  it("without live frames the streaming lane is skipped while the clip runs", async () => {
    shell.on("stt_local_transcribe", () => ({ text: "clip" }));
    const got = await runLocalLanes({ voter: createLocalVoter({ ready: Promise.resolve(true) }), ready: Promise.resolve(true), chunks: [new Int16Array(16).buffer], waitStartMs: 0 });
    expect(got.streaming.note).toBe("realtime absent (aucune frame live)");
    expect([got.batch.status, got.batch.text, got.batch.note]).toEqual(["ok", "clip", "dictée locale (batch)"]);
  });
});
