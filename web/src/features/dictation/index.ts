// Dictation on the page: the streaming transcription client, the microphone session, the lanes,
// the pipeline and the voice controller, the halo and the dictation audit.
import { lazyPart } from "$lib/ui";
export {
  startVoxtralSession,
  subscribeAltLanes,
  getAltLaneState,
  lostAudioSegments,
  providerTimingOf,
  setWsBatchPort,
  isVoxtralSessionActive,
  type VoxtralSession,
  type VoxtralCallbacks,
  type VoxtralOptions,
  type ProviderTiming,
  type ClientAudit,
  type AudioTimeline,
  type AltLaneEvent,
  type WsBatchPort,
} from "./voxtral";
export { runVoxtralPickFixtureRealtime, type SelfTestResult } from "./voxtralSelftest";
export { getSttEngine, getSavedSttEngine, setSttEngine, loadSttEngine, getSttEngineOverride, setSttEngineOverride, isLocalLaneWanted, isBatchLaneWanted, type SttEngine } from "./sttEngine";
export {
  ensureMicWarm,
  startDictationCapture,
  stopDictationCapture,
  releaseMic,
  getMicState,
  onMicStateChange,
  onMicLevel,
  getMicAnalyser,
  getMicPresentation,
  onMicPresentationChange,
  takeCaptureAnchor,
  getMicWarmStartAt,
  getMicWarmAt,
  getCaptureProducer,
  getWebviewTrackLabel,
  isFocusPrewarmEnabled,
  setFocusPrewarm,
  registerPrewarmRelease,
  composerMicState,
  micHeartbeatCounters,
  installMicSession,
  type MicSessionState,
  type CaptureHandlers,
} from "./micSession";
export { ensureCaptureConsent, setConsentPrompt, type ConsentKind } from "./micCapturePermission";
export { substituteInjectedAudio, registerInjectWavActions } from "./injectedAudio";
export { createComposerDictation, installComposerDictation } from "./composerDictation";
export { STT_VOIES, parseSttVoieSelection, isSttVoieSelected, setGlossaryReader, concatPcm16, type SttVoie, type CandidateRow } from "./sttProviderVoies";
export { openWsBatch, handleWsBatchMessage, awaitWsBatchResult, pendingWsBatchLanes, resolveWsBatchPending, installWsBatch } from "./dictationWsBatch";
export { transcribeVoxtralBatch, type BatchOptions } from "./sttProviderBatch";
export { sourcesFromTexts, wordDiff, wordSimilarity, rankSources, unionOfSources, bestNonRealtimeText, type Source, type DictationResolution, type UnionResult } from "./sttCandidates";
export { guardReconciliation, decideReconciliation, verdictSuffix, type GuardResult, type Decision } from "./dictationEchoGuard";
export {
  applyResolvedText,
  applyDictationResult,
  separateWords,
  changedWordRanges,
  highlightRangesFor,
  isEditableTarget,
  replaceFieldRange,
  insertAtCaret,
  insertText,
  LocalPreview,
  dictationCostTotals,
  type DictationSink,
  type ApplyOutcome,
} from "./dictationApplyPolicy";
export { isLocalEngineReady, checkLocalEngineReadiness, createLocalVoter, runLocalLanes, transcribeLocalClip, type LocalVoter, type LocalOutcome } from "./sttLocal";
export {
  buildReconciliationPrompt,
  runFinalTranscription,
  prewarmDictationCalls,
  dictationConversationContext,
  reconciliationContextFromSettings,
  beginDictationCall,
  endDictationCall,
  type LlmExchange,
  type ReconciliationContext,
  type FinalRow,
} from "./dictationPick";
export { PROMPT_VARIANTS, DEFAULT_RECONCILE_PROMPT } from "./dictationPrompts";
export { createFanout, selectFanoutModels, setModelCatalogueReader, setServerAvailabilityCheck, type Fanout, type FanoutModel, type CatalogueModel, type WarmContext } from "./dictationFanout";
export { createPickSession, timeNetMs, localLaneAction, LOCAL_STT_ENABLE_COMMAND, type PickRow, type PickOptions, type PickAction } from "./dictationPickSession";
export { TimelineLines, type TimelineEvent } from "./dictationTimeline";
export { amplitudeToHeight, bandLevels, easeHeight, historyStepMs, waveSettings, composeTransitions, type WaveSettings } from "./micWave";
export { runPickFixture, runNormalUnionFixture } from "./dictationPickFixture";
export { createVoiceController, classifyStopCode, classifyMicError, registerActiveVoiceController, getActiveVoiceController, type VoiceController, type VoiceControllerOptions, type StopReason } from "./voiceController";
export { createDictationRecorder, verdictOf, type DictationRecorder, type ForensicRecord } from "./dictationRecorder";
export { createDictationPipeline, type DictationPipeline, type PipelineUpdate, type SourceMetric } from "./dictationPipeline";
export {
  haloPhase,
  setBusy,
  isHaloBusy,
  onHaloBusyChange,
  bindComposerHalo,
  setDictationTarget,
  currentDictationTarget,
  onDictationTargetChange,
  drawStopFrame,
  paintDictationHighlight,
  paintDictationProvisional,
  removeDictationMirror,
  removeDictationMirrorIfChanged,
  removeDictationMirrorIfProvisional,
  setDictationActive,
  anyDictationActive,
  onAnyDictationActiveChange,
  type HaloPhase,
} from "./dictationHalo";
export {
  dictationAuditStore,
  audioTimelineStore,
  beginDictationAudit,
  patchDictationAudit,
  startDictationTimelineLine,
  endDictationTimelineLine,
  measureDictationTimelineLine,
  markDictationTimelineLine,
  closeOpenDictationLines,
  recordDictationLlmRaceCall,
  attachPostprocessToDictation,
  auditDurationsMatch,
  providerReportsAudioDuration,
  integrityVerdict,
  raceRanking,
  recordRaceOf,
  recordSttRace,
  recordAudioTimeline,
  beginDictationFlow,
  onDictationAuditChange,
  type AuditRecord,
} from "./dictationAuditStore";
export const dictationTimelineView = lazyPart("Frise dictées", () => import("./DictationTimelineView.svelte").then((m) => m.default));
