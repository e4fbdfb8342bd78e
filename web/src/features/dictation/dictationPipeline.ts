// One dictation's lanes raced and settled: the streaming text, the batch of the clip, the local
// lanes and the alternate streams are collected; once enough have answered the sources are
// united and ranked, a model reconciles them under the guard, and one text goes to the apply step.
import { getDictationLlmMinAudioMs, isLocalLaneWanted, glossaryTerms, isBiasingEnabled, isSttVoieSelected, type DictationSink, type ResolutionWithCosts, type CandidateRow, type SourceMetric } from "$features/dictation-door";
import { isPerfToggleOn } from "$lib/tuning";
import { applyDictationResult } from "./dictationApply";
import { answerVerdict, decideReconciliation } from "./dictationEchoGuard";
import { createFanout, type FanoutOptions } from "./dictationFanout";
import { reconciliationContextFromSettings, runFinalTranscription, type FinalRow, type LlmExchange } from "./dictationPick";
import { setBusy } from "./dictationHalo";
import { TimelineLines, type TimelineEvent } from "./dictationTimeline";
import { bestNonRealtimeText, rankSources, sourcesFromTexts, unionOfSources, type Source } from "./sttCandidates";
import { createLocalVoter, isLocalEngineReady, runLocalLanes, type LocalOutcome, type LocalVoter } from "./sttLocal";
import { transcribeVoxtralBatch } from "./sttProviderBatch";
import { subscribeAltLanes, type AltLaneEvent, type ProviderTiming } from "./voxtral";
export type { SourceMetric } from "$features/dictation-door";

export const SETTLE_DEADLINE_MS = 180_000;
export const SETTLE_AFTER_CLIP_MS = 2_000;
export const RACE_GATE_MS = 70_000;
export const DEFAULT_MIN_AUDIO_MS = 500;
const REALTIME_EUR_PER_MINUTE = 0.0051;

type LaneStatus = "running" | "ok" | "error";
interface Lane {
  armed: boolean;
  done: boolean;
  text: string;
  ms: number | null;
  costEur: number | null;
  note?: string;
  provider: ProviderTiming | null;
  firstAt: number | null;
}

export interface LaneView {
  status: LaneStatus;
  text: string;
  ms: number | null;
  costEur: number | null;
  note?: string;
}

export interface ReconciliationMetric {
  model: string;
  ms: number | null;
  costEur: number | null;
  ok: boolean;
  note?: string;
  systemPrompt?: string;
  userMessage?: string;
}

export interface PipelineUpdate {
  phase: "recording" | "finalizing" | "resolved";
  realtime: LaneView;
  batch: LaneView;
  localRealtime?: LaneView;
  localBatch?: LaneView;
  sourceMetrics: SourceMetric[];
  realtimeAlt?: Array<LaneView & { name: string }>;
  sourcesTotalMs: number | null;
  unionText?: string;
  unionNote?: string;
  final?: { status: "ok" | "error"; text: string; metric: ReconciliationMetric | null; note?: string; llmExchanges: LlmExchange[] };
  fanoutRows?: CandidateRow[];
}

/** What the pipeline calls outside itself; tests hand in fakes. */
export interface PipelineDeps {
  transcribeBatch: typeof transcribeVoxtralBatch;
  runFinal: typeof runFinalTranscription;
  localReady: () => Promise<boolean>;
  createVoter: typeof createLocalVoter;
  runLocal: typeof runLocalLanes;
  subscribeAlt: typeof subscribeAltLanes;
  createFanout: typeof createFanout;
}

export interface PipelineOptions {
  dictationId: string;
  conversation?: string;
  /** Fan-out settings for this dictation; without them there is none. */
  fanoutOverrides?: FanoutOptions | null;
  sink: DictationSink;
  onResolved?: (resolution: ResolutionWithCosts) => void;
  onTimelineEvent?: (e: TimelineEvent) => void;
  onLlmRaceCall?: (call: { model: string; role: string }) => void;
  onLlmRaceSettled?: (calls: Array<{ model: string; role: string; promptVariant?: string }>) => void;
  onPipelineSettled?: (note: string) => void;
  deps?: Partial<PipelineDeps>;
}

const collapse = (t: string) => t.replace(/\s+/g, " ").trim();
const minAudioMs = (): number => getDictationLlmMinAudioMs();

export function createDictationPipeline(o: PipelineOptions) {
  const d: PipelineDeps = {
    transcribeBatch: transcribeVoxtralBatch,
    runFinal: runFinalTranscription,
    localReady: isLocalEngineReady,
    createVoter: createLocalVoter,
    runLocal: runLocalLanes,
    subscribeAlt: subscribeAltLanes,
    createFanout,
    ...o.deps,
  };
  const base = reconciliationContextFromSettings(o.conversation ?? "");
  const glossary = glossaryTerms();
  const context = { ...base, glossary: glossary.length ? glossary.join(", ") : base.glossary };
  const minAudio = minAudioMs();
  const biasing = isBiasingEnabled() && isSttVoieSelected("batch");
  const localWanted = isLocalLaneWanted();
  const busyToken = {};
  const timeline = new TimelineLines((e) => o.onTimelineEvent?.(e));

  const mk = (armed: boolean): Lane => ({ armed, done: false, text: "", ms: null, costEur: null, provider: null, firstAt: null });
  const lanes = new Map<string, Lane>([
    ["realtime", mk(true)],
    ["batch", mk(true)],
    ["parakeet-realtime", mk(localWanted)],
    ["parakeet-batch", mk(localWanted)],
  ]);
  const altNames: string[] = [];
  let phase: PipelineUpdate["phase"] = "recording";
  let disposed = false;
  let settled = false;
  let resolved = false;
  let releasedAt: number | null = null;
  let clipSamples = 0;
  let deadline: ReturnType<typeof setTimeout> | null = null;
  let gateTimer: ReturnType<typeof setTimeout> | null = null;
  let gateNote: string | null = null;
  const tracked = new Set<string>();
  const exchanges: LlmExchange[] = [];
  const fanoutRows = new Map<string, CandidateRow>();
  let published: { text: string; note?: string; sources: string } | null = null;
  let settledSourceNames: string[] = [];
  let finalView: PipelineUpdate["final"] | undefined;
  let altSession: number | null = null;
  let offAlt: (() => void) | null = null;
  let fanout: ReturnType<typeof createFanout> | null = null;

  const lane = (name: string) => lanes.get(name)!;
  const audioSec = () => clipSamples / 16000;
  const sinceRelease = () => (releasedAt === null ? null : Math.round(performance.now() - releasedAt));

  const currentSources = (): Source[] =>
    sourcesFromTexts({
      realtime: lane("realtime").text,
      alternates: altNames.map((n) => ({ name: n, text: lane(n).text })),
      batch: lane("batch").text,
      parakeetRealtime: lane("parakeet-realtime").armed ? lane("parakeet-realtime").text : null,
      parakeetBatch: lane("parakeet-batch").armed ? lane("parakeet-batch").text : null,
    });

  const view = (name: string, costZero = false): LaneView => {
    const l = lane(name);
    return { status: l.done ? (l.text ? "ok" : "error") : "running", text: l.text, ms: l.ms, costEur: costZero ? 0 : l.costEur, ...(l.note ? { note: l.note } : {}) };
  };
  const metricOf = (name: string): SourceMetric => {
    const l = lane(name);
    const m: SourceMetric = { name, ms: l.ms, costEur: l.costEur, ok: !!l.text, audioSec: audioSec(), chars: l.text.length };
    if (name === "realtime" || name === "parakeet-realtime") m.firstMs = releasedAt !== null && l.firstAt !== null && l.firstAt >= releasedAt ? Math.round(l.firstAt - releasedAt) : null;
    if (l.provider) {
      m.providerMs = l.provider.endMs - l.provider.startMs;
      m.netMs = l.provider.netRoundTripMs;
    }
    return m;
  };
  const sourceMetrics = (): SourceMetric[] => [
    metricOf("realtime"),
    metricOf("batch"),
    ...altNames.map(metricOf),
    ...(localWanted ? [metricOf("parakeet-realtime"), metricOf("parakeet-batch")] : []),
  ];
  const sourcesTotalMs = (): number | null => timeline.duration("sources");

  const publish = () => {
    if (disposed) return;
    const u: PipelineUpdate = {
      phase,
      realtime: view("realtime"),
      batch: view("batch"),
      ...(localWanted ? { localRealtime: view("parakeet-realtime", true), localBatch: view("parakeet-batch", true) } : {}),
      sourceMetrics: sourceMetrics(),
      ...(altNames.length ? { realtimeAlt: altNames.map((n) => ({ name: n, ...view(n) })) } : {}),
      sourcesTotalMs: sourcesTotalMs(),
      ...(published ? { unionText: published.text, ...(published.note ? { unionNote: published.note } : {}) } : {}),
      ...(finalView ? { final: { ...finalView, llmExchanges: [...exchanges] } } : {}),
      ...(fanoutRows.size ? { fanoutRows: [...fanoutRows.values()] } : {}),
    };
    try {
      o.sink.onUpdate?.(u);
    } catch {
      /* the display's fault stays its own */
    }
  };

  // ---- race gate ----
  const track = (name: string) => tracked.add(name);
  const untrack = (name: string) => {
    tracked.delete(name);
    checkGate();
  };
  const fireSettled = (note: string) => {
    if (gateTimer) clearTimeout(gateTimer);
    gateTimer = null;
    gateNote = null;
    try {
      o.onPipelineSettled?.(note);
    } catch {
      /* ignored */
    }
  };
  const checkGate = () => {
    if (disposed || gateNote === null) return;
    if (tracked.size === 0) fireSettled(gateNote);
  };
  const resultOut = (note: string) => {
    if (disposed) return;
    gateNote = note;
    if (tracked.size === 0) return fireSettled(note);
    gateTimer = setTimeout(() => {
      if (disposed || gateNote === null) return;
      fireSettled(`${note} · cohorte incomplète (${[...tracked].join(", ")})`);
    }, RACE_GATE_MS);
  };

  // ---- settle ----
  const restartDeadline = (ms: number) => {
    if (deadline) clearTimeout(deadline);
    deadline = setTimeout(() => {
      deadline = null;
      if (disposed || settled) return;
      const mute = ["realtime", "batch"].filter((n) => lane(n).armed && !lane(n).done);
      settled = true;
      timeline.end("sources", "error", "filet de règlement — muette(s) : " + (mute.length ? mute.join(", ") : "aucune"));
      void resolve(mute);
    }, ms);
  };
  const settleCheck = () => {
    if (disposed) return;
    if (settled) return afterSettle();
    const open = ["realtime", "batch"].some((n) => lane(n).armed && !lane(n).done);
    if (open) return;
    const src = currentSources();
    if (src.length && !src.some((s) => s.name === "batch" || s.name.endsWith("-batch"))) return;
    settled = true;
    if (deadline) clearTimeout(deadline);
    deadline = null;
    timeline.end("sources", "ok");
    void resolve(null);
  };

  const finishLane = (name: string, text: string, extra: Partial<Lane> = {}, status?: "ok" | "error" | "skipped", note?: string) => {
    const l = lanes.get(name);
    if (!l || l.done || disposed) return false;
    Object.assign(l, extra);
    l.done = true;
    l.text = text.trim();
    timeline.end(name, status ?? (l.text ? "ok" : "error"), note);
    return true;
  };

  async function resolve(mute: string[] | null): Promise<void> {
    if (disposed || resolved) return;
    const src = currentSources();
    settledSourceNames = src.map((s) => s.name);
    const realtimeText = lane("realtime").text;
    const clipMs = releasedAt === null ? 0 : audioSec() * 1000;
    const done = (resolution: ResolutionWithCosts, final: NonNullable<PipelineUpdate["final"]>, note: string) => {
      if (disposed) return;
      resolved = true;
      phase = "resolved";
      finalView = final;
      setBusy(busyToken, false);
      publish();
      try {
        (o.onResolved ?? ((r: ResolutionWithCosts) => void applyDictationResult(o.dictationId, o.sink, r)))(resolution);
      } finally {
        resultOut(note);
      }
    };
    const costs = () => [...sourceMetrics().map((m) => m.costEur), ...exchanges.map((e) => e.costEur)];
    if (!src.length) {
      const note = mute ? `filet de règlement : aucune source exploitable (muette(s) : ${mute.length ? mute.join(", ") : "aucune"})` : "aucune source exploitable";
      timeline.end("union", "skipped", note);
      done(
        { text: realtimeText, changed: false, source: "realtime", llm: null, note, sourceMetrics: sourceMetrics(), sourcesTotalMs: sourcesTotalMs() ?? undefined, costs: costs() },
        { status: "error", text: realtimeText, metric: null, note: "sources indisponibles — texte realtime conservé", llmExchanges: [] },
        note,
      );
      return;
    }
    timeline.start("union");
    const union = src.length >= 2 ? unionOfSources(rankSources(src)) : null;
    const unionText = union ? union.text : src[0]!.text;
    const fallback = bestNonRealtimeText(src);
    published = { text: unionText, sources: JSON.stringify(src) };
    timeline.end("union", "ok", `${src.length} source${src.length > 1 ? "s" : ""}`);
    const base = { segments: union?.segments, sourceMetrics: sourceMetrics(), sourcesTotalMs: sourcesTotalMs() ?? undefined };

    if (clipMs < minAudio) {
      const text = fallback || realtimeText;
      const source = text === realtimeText ? "realtime" : "union";
      const note = `dictée < ${(minAudio / 1000).toFixed(1)} s — sans LLM`;
      done(
        { ...base, text, changed: collapse(text) !== collapse(realtimeText), source, llm: null, note, costs: costs() },
        { status: "ok", text, metric: null, note, llmExchanges: [] },
        note,
      );
      return;
    }

    timeline.start("llm-final");
    const kept = await race(src, unionText);
    if (disposed) return;
    timeline.end("llm-final", kept.row.status === "ok" ? "ok" : "error", kept.row.note);
    const decision = decideReconciliation({
      providerOk: kept.row.status === "ok",
      llmText: kept.row.text,
      sourceTexts: src.map((s) => s.text),
      sourcePartials: src.map((s) => !!s.partial),
      unionText,
      promptText: kept.row.llmExchange?.userMessage ?? "",
      degradeUnionText: fallback,
      realtimeText,
    });
    const metric: ReconciliationMetric = {
      model: kept.row.status === "ok" ? (kept.row.note ?? "").split(" · ")[0]! : (kept.row.note ?? "").split(" — ")[0]!,
      ms: kept.row.ms,
      costEur: kept.row.costEur ?? null,
      ok: decision.adopted,
      ...(decision.adopted ? {} : { note: kept.row.status === "ok" ? decision.note : kept.row.note }),
      ...(kept.row.llmExchange ? { systemPrompt: kept.row.llmExchange.systemPrompt, userMessage: kept.row.llmExchange.userMessage } : {}),
    };
    const text = decision.chosen.text;
    done(
      { ...base, text, changed: collapse(text) !== collapse(realtimeText), source: decision.chosen.source, llm: kept.row.llmExchange ?? null, note: metric.note, costs: costs() },
      { status: decision.adopted ? "ok" : "error", text, metric, ...(metric.note ? { note: metric.note } : {}), llmExchanges: [] },
      `retraitement rendu (${decision.chosen.source})`,
    );
  }

  /** The primary call and, with the fan-out, its competitors: the first adoptable result wins. */
  async function race(src: Source[], unionText: string): Promise<{ row: FinalRow }> {
    const adoptable = (row: FinalRow) => row.status === "ok" && !!row.text.trim() && answerVerdict(row, src, unionText) === "ok";
    const primary = d.runFinal(src, unionText, context, "final", o.dictationId, { role: "final", onStarted: (i) => o.onLlmRaceCall?.(i) }).then((row) => {
      if (row.llmExchange) exchanges.push(row.llmExchange);
      return row;
    });
    if (!fanout) {
      const row = await primary;
      return { row };
    }
    const f = fanout;
    return new Promise((resolveRace) => {
      let answered = 0;
      let won = false;
      let last: FinalRow | null = null;
      let primaryRow: FinalRow | null = null;
      const total = 1 + f.selected().length + f.cachedSelected().length;
      const take = (row: FinalRow | null, isPrimary: boolean) => {
        answered += 1;
        if (row) last = row;
        if (isPrimary) primaryRow = row;
        if (won) return;
        if (row && adoptable(row)) {
          won = true;
          return resolveRace({ row });
        }
        if (answered >= total) {
          won = true;
          resolveRace({ row: primaryRow ?? last ?? { id: "final-llm", label: "Transcription finale", family: "④final", status: "error", text: "", ms: null, note: "aucune voie de fusion n’a rendu de résultat" } });
        }
      };
      let fired = false;
      const fireCompetitors = () => {
        if (fired) return;
        fired = true;
        const pending = new Set<string>();
        for (const m of [...f.selected(), ...f.cachedSelected()]) pending.add(m.model);
        void f.fire(src, unionText, context, o.dictationId).then(() => {
          // Models skipped by the fan-out (no server session) count as answered without a result.
          for (let i = answeredCompetitors; i < total - 1; i++) take(null, false);
          o.onLlmRaceSettled?.([
            { model: primaryRow?.llmExchange?.model ?? "", role: "final" },
            ...f.selected().map((m) => ({ model: m.model, promptVariant: m.variant, role: m.heavy ? "fanout-heavy" : "fanout-candidate" })),
            ...f.cachedSelected().map((m) => ({ model: m.model, promptVariant: m.variant, role: "cached-final" })),
          ]);
        });
      };
      let answeredCompetitors = 0;
      competitorResult = (row) => {
        answeredCompetitors += 1;
        take(row as FinalRow | null, false);
      };
      if (!isPerfToggleOn("perf_dictation_primary_first")) fireCompetitors();
      void primary.then((row) => {
        take(row, true);
        fireCompetitors();
      });
    });
  }
  let competitorResult: (row: CandidateRow | null) => void = () => {};

  const ensureFanout = () => {
    if (fanout || !o.fanoutOverrides) return;
    fanout = d.createFanout({
      cachedEnabled: true,
      ...o.fanoutOverrides,
      enabled: o.fanoutOverrides.enabled ?? true,
      onRow: (row) => {
        fanoutRows.set(row.id, row);
        publish();
      },
      onExchange: (e) => exchanges.push(e),
      onResult: (_m, _role, row) => competitorResult(row),
    });
    fanout.armCachedWarm(o.dictationId, () => {
      const s = sourcesFromTexts({ realtime: lane("realtime").text, parakeetRealtime: lane("parakeet-realtime").text });
      return { sources: s, unionText: s.length > 1 ? unionOfSources(s).text : (s[0]?.text ?? ""), context };
    });
  };

  // ---- union after the settle ----
  function afterSettle(): void {
    if (!resolved || !published) return;
    const src = currentSources();
    const key = JSON.stringify(src);
    if (key === published.sources) return;
    const merged = unionOfSources([{ name: "publié", text: published.text, reliability: 4 }, ...src]).text;
    const late = src.map((s) => s.name).filter((n) => !settledSourceNames.includes(n));
    published = { ...published, sources: key };
    if (collapse(merged) !== collapse(published.text)) {
      published = { text: merged, sources: key, note: late.length ? "complétée après le règlement par " + late.join(", ") : "complétée après le règlement" };
    }
    publish();
  }

  // ---- local lanes ----
  const readiness = localWanted ? d.localReady() : Promise.resolve(false);
  let voter: LocalVoter | null = null;
  if (localWanted) {
    voter = d.createVoter({
      ready: readiness,
      onText: (text) => {
        const l = lane("parakeet-realtime");
        if (l.done || disposed) return;
        if (!l.text && text.trim()) {
          l.firstAt = performance.now();
          timeline.mark("parakeet-realtime", "first-delta", "1er texte Parakeet committé (voie streaming)");
        }
        l.text = text.trim();
        l.note = "dictée locale (live)…";
        publish();
      },
    });
    readiness.then(
      (ready) => {
        if (ready || disposed) return;
        finishLane("parakeet-realtime", "", { note: "moteur local indisponible" }, "skipped", "moteur local indisponible");
        finishLane("parakeet-batch", "", { note: "moteur local indisponible" }, "skipped", "moteur local indisponible");
        publish();
      },
      () => {
        if (disposed) return;
        finishLane("parakeet-realtime", "", { note: "dispo du moteur local inconnue" }, "error", "dispo du moteur local inconnue");
        finishLane("parakeet-batch", "", { note: "dispo du moteur local inconnue" }, "error", "dispo du moteur local inconnue");
        publish();
      },
    );
  }

  // ---- alternate streaming lanes ----
  offAlt = d.subscribeAlt((e: AltLaneEvent) => {
    if (disposed) return;
    if (e.kind === "start") {
      if (releasedAt !== null || (altSession !== null && e.session < altSession)) return;
      altSession = e.session;
      for (const n of e.voies ?? []) {
        lanes.set(n, mk(true));
        if (!altNames.includes(n)) altNames.push(n);
      }
      return publish();
    }
    if (altSession === null || e.session !== altSession) return;
    if (e.kind === "main-done") {
      mainDone = true;
      return maybeEndAlt();
    }
    const l = lanes.get(e.name);
    if (!l || !l.armed || l.done) return;
    if (e.kind === "delta") l.text = (l.text + (e.text ?? "")).trimStart();
    else if (e.kind === "snapshot") l.text = e.text ?? "";
    else if (e.kind === "done") {
      l.provider = e.provider;
      timeline.markProvider(e.name, e.provider);
      finishLane(e.name, l.text, { ms: sinceRelease(), costEur: e.costEur ?? (clipSamples ? (audioSec() / 60) * REALTIME_EUR_PER_MINUTE : null) });
      untrack(e.name);
    } else if (e.kind === "error") {
      finishLane(e.name, "", { note: e.code ?? "erreur" }, "error", e.code);
      untrack(e.name);
    }
    publish();
    settleCheck();
    maybeEndAlt();
  });
  let mainDone = false;
  const maybeEndAlt = () => {
    if (releasedAt !== null && mainDone && altNames.every((n) => lane(n).done)) {
      offAlt?.();
      offAlt = null;
    }
  };

  restartDeadline(SETTLE_DEADLINE_MS);
  ensureFanout();

  const api = {
    onRealtimePreview(text: string) {
      const l = lane("realtime");
      if (disposed || l.done) return;
      const t = text.trim();
      if (t && !l.text) {
        l.firstAt = performance.now();
        timeline.mark("realtime", "first-delta", "1er texte realtime affichable");
      }
      l.text = t;
      publish();
    },
    onBrutFinal(text: string) {
      const l = lane("realtime");
      if (disposed || l.done) return;
      finishLane("realtime", text, {
        ms: sinceRelease(),
        costEur: clipSamples ? (audioSec() / 60) * REALTIME_EUR_PER_MINUTE : null,
      });
      publish();
      settleCheck();
    },
    pushLocalFrame(samples: Int16Array | number[]) {
      if (!disposed) voter?.pushFrame(samples);
    },
    onClip(chunks: ArrayBuffer[], releasedAtMs: number = performance.now()) {
      if (disposed || releasedAt !== null) return;
      releasedAt = releasedAtMs;
      clipSamples = chunks.reduce((n, c) => n + (c.byteLength >> 1), 0);
      phase = "finalizing";
      setBusy(busyToken, true);
      timeline.start("sources");
      for (const n of ["realtime", "batch", ...altNames, ...(localWanted ? ["parakeet-realtime", "parakeet-batch"] : [])]) timeline.start(n);
      for (const n of altNames) if (!lane(n).done) track(n);
      if (!settled) restartDeadline(SETTLE_AFTER_CLIP_MS);
      // Batch of the whole clip.
      track("batch");
      void d
        .transcribeBatch(chunks, { biasing, glossary, dictationId: o.dictationId })
        .catch((err): CandidateRow => ({ id: "batch-raw", label: "batch", family: "base", status: "error", text: "", ms: null, note: String(err) }))
        .then((row) => {
          if (!disposed && finishLane("batch", row.status === "ok" ? row.text : "", { ms: row.ms, costEur: row.costEur ?? null, provider: row.provider ?? null, note: row.note })) {
            timeline.markProvider("batch", row.provider ?? null);
            publish();
            settleCheck();
          }
          untrack("batch");
        });
      // Local lanes.
      if (localWanted) {
        track("parakeet");
        const outcome = (name: string) => (x: LocalOutcome) => {
          if (finishLane(name, x.status === "ok" ? x.text : "", { ms: x.ms, costEur: 0, note: x.note }, x.status === "skipped" ? "skipped" : undefined, x.note)) {
            publish();
            settleCheck();
          }
        };
        void d
          .runLocal({ voter, ready: readiness, chunks, waitStartMs: releasedAtMs, onStreamingOutcome: outcome("parakeet-realtime"), onBatchOutcome: outcome("parakeet-batch") })
          .catch(() => {})
          .finally(() => untrack("parakeet"));
      }
      publish();
      maybeEndAlt();
    },
    onStallWindows(_windows: unknown) {},
    dispose() {
      if (disposed) return;
      timeline.closeOpen("pipeline abandonné");
      disposed = true;
      offAlt?.();
      offAlt = null;
      if (deadline) clearTimeout(deadline);
      if (gateTimer) clearTimeout(gateTimer);
      gateNote = null;
      voter?.abort();
      fanout?.dispose();
      setBusy(busyToken, false);
    },
    snapshotSources: currentSources,
  };
  return api;
}

export type DictationPipeline = ReturnType<typeof createDictationPipeline>;
