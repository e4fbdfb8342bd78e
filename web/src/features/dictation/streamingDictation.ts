// The composer's dictation over the streaming lane alone: press to warm the microphone and open a
// session, release to flush the tail and wait for the final; the main lane's pieces go to the
// field as they come. The full race of lanes replaces this controller when it lands.
import { primedApiKey } from "$features/chat";
import { reportUserFacingError } from "$features/agent-guards";
import { setDictationController, type DictationController, type DictationFallback } from "$lib/dictation";
import {
  composerMicState,
  ensureMicWarm,
  getMicState,
  getMicWarmAt,
  getMicWarmStartAt,
  onMicStateChange,
  startDictationCapture,
  stopDictationCapture,
  takeCaptureAnchor,
} from "./micSession";
import { startVoxtralSession, type VoxtralSession } from "./voxtral";
import { applyDictationResult, isEditableTarget, replaceFieldRange, type DictationSink } from "./dictationApplyPolicy";
import { decideReconciliation } from "./dictationEchoGuard";
import { reconciliationContextFromSettings, runFinalTranscription } from "./dictationPick";
import { sourcesFromTexts, unionOfSources } from "./sttCandidates";
import { transcribeVoxtralBatch } from "./sttProviderBatch";
import { isBiasingEnabled, isSttVoieSelected } from "./sttProviderVoies";

const COMPOSER_FIELD = '[aria-label="Zone de saisie chat"] textarea';

/** The field the realtime text went into, from where it began. */
function fieldSink(field: HTMLTextAreaElement | HTMLInputElement, start: number, realtimeText: string): DictationSink {
  let taken = false;
  return {
    readText: () => (field.isConnected ? field.value : null),
    takeRange: () => {
      if (taken) return null;
      taken = true;
      return { start, end: start + realtimeText.length, realtimeText };
    },
    isConsumed: () => !field.isConnected,
    replaceRange: (a, b, text) => replaceFieldRange(field, a, b, field.value.slice(a, b), text),
    separateBoundaries: true,
  };
}

/**
 * After the final of the streaming lane: the batch of the whole clip, the model's reconciliation
 * under the guard, and the result put in place of the realtime text while the field still holds it.
 */
async function settleDictation(dictationId: string, realtimeText: string, chunks: ArrayBuffer[], target: { field: HTMLTextAreaElement | HTMLInputElement; start: number } | null): Promise<void> {
  if (!target || !realtimeText.trim()) return;
  const batch = isSttVoieSelected("batch") ? await transcribeVoxtralBatch(chunks, { biasing: isBiasingEnabled(), dictationId }) : null;
  const sources = sourcesFromTexts({ realtime: realtimeText, batch: batch?.status === "ok" ? batch.text : null });
  const union = unionOfSources(sources);
  const context = reconciliationContextFromSettings();
  const final = sources.length ? await runFinalTranscription(sources, union.text, context, "final", dictationId) : null;
  const decision = decideReconciliation({
    providerOk: final?.status === "ok",
    llmText: final?.text ?? "",
    sourceTexts: sources.map((x) => x.text),
    sourcePartials: sources.map((x) => !!x.partial),
    unionText: union.text,
    promptText: final?.llmExchange?.userMessage ?? "",
    degradeUnionText: sources.length >= 2 ? union.text : "",
    realtimeText,
  });
  if (decision.note) console.info("[dictation] réconciliation :", decision.note);
  applyDictationResult(dictationId, fieldSink(target.field, target.start, realtimeText), {
    text: decision.chosen.text,
    segments: union.segments,
    changed: decision.chosen.text.replace(/\s+/g, " ").trim() !== realtimeText.replace(/\s+/g, " ").trim(),
    source: decision.chosen.source,
    llm: final?.llmExchange ?? null,
    costs: [batch?.costEur, final?.costEur],
  });
}

export function createStreamingDictation(): DictationController {
  const textListeners = new Set<(t: string) => void>();
  const fallbackListeners = new Set<(l: DictationFallback) => void>();
  const changeListeners = new Set<() => void>();
  let session: VoxtralSession | null = null;
  let recording = false;
  let starting = false;
  const changed = () => {
    for (const l of [...changeListeners]) l();
  };
  onMicStateChange(changed);
  const fail = (message: string, code: string) => {
    reportUserFacingError("dictation", new Error(message), { code });
  };

  const stop = () => {
    if (!recording) return;
    recording = false;
    const s = session;
    s?.markStop();
    stopDictationCapture((timedOut) => {
      s?.markTailDone(timedOut);
      s?.finalize();
    });
    changed();
  };

  return {
    available: true,
    async start() {
      if (recording || starting) return;
      starting = true;
      changed();
      const t0 = performance.now();
      try {
        const key = await primedApiKey();
        if (!key) throw Object.assign(new Error("Clé API absente : connecte-toi pour dicter."), { code: "mic_api_key_missing" });
        await ensureMicWarm();
        const dictationId = crypto.randomUUID();
        const chunks: ArrayBuffer[] = [];
        let realtimeText = "";
        let target: { field: HTMLTextAreaElement | HTMLInputElement; start: number } | null = null;
        const s = await startVoxtralSession(
          key,
          {
            onDelta: (text) => {
              if (realtimeText === "") {
                const active = globalThis.document?.activeElement ?? null;
                const el = (isEditableTarget(active) ? active : globalThis.document?.querySelector(COMPOSER_FIELD)) as HTMLTextAreaElement | HTMLInputElement | null;
                target = el && (el.tagName === "TEXTAREA" || el.tagName === "INPUT") ? { field: el, start: el.selectionStart ?? el.value.length } : null;
              }
              realtimeText += text;
              for (const l of [...textListeners]) l(text);
            },
            onError: (message, code) => fail(message, code),
            onFallback: (provider) => {
              for (const l of [...fallbackListeners]) l(provider as DictationFallback);
            },
            onClose: (info) => {
              if (session === s) session = null;
              changed();
              if (info.done) void settleDictation(dictationId, realtimeText, chunks, target).catch((err) => console.warn("[dictation] réconciliation impossible :", err));
            },
          },
          { dictationId, debugT0: takeCaptureAnchor() ?? t0, micStateAtKeydown: getMicState(), micWarmStartAtMs: getMicWarmStartAt(), micWarmAtMs: getMicWarmAt() },
        );
        session = s;
        recording = true;
        await startDictationCapture({
          onChunk: (chunk) => {
            chunks.push(chunk);
            s.pushAudio(chunk);
          },
          onError: (message, code) => {
            fail(message, code);
            if (recording) stop();
          },
          onCaptureStart: (ms) => s.markCaptureStart(ms),
          onMaxDuration: () => stop(),
        });
      } catch (err) {
        recording = false;
        session?.stop();
        session = null;
        const code = (err as { code?: string }).code;
        reportUserFacingError("dictation", err, code ? { code } : {});
      } finally {
        starting = false;
        changed();
      }
    },
    stop,
    isRecording: () => recording || starting,
    state: () => composerMicState(getMicState()),
    logEvent: (line) => session?.logEvent(line),
    onText(cb) {
      textListeners.add(cb);
      return () => textListeners.delete(cb);
    },
    onFallback(cb) {
      fallbackListeners.add(cb);
      return () => fallbackListeners.delete(cb);
    },
    subscribe(cb) {
      changeListeners.add(cb);
      return () => changeListeners.delete(cb);
    },
  };
}

/** Registers the streaming dictation for the composer, unless the host page brought its own controller. */
export function installStreamingDictation(): void {
  const hosted = (globalThis as { zentrovaDictation?: { start?: unknown } }).zentrovaDictation;
  if (hosted && typeof hosted.start === "function") return;
  setDictationController(createStreamingDictation());
}
