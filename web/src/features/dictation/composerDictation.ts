// The main window's dictation: the composer's microphone drives one voice controller, each
// dictation gets its pipeline, and the resolved text replaces the realtime text in the field it
// went into, with the halo on that field and the reworked words highlighted.
import { primedApiKey } from "$features/chat";
import { reportUserFacingError } from "$features/agent-guards";
import { type ComposerDictationHooks, type DictatedRange, type DictationSourcesView, type DictationController, type DictationFallback } from "$lib/dictation";
import { composerMicState, getMicState, onMicStateChange } from "./micSession";
import { isEditableTarget, replaceFieldRange, refreshDictationQuota, buildDictationSnapshot, rememberDictationSnapshot, composerEditHistory, getSttEngine, type DictationSink } from "$features/dictation-door";
import { beginDictationFlow, type DictationFlow } from "./dictationAuditStore";
import {
  bindComposerHalo,
  haloPhase,
  paintDictationHighlight,
  paintDictationProvisional,
  removeDictationMirrorIfProvisional,
  setDictationActive,
  setDictationTarget,
} from "./dictationHalo";
import { dictationConversationContext } from "./dictationPick";
import { createRealtimeText, DICTATED_TEXT_CUT_NOTE } from "./dictationApply";
import { createDictationPipeline, type DictationPipeline } from "./dictationPipeline";
import { rowsFromPipelineUpdate } from "./sourcesPanel";
import type { PipelineUpdate } from "./dictationPipeline";
import { createVoiceController, getActiveVoiceController, registerActiveVoiceController } from "./voiceController";

const COMPOSER = '[aria-label="Zone de saisie chat"]';
const COMPOSER_FIELD = `${COMPOSER} textarea`;
const COMPOSER_HALO = COMPOSER_FIELD;

type Field = HTMLTextAreaElement | HTMLInputElement;
interface Target {
  field: Field;
  start: number;
  composer: boolean;
}

/** The field the realtime text went into, from where it began. */
function fieldSink(
  dictationId: string,
  target: () => Target | null,
  realtimeText: () => string,
  onApplied: () => void,
  composerRange: () => DictatedRange | null | undefined,
  onSources: (u: PipelineUpdate | null, applied?: { start: number; text: string } | null) => void,
): DictationSink {
  let taken = false;
  return {
    readText: () => {
      const t = target();
      return t && t.field.isConnected ? t.field.value : null;
    },
    takeRange: () => {
      const t = target();
      if (taken || !t) return null;
      taken = true;
      // The composer tracked its own range; undefined means it was not attached.
      const tracked = t.composer ? composerRange() : undefined;
      if (tracked !== undefined) return tracked;
      const text = realtimeText();
      return { start: t.start, end: t.start + text.length, realtimeText: text };
    },
    isConsumed: () => !target()?.field.isConnected,
    replaceRange: (a, b, text) => {
      const t = target();
      if (!t) return false;
      if (t.composer) return composerEditHistory(t.field).replaceRange(a, b, text);
      return replaceFieldRange(t.field, a, b, t.field.value.slice(a, b), text);
    },
    separateBoundaries: true,
    onUpdate: (u) => {
      const update = u as PipelineUpdate;
      if (target()?.composer && update.phase !== "recording") onSources(update);
    },
    onHighlight: (ranges, refText) => {
      const t = target();
      if (t) paintDictationHighlight(t.field, ranges, refText);
    },
    onOutcome: (resolution, outcome, applied) => {
      const t = target();
      if (t) removeDictationMirrorIfProvisional(t.field);
      if (t?.composer && applied && t.field.isConnected) rememberDictationSnapshot(applied.text, buildDictationSnapshot(dictationId, resolution, applied.text));
      if (t?.composer) onSources(null, applied);
      onApplied();
      console.info("[dictation] résultat :", outcome.kind);
      void refreshDictationQuota();
    },
  };
}

export function createComposerDictation(): DictationController {
  const textListeners = new Set<(t: string) => void>();
  const fallbackListeners = new Set<(l: DictationFallback) => void>();
  const changeListeners = new Set<() => void>();
  let pipeline: DictationPipeline | null = null;
  let flow: DictationFlow | null = null;
  let target: Target | null = null;
  let realtimeText = "";
  const liveText = createRealtimeText();
  let brutGiven = false;
  let halo: { el: Element; binding: ReturnType<typeof bindComposerHalo> } | null = null;
  // One set of hooks per mounted tab; each answers only while its tab shows.
  const composers = new Set<ComposerDictationHooks>();
  const composer = {
    get any() {
      return composers.size > 0;
    },
    each(fn: (h: ComposerDictationHooks) => void) {
      for (const h of [...composers]) fn(h);
    },
    handleVoxtralRealtimeFinal(): DictatedRange | null {
      let range: DictatedRange | null = null;
      for (const h of [...composers]) range = h.handleVoxtralRealtimeFinal() ?? range;
      return range;
    },
    picking: () => [...composers].some((h) => h.picking?.() === true),
  };
  // The running dictation belongs to a composer's pick session.
  let picked = false;
  // The composer's range for this dictation, once its realtime stream ended.
  let composerRange: DictatedRange | null | undefined;
  let lastSources: DictationSourcesView | null = null;

  const changed = () => {
    syncHalo();
    for (const l of [...changeListeners]) l();
  };

  const phase = () => haloPhase(getMicState(), { finalizing: ctl.isFinalizing() });
  const stopActive = () => getActiveVoiceController()?.stop("user_release");
  function syncHalo(): void {
    const el = globalThis.document?.querySelector<HTMLElement>(COMPOSER_HALO) ?? null;
    if (halo && halo.el !== el) {
      halo.binding.dispose();
      halo = null;
    }
    if (el && !halo) halo = { el, binding: bindComposerHalo(el, phase, stopActive) };
    halo?.binding.update();
    // A field outside the composer carries the halo itself.
    if (target && !target.composer) setDictationTarget(target.field, phase(), stopActive);
    setDictationActive("composer", ctl.isActive() || ctl.isFinalizing());
  }

  const finishRealtime = () => {
    if (brutGiven) return;
    brutGiven = true;
    if (composer.any && (target?.composer || picked)) composerRange = composer.handleVoxtralRealtimeFinal();
    pipeline?.onBrutFinal(realtimeText);
  };

  const ctl = createVoiceController({
    getApiKey: () => primedApiKey(),
    getEngine: getSttEngine,
    onDictationId: (id) => {
      pipeline?.dispose();
      target = null;
      realtimeText = "";
      liveText.reset();
      brutGiven = false;
      composerRange = undefined;
      composer.each((h) => h.handleVoxtralDictationId(id));
      picked = composer.picking();
      flow = null;
      pipeline = null;
      if (picked) return;
      const f = beginDictationFlow();
      flow = f;
      f.point("trigger");
      // The local engine's own stream is the text: no lanes to race.
      if (getSttEngine() === "local") return;
      const field = globalThis.document?.querySelector<Field>(COMPOSER_FIELD) ?? null;
      const sink = fieldSink(
        id,
        () => target,
        () => realtimeText,
        () => f.point("apply"),
        () => (composer.any && target?.composer ? (brutGiven ? composerRange : composer.handleVoxtralRealtimeFinal()) : undefined),
        (u, applied) => {
          if (u) lastSources = { dictationId: id, rows: rowsFromPipelineUpdate(u), finalizing: u.phase === "finalizing", sourcesTotalMs: u.sourcesTotalMs };
          if (!lastSources || lastSources.dictationId !== id) return;
          if (applied !== undefined) lastSources = { ...lastSources, applied };
          const view = lastSources;
          composer.each((h) => h.handleDictationSources?.(view));
        },
      );
      // Notes on what was applied (a cut at the cap) go to the composer's error line.
      sink.onUserFacingError = (message, code) => composer.each((h) => h.handleVoxtralError(message, code));
      pipeline = createDictationPipeline({
        dictationId: id,
        conversation: dictationConversationContext(field?.value ?? "", []),
        sink,
        onPipelineSettled: (note) => f.close(note),
        onTimelineEvent: (e) => {
          if (e.phase !== "end") return;
          if (e.line === "sources") f.point("sources_done");
          if (e.line === "union") f.point("union_done");
        },
      });
    },
    onDelta: (delta) => {
      const { text, cutNow } = liveText.take(delta);
      if (cutNow) composer.each((h) => h.handleVoxtralError(DICTATED_TEXT_CUT_NOTE, "dictation_text_cut"));
      if (!text) return;
      if (realtimeText === "") {
        const active = globalThis.document?.activeElement ?? null;
        const el = (isEditableTarget(active) ? active : globalThis.document?.querySelector(COMPOSER_FIELD)) as Field | null;
        target =
          el && (el.tagName === "TEXTAREA" || el.tagName === "INPUT")
            ? { field: el, start: el.selectionStart ?? el.value.length, composer: !!el.closest(COMPOSER) }
            : null;
      }
      realtimeText += text;
      pipeline?.onRealtimePreview(realtimeText);
      if (composer.any) composer.each((h) => h.handleVoxtralDelta(text));
      else for (const l of [...textListeners]) l(text);
    },
    onRealtimeFinal: () => finishRealtime(),
    onPcmFrame: (samples) => {
      pipeline?.pushLocalFrame(samples);
      composer.each((h) => h.handleVoxtralPcmFrame(samples));
    },
    onClip: (chunks, at) => {
      flow?.point("capture_end");
      flow?.armSettleTimeout();
      pipeline?.onClip(chunks, at);
      composer.each((h) => h.handleVoxtralClip(chunks, at));
      if (target && realtimeText && !picked) paintDictationProvisional(target.field, target.start, target.start + realtimeText.length);
    },
    onAuditDeltas: (deltas) => composer.each((h) => h.handleVoxtralAuditDeltas(deltas)),
    onStopReason: (r) => composer.each((h) => h.handleVoxtralStopReason(r.reason)),
    onWarmStart: () => flow?.point("warm_start"),
    onWarmReady: () => flow?.point("warm_ready"),
    onCaptureStart: () => flow?.point("capture_start"),
    onStop: () => {
      finishRealtime();
      changed();
    },
    onError: (message, code) => {
      const report = reportUserFacingError("dictation", new Error(message), code ? { code } : {});
      if (report.userMessage) composer.each((h) => h.handleVoxtralError(report.userMessage!, report.code ?? code));
    },
    onNeedsAccount: () => {
      pipeline?.dispose();
      pipeline = null;
      reportUserFacingError("dictation", new Error("Clé API absente : connecte-toi pour dicter."), { code: "mic_api_key_missing" });
    },
    onFallback: (provider) => {
      for (const l of [...fallbackListeners]) l(provider as DictationFallback);
    },
    onRecordingChange: () => changed(),
    onFinalizingChange: () => changed(),
  });
  onMicStateChange(changed);
  registerActiveVoiceController({ stop: (t) => ctl.stop(t), toggle: () => ctl.toggle(), isActive: () => ctl.isActive() });

  return {
    available: true,
    start(origin: string) {
      ctl.logEvent(`start (${origin})`);
      const started = ctl.start(performance.now());
      changed();
      return started.finally(changed);
    },
    stop(reason?: string) {
      flow?.point("keyup");
      ctl.stop(reason === "composer_send" ? "composer_send" : "user_release");
      changed();
    },
    isRecording: () => ctl.isActive() && !ctl.isFinalizing(),
    state: () => composerMicState(getMicState()),
    logEvent: (line) => ctl.logEvent(line),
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
    attachComposer(hooks) {
      composers.add(hooks);
      return () => void composers.delete(hooks);
    },
  };
}
