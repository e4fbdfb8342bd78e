import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { settings } from "$lib/settings";
import type { DictationSink, ResolutionWithCosts } from "../dictation-door/dictationApplyPolicy";
import type { FinalRow } from "./dictationPick";
import { isHaloBusy } from "./dictationHalo";
import { createDictationPipeline, type PipelineDeps, type PipelineUpdate } from "./dictationPipeline";
import type { CandidateRow } from "../dictation-door/types";

const second = (s: number) => [new Int16Array(16000 * s).buffer];

function deferred<T>() {
  let resolve!: (v: T) => void;
  const promise = new Promise<T>((r) => (resolve = r));
  return { promise, resolve };
}

const batchRow = (text: string): CandidateRow => ({ id: "batch-raw", label: "b", family: "base", status: text ? "ok" : "error", text, ms: 300, costEur: 0.001 });
const llmRow = (text: string): FinalRow => ({ id: "final-llm", label: "Transcription finale", family: "④final", status: "ok", text, ms: 200, note: "mistral-small-latest", costEur: 0.0002 });

function rig(deps: Partial<PipelineDeps>) {
  const updates: PipelineUpdate[] = [];
  const resolved: ResolutionWithCosts[] = [];
  const settledNotes: string[] = [];
  const sink: DictationSink = {
    readText: () => null,
    takeRange: () => null,
    isConsumed: () => false,
    replaceRange: () => false,
    separateBoundaries: true,
    onUpdate: (u) => void updates.push(u as PipelineUpdate),
  };
  const runFinal = vi.fn(async () => llmRow("Bonjour à tous."));
  const p = createDictationPipeline({
    dictationId: "d-1",
    sink,
    onResolved: (r) => void resolved.push(r),
    onPipelineSettled: (n) => void settledNotes.push(n),
    deps: { runFinal, subscribeAlt: () => () => {}, ...deps },
  });
  return { p, updates, resolved, settledNotes, runFinal: (deps.runFinal as typeof runFinal | undefined) ?? runFinal, last: () => updates.at(-1)! };
}

describe("the race and settle", () => {
  beforeEach(() => {
    settings.setItem("zentrova.dictation.sttVoies", "realtime, batch");
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
  });
  afterEach(() => {
    vi.useRealTimers();
    settings.removeItem("zentrova.dictation.sttVoies");
    settings.removeItem("zentrova.dictation.llmMinAudioMs");
  });

  it("settles early when realtime and batch both have text, and reconciles", async () => {
    const r = rig({ transcribeBatch: async () => batchRow("bonjour a tous") });
    r.p.onRealtimePreview("bonjour");
    r.p.onClip(second(2), performance.now());
    expect(isHaloBusy()).toBe(true);
    r.p.onBrutFinal("bonjour à tous");
    await vi.advanceTimersByTimeAsync(0);
    expect(r.resolved).toHaveLength(1);
    expect(r.resolved[0]).toMatchObject({ text: "Bonjour à tous.", source: "llm", changed: true });
    expect(r.last()).toMatchObject({ phase: "resolved", final: { status: "ok", metric: { model: "mistral-small-latest", ok: true } } });
    expect(r.last().sourceMetrics.map((m) => [m.name, m.ok])).toEqual([["realtime", true], ["batch", true]]);
    expect(r.settledNotes).toEqual(["retraitement rendu (llm)"]);
    expect(isHaloBusy()).toBe(false);
  });

  it("settles an empty batch at the 2 s deadline with the realtime text alone and no mute lane", async () => {
    const r = rig({ transcribeBatch: async () => batchRow("") });
    const events: string[] = [];
    r.p.onBrutFinal("salut tout le monde");
    r.p.onClip(second(2), performance.now());
    await vi.advanceTimersByTimeAsync(1999);
    expect(r.resolved).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(r.resolved).toHaveLength(1);
    expect(r.runFinal).toHaveBeenCalledTimes(1);
    void events;
  });

  it("calls no model under the minimum audio and applies the batch text", async () => {
    const r = rig({ transcribeBatch: async () => batchRow("coucou") });
    r.p.onBrutFinal("cou cou");
    r.p.onClip([new Int16Array(6400).buffer], performance.now());
    await vi.advanceTimersByTimeAsync(0);
    expect(r.runFinal).not.toHaveBeenCalled();
    expect(r.resolved[0]).toMatchObject({ text: "coucou", source: "union", note: "dictée < 0.5 s — sans LLM" });
  });

  it("falls back to the batch text when the guard refuses the model's answer", async () => {
    const r = rig({ transcribeBatch: async () => batchRow("on se voit demain matin"), runFinal: vi.fn(async () => llmRow("")) });
    r.p.onBrutFinal("on se voit demain");
    r.p.onClip(second(2), performance.now());
    await vi.advanceTimersByTimeAsync(0);
    expect(r.resolved[0]).toMatchObject({ text: "on se voit demain matin", source: "union" });
    expect(r.last().final!.metric!.ok).toBe(false);
  });

  it("lets a late batch update the published union only", async () => {
    const late = deferred<CandidateRow>();
    const r = rig({ transcribeBatch: () => late.promise });
    r.p.onBrutFinal("il fait beau");
    r.p.onClip(second(2), performance.now());
    await vi.advanceTimersByTimeAsync(2000);
    expect(r.resolved).toHaveLength(1);
    expect(r.settledNotes).toEqual([]);
    late.resolve(batchRow("il fait beau aujourd'hui"));
    await vi.advanceTimersByTimeAsync(0);
    expect(r.resolved).toHaveLength(1);
    expect(r.last()).toMatchObject({ unionNote: "complétée après le règlement par batch" });
    expect(r.last().unionText).toContain("aujourd'hui");
    expect(r.settledNotes).toHaveLength(1);
  });

  it("hands nothing over when disposed during the model call", async () => {
    const call = deferred<FinalRow>();
    const r = rig({ transcribeBatch: async () => batchRow("bonjour"), runFinal: vi.fn(() => call.promise) });
    r.p.onBrutFinal("bonjour");
    r.p.onClip(second(2), performance.now());
    await vi.advanceTimersByTimeAsync(0);
    r.p.dispose();
    call.resolve(llmRow("Bonjour."));
    await vi.advanceTimersByTimeAsync(0);
    expect(r.resolved).toHaveLength(0);
    expect(isHaloBusy()).toBe(false);
  });

  it("waits at most 70 s for lanes still tracked before the settled signal", async () => {
    const hang = deferred<CandidateRow>();
    const r = rig({ transcribeBatch: () => hang.promise });
    r.p.onBrutFinal("bonjour");
    r.p.onClip(second(2), performance.now());
    await vi.advanceTimersByTimeAsync(2000);
    expect(r.resolved).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(70_000);
    expect(r.settledNotes).toEqual(["retraitement rendu (llm) · cohorte incomplète (batch)"]);
  });
});
