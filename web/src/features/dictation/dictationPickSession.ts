// The pick mode: while the key is held and after its release, each lane, their union, the
// reconciled text and the comparison models are rows the user chooses from. Rows hold text only.
import { createFanout, type FanoutOptions } from "./dictationFanout";
import { answerVerdict, verdictSuffix } from "./dictationEchoGuard";
import { buildReconciliationPrompt, runFinalTranscription, type FinalRow, type LlmExchange, type ReconciliationContext } from "./dictationPick";
import { createLocalVoter, isLocalEngineReady, runLocalLanes, type LocalVoter } from "./sttLocal";
import { unionOfSources, type Source } from "./sttCandidates";
import { transcribeVoxtralBatch } from "./sttProviderBatch";
import { parseBiasTerms, type CandidateRow, type PickRow, type PickAction } from "$features/dictation-door";
import { TimelineLines, type TimelineEvent } from "./dictationTimeline";
export type { PickRow, PickAction } from "$features/dictation-door";

/** How this build turns local dictation on: it needs the helper program's path. */
export const LOCAL_STT_ENABLE_COMMAND = "export ZENTROVA_STT_LOCAL_BIN=/chemin/vers/zentrova-stt-local";
const MISSING_LOCAL_HELPER = /local-stt helper (unavailable|not found)|zentrova-stt-local|ZENTROVA_STT_LOCAL_BIN/;

/** The fix hint of a local batch failure that names the missing local program, else nothing. */
export function localLaneAction(note: string | undefined): PickAction | undefined {
  if (!note || !MISSING_LOCAL_HELPER.test(note)) return undefined;
  return {
    label: "Activer Parakeet",
    detail: "Le programme de dictée locale zentrova-stt-local est introuvable : indique son chemin dans ZENTROVA_STT_LOCAL_BIN, ou copie-le à côté de l’exécutable.",
    command: LOCAL_STT_ENABLE_COMMAND,
  };
}

const ORDER = ["voxtral-raw", "voxtral-batch-raw", "voxtral-batch-biasing", "local-realtime", "local-batch", "stt-union", "final-llm"];
const SOURCE_OF: Record<string, [string, number]> = {
  "voxtral-raw": ["realtime", 2],
  "voxtral-batch-raw": ["batch", 3],
  "voxtral-batch-biasing": ["biais", 3],
  "local-realtime": ["parakeet-realtime", 1],
  "local-batch": ["parakeet-batch", 1],
};
const rank = (id: string) => {
  const i = ORDER.indexOf(id);
  if (i >= 0) return i;
  return id.startsWith("final-llm-") ? ORDER.length : ORDER.length + 1;
};

export const INTERIM_FIRST_MS = 2000;
export const INTERIM_EVERY_MS = 10_000;
export const timeNetMs = (samples: number): number => 3000 + Math.round((100 * samples) / 16000);

export interface PickOptions {
  glossary?: string;
  cleanupContext?: string;
  conversationContext?: string;
  biasingEnabled?: boolean;
  finalPrompt?: string | null;
  dictationId?: string | null;
  interim?: boolean;
  onChange?: (rows: PickRow[]) => void;
  fanout?: FanoutOptions;
  finalDebounceMs?: number;
  unionLiveThrottleMs?: number;
  localReady?: () => Promise<boolean>;
  onTimelineEvent?: (e: TimelineEvent) => void;
  onLlmRaceCall?: (call: { model: string; role: string; startedAt?: number; promptVariant?: string }) => void;
  onLlmRaceSettled?: (calls: Array<{ model: string; role: string; promptVariant?: string }>) => void;
  onPipelineSettled?: (note: string) => void;
  /** The interim ticks: calls `tick` on its schedule until stopped. */
  createLlmScheduler?: (tick: () => void) => { stop(): void };
  createLocalVoter?: typeof createLocalVoter;
}

/** Interim ticks 2 s after the start, then every 10 s from the start. */
export function defaultLlmScheduler(tick: () => void): { stop(): void } {
  const first = setTimeout(tick, INTERIM_FIRST_MS);
  const every = setInterval(tick, INTERIM_EVERY_MS);
  return {
    stop() {
      clearTimeout(first);
      clearInterval(every);
    },
  };
}

const finalModelName = (row: CandidateRow): string => (row.note ?? "").split(" — ")[0] ?? "";

export function createPickSession(initial: PickOptions) {
  let opts = { ...initial };
  const rows = new Map<string, PickRow>();
  const exchanges: LlmExchange[] = [];
  const timers = new Set<ReturnType<typeof setTimeout>>();
  let disposed = false;
  let released = false;
  let finalDone = false;
  let finalRuns = 0;
  let interimRunning = false;
  let interimCount = 0;
  let lastInterim: { userMessage: string; row: FinalRow } | null = null;
  let awaited = new Set<string>();
  let finalTimer: ReturnType<typeof setTimeout> | null = null;
  let unionAt = 0;
  let finalSourcesKey = "";
  const stalesLogged = new Set<string>();
  const timeline = new TimelineLines((e) => opts.onTimelineEvent?.(e));

  const later = (fn: () => void, ms: number) => {
    const t = setTimeout(() => {
      timers.delete(t);
      if (!disposed) fn();
    }, ms);
    timers.add(t);
    return t;
  };
  const ordered = () => [...rows.values()].sort((a, b) => rank(a.id) - rank(b.id));
  const emit = () => opts.onChange?.(ordered().map((r) => ({ ...r })));
  const put = (row: PickRow) => {
    rows.set(row.id, { ...rows.get(row.id), ...row });
    emit();
  };
  const glossaryTerms = () => parseBiasTerms(opts.glossary);
  const context = (): ReconciliationContext => ({
    glossary: opts.glossary ?? "",
    instructions: opts.cleanupContext ?? "",
    conversation: opts.conversationContext ?? "",
    finalSystemPrompt: opts.finalPrompt ?? null,
  });
  const sources = (): Source[] =>
    ordered()
      .filter((r) => SOURCE_OF[r.id] && (r.status === "ok" || r.status === "running") && r.text.trim() !== "")
      .map((r) => ({ name: SOURCE_OF[r.id]![0], reliability: SOURCE_OF[r.id]![1], text: r.text.trim(), ...(r.status === "running" ? { partial: true } : {}) }));

  const refreshUnion = () => {
    const src = sources();
    if (src.length < 2) {
      if (rows.delete("stt-union")) emit();
      return;
    }
    const u = unionOfSources(src);
    const rtIsSource = src.some((s) => s.name === "realtime");
    const recovered = rtIsSource ? u.segments.filter((s) => !s.sources.includes("realtime") && s.text.length > 8).map((s) => `«${s.text}» (${s.sources.join("+")})`) : [];
    put({ id: "stt-union", label: "Union", stt: "Union", family: "base", status: "ok", text: u.text, ms: null, ...(recovered.length ? { note: "récupéré : " + recovered.join(" · ") } : { note: undefined }) });
  };
  const throttledUnion = () => {
    const now = Date.now();
    if (now - unionAt < (opts.unionLiveThrottleMs ?? 700)) return;
    unionAt = now;
    refreshUnion();
  };

  put({ id: "voxtral-raw", label: "Voxtral", stt: "Voxtral", family: "base", status: "running", text: "", ms: null, note: "dictée en cours…" });
  put({ id: "voxtral-batch-raw", label: "Voxtral batch", stt: "Voxtral batch", family: "base", status: "pending", text: "", ms: null, note: "en attente du relâchement…" });
  if (opts.biasingEnabled && glossaryTerms().length)
    put({ id: "voxtral-batch-biasing", label: "Vx batch + biais", stt: "Vx batch + biais", llm: "biasing ②", family: "②biasing", status: "pending", text: "", ms: null, note: "en attente du relâchement…" });

  const readiness = (opts.localReady ?? isLocalEngineReady)();
  const voter: LocalVoter = (opts.createLocalVoter ?? createLocalVoter)({
    ready: readiness,
    onText: (t) => {
      if (!released) put({ id: "local-realtime", label: "Parakeet realtime", stt: "Parakeet realtime", family: "base", status: "running", text: t, ms: null, note: "dictée locale (live)…" });
    },
  });
  void readiness.then((ok) => {
    if (!ok || disposed) return;
    if (!rows.has("local-realtime")) put({ id: "local-realtime", label: "Parakeet realtime", stt: "Parakeet realtime", family: "base", status: "running", text: "", ms: null, note: "micro local…" });
    put({ id: "local-batch", label: "Parakeet batch", stt: "Parakeet batch", family: "base", status: "pending", text: "", ms: null, note: "attend le realtime…" });
  }, () => {});

  const fanout = createFanout({ ...opts.fanout, onRow: (r) => put(r as PickRow), onExchange: (e, c) => {
    exchanges.push(e);
    opts.fanout?.onExchange?.(e, c);
    showCosts();
  } });

  const showCosts = () => {
    const final = rows.get("final-llm");
    if (!final) return;
    const costs = exchanges.map((e) => e.costEur).filter((c): c is number => typeof c === "number");
    put({ ...final, llmExchanges: [...exchanges], ...(costs.length ? { costEur: costs.reduce((a, b) => a + b, 0) } : {}) });
  };

  const guardMark = (row: FinalRow, src: Source[], union: string): string | null => {
    if (row.status !== "ok") return null;
    const verdict = answerVerdict(row, src, union);
    return verdict === "ok" ? null : verdictSuffix(verdict);
  };

  // ---- interim calls while the key is held ----
  const interim = async () => {
    if (released || interimRunning || finalDone || opts.interim === false) return;
    const src = sources();
    if (!src.length) return;
    interimRunning = true;
    const role = interimCount++ === 0 ? "warm" : "interim";
    put({ id: "final-llm", label: "Transcription finale", stt: "Final", family: "④final", status: "running", text: rows.get("final-llm")?.text ?? "", ms: null, note: "réconciliation (provisoire)…", provisional: true });
    const union = unionOfSources(src).text;
    const row = await runFinalTranscription(src, union, context(), "interim", opts.dictationId ?? null, { role });
    interimRunning = false;
    if (row.llmExchange) exchanges.push(row.llmExchange);
    if (disposed || finalDone) return;
    if (row.status === "ok") {
      lastInterim = { userMessage: row.llmExchange?.userMessage ?? "", row };
      put({ ...row, stt: "Final", provisional: true, note: row.note ? row.note + " · provisoire" : "provisoire" });
    }
    showCosts();
  };
  const scheduler = (opts.createLlmScheduler ?? defaultLlmScheduler)(() => {
    if (!disposed) void interim();
  });

  // ---- the final ----
  const runFinal = async () => {
    if (disposed) return;
    const src = sources();
    const union = unionOfSources(src).text;
    finalSourcesKey = JSON.stringify(src);
    const first = !finalDone;
    finalDone = true;
    if (!src.length) {
      put({ id: "final-llm", label: "Transcription finale", stt: "Final", family: "④final", status: "error", text: "", ms: null, note: "aucune source exploitable" });
      if (first) opts.onPipelineSettled?.("aucune source exploitable");
      return;
    }
    const ctx = context();
    const probe = buildReconciliationPrompt(src, ctx);
    if (first && lastInterim && probe && probe.userMessage === lastInterim.userMessage) {
      put({ ...lastInterim.row, stt: "Final", provisional: false, note: (lastInterim.row.note ?? "") + " · réutilise le palier (prompt identique)", echoSuspect: guardMark(lastInterim.row, src, union) });
      showCosts();
      if (first) opts.onPipelineSettled?.("réutilise le palier (prompt identique)");
      return;
    }
    const fanned = first ? fanout.fire(src, union, ctx, opts.dictationId ?? null) : null;
    put({ id: "final-llm", label: "Transcription finale", stt: "Final", family: "④final", status: "running", text: "", ms: null, note: "réconciliation…", provisional: false });
    timeline.start("llm-final");
    const row = await runFinalTranscription(src, union, ctx, "final", opts.dictationId ?? null, {
      role: finalRuns++ === 0 ? "final" : "recompute",
      onStarted: (info) => opts.onLlmRaceCall?.(info),
    });
    if (row.llmExchange) exchanges.push(row.llmExchange);
    timeline.end("llm-final", row.status === "ok" ? "ok" : "error", row.note);
    if (disposed) return;
    put({ ...row, stt: "Final", provisional: false, echoSuspect: guardMark(row, src, union) });
    showCosts();
    if (first) {
      opts.onPipelineSettled?.("retraitement rendu (llm)");
      void fanned?.then(() => {
        if (disposed) return;
        opts.onLlmRaceSettled?.([
          { model: row.llmExchange?.model ?? finalModelName(row), role: "final" },
          ...fanout.selected().map((m) => ({ model: m.model, promptVariant: m.variant, role: m.heavy ? "fanout-heavy" : "fanout-candidate" })),
          ...fanout.cachedSelected().map((m) => ({ model: m.model, promptVariant: m.variant, role: "cached-final" })),
        ]);
      });
    }
  };
  const scheduleFinal = () => {
    if (finalTimer) clearTimeout(finalTimer);
    finalTimer = later(() => void runFinal(), opts.finalDebounceMs ?? 450);
  };
  const laneDone = (id: string) => {
    refreshUnion();
    if (finalDone) {
      const key = JSON.stringify(sources());
      if (key !== finalSourcesKey) {
        const final = rows.get("final-llm");
        const name = SOURCE_OF[id]?.[0] ?? id;
        if (final) put({ ...final, staleMissing: [...new Set([...(final.staleMissing ?? []), name])] });
        if (!stalesLogged.has(name)) {
          stalesLogged.add(name);
          console.info("[dictation-pick] source tardive post-final ignorée pour le LLM : " + name);
        }
      }
      return;
    }
    awaited.delete(id);
    if (released && awaited.size === 0) {
      timeline.end("sources", "ok", "toutes les voies ont tranché");
      scheduleFinal();
    }
  };

  return {
    setLivePreview(text: string) {
      const row = rows.get("voxtral-raw");
      if (!row || row.status !== "running") return;
      put({ ...row, text });
      throttledUnion();
    },
    pushLocalFrame(samples: Int16Array | number[]) {
      voter.pushFrame(samples);
    },
    updateOptions(next: Partial<PickOptions>) {
      opts = { ...opts, ...next };
    },
    onBrutFinal(text: string) {
      put({ id: "voxtral-raw", label: "Voxtral", stt: "Voxtral", family: "base", status: text.trim() ? "ok" : "error", text: text.trim(), ms: null, note: text.trim() ? undefined : "échec : aucun texte" });
      laneDone("voxtral-raw");
    },
    onStallWindows(windows: Array<{ relStartMs: number; relEndMs: number }>) {
      const row = rows.get("voxtral-raw");
      if (!row || windows.length === 0) return;
      const base = (row.note ?? "").replace(/\s*⚠ trous realtime : .*$/, "");
      const list = windows.map((w) => `${(w.relStartMs / 1000).toFixed(1)}s→${(w.relEndMs / 1000).toFixed(1)}s`).join(", ");
      put({ ...row, note: (base ? base + " " : "") + "⚠ trous realtime : " + list });
    },
    onClip(chunks: ArrayBuffer[], releasedAtMs: number) {
      if (released || disposed) return;
      released = true;
      scheduler.stop();
      timeline.start("sources");
      const realtime = rows.get("voxtral-raw");
      awaited = new Set(["voxtral-batch-raw", ...(rows.has("voxtral-batch-biasing") ? ["voxtral-batch-biasing"] : []), ...(realtime?.status === "running" ? ["voxtral-raw"] : [])]);
      const batch = async (id: string, biasing: boolean) => {
        put({ ...rows.get(id)!, status: "running", note: biasing ? "mots-clés : " + glossaryTerms().join(", ") : "batch…" });
        const row = await transcribeVoxtralBatch(chunks, { biasing, glossary: glossaryTerms(), dictationId: opts.dictationId ?? null });
        if (disposed) return;
        put({ ...rows.get(id)!, status: row.status, text: row.text, ms: row.ms, costEur: row.costEur, note: row.status === "ok" ? row.note : "échec : " + (row.note ?? "") });
        laneDone(id);
      };
      void batch("voxtral-batch-raw", false);
      if (rows.has("voxtral-batch-biasing")) void batch("voxtral-batch-biasing", true);
      void runLocalLanes({
        voter,
        ready: readiness,
        chunks,
        waitStartMs: releasedAtMs,
        onStreamingOutcome: (o) => {
          if (!rows.has("local-realtime")) return;
          put({ ...rows.get("local-realtime")!, status: o.status === "ok" ? "ok" : "error", text: o.text, ms: o.ms, note: o.note });
          laneDone("local-realtime");
        },
        onBatchOutcome: (o) => {
          if (!rows.has("local-batch")) return;
          const action = o.status === "ok" ? undefined : localLaneAction(o.row?.note ?? o.note);
          put({ ...rows.get("local-batch")!, status: o.status === "ok" ? "ok" : "error", text: o.text, ms: o.ms, note: o.note, ...(action ? { action } : {}) });
          laneDone("local-batch");
        },
      });
      const samples = chunks.reduce((n, c) => n + (c.byteLength >> 1), 0);
      later(() => {
        if (finalDone) return;
        if (awaited.size) {
          console.info(`[dictation-pick] filet de temps — ${awaited.size} voie(s) sans verdict`);
          timeline.end("sources", "skipped", `filet de temps — ${awaited.size} voie(s) sans verdict`);
        } else timeline.end("sources", "ok", "toutes les voies ont tranché");
        void runFinal();
      }, timeNetMs(samples));
      if (awaited.size === 0) scheduleFinal();
    },
    recomputeFinalNow() {
      return runFinal();
    },
    rows: () => ordered(),
    dispose() {
      disposed = true;
      for (const t of timers) clearTimeout(t);
      scheduler.stop();
      timeline.closeOpen("pipeline abandonné");
      voter.abort();
      fanout.dispose();
    },
  };
}
