// Dictation on the page: the streaming transcription client, the microphone session, the lanes,
// the pipeline and the voice controller, the halo and the dictation audit. The main window loads
// it at the first press through `dictation-door` (`mainWindowDictation`); the popup's page and the
// settings import it directly. It passes on the door's light exports for them.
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
export { getSttEngine, getSavedSttEngine, setSttEngine, loadSttEngine, getSttEngineOverride, setSttEngineOverride, isLocalLaneWanted, isBatchLaneWanted, type SttEngine } from "$features/dictation-door";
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
  installMicSession,
  type MicSessionState,
  type CaptureHandlers,
} from "./micSession";
export { ensureCaptureConsent, setConsentPrompt, hasMicrophoneConsent, permissionRequest, dialogConsentPrompt, type ConsentKind, type PermissionRequest } from "$features/dictation-door";
export { substituteInjectedAudio, registerInjectWavActions } from "$features/dictation-door";
export { createComposerDictation } from "./composerDictation";
export { composerEditHistory, sealComposerEditHistories } from "$features/dictation-door";
export { mainWindowDictation, sourcesPanelView, dictationTimelineView } from "./runtime";
export { STT_VOIES, parseSttVoieSelection, isSttVoieSelected, setGlossaryReader, concatPcm16, type SttVoie, type CandidateRow } from "$features/dictation-door";
export { openWsBatch, handleWsBatchMessage, awaitWsBatchResult, pendingWsBatchLanes, resolveWsBatchPending, installWsBatch } from "./dictationWsBatch";
export { transcribeVoxtralBatch, type BatchOptions } from "./sttProviderBatch";
export { sourcesFromTexts, wordDiff, wordSimilarity, rankSources, unionOfSources, bestNonRealtimeText, type Source, type DictationResolution, type UnionResult } from "./sttCandidates";
export { guardReconciliation, decideReconciliation, verdictSuffix, type GuardResult, type Decision } from "./dictationEchoGuard";
export { separateWords, isEditableTarget, replaceFieldRange, insertAtCaret, insertText, type DictationSink, type ApplyOutcome } from "$features/dictation-door";
export { applyResolvedText, applyDictationResult, changedWordRanges, cleanDictatedText, highlightRangesFor, LocalPreview, dictationCostTotals, DICTATED_TEXT_CAP, DICTATED_TEXT_CUT_NOTE } from "./dictationApply";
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
export { createFanout, selectFanoutModels, setServerAvailabilityCheck, type Fanout, type FanoutModel, type CatalogueModel, type WarmContext } from "./dictationFanout";
export { createPickSession, timeNetMs, localLaneAction, LOCAL_STT_ENABLE_COMMAND, type PickRow, type PickOptions, type PickAction } from "./dictationPickSession";
export { TimelineLines, type TimelineEvent } from "./dictationTimeline";
export { amplitudeToHeight, bandLevels, easeHeight, historyStepMs, waveSettings, composeTransitions, type WaveSettings } from "./micWave";
export { runPickFixture, runNormalUnionFixture } from "./dictationPickFixture";
export { setModelCatalogueReader, setLocalNotReadyHandler } from "$features/dictation-door";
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
export { createFieldDictation, type FieldDictation } from "./fieldDictation";
export { fieldDictationTarget, declareDictationTarget, stopDictationInto, FIELD_ERROR_MS, RECOVERING_TEXT, type FieldIndicator } from "$features/dictation-door";
export { GlobalDictationIndicator } from "$features/dictation-door";
export { PermissionDialog } from "$features/dictation-door";
export {
  DICTATION_PICK_GLOSSARY_KEY,
  DICTATION_PICK_CLEANUP_CONTEXT_KEY,
  DICTATION_PICK_BIASING_KEY,
  DICTATION_PICK_CLEANUP_KEY,
  DICTATION_PICK_FINAL_PROMPT_KEY,
  DICTATION_PICK_FINAL_MODEL_KEY,
  DICTATION_FANOUT_KEY,
  DICTATION_FANOUT_MODELS_KEY,
  DICTATION_CACHED_LLM_KEY,
  DICTATION_KEEP_AUDIO_KEY,
  DICTATION_STT_VOIES_KEY,
  DICTATION_UNION_KEY,
  DICTATION_FAST_KEY,
  DICTATION_MIN_WAIT_KEY,
  DICTATION_REQUIRED_STT_KEY,
  DICTATION_LLM_MIN_AUDIO_KEY,
  DICTATION_MIN_DONE_VOIES_KEY,
  DICTATION_WINDOW_MODE_KEY,
  DICTATION_WINDOW_ACTIONS_KEY,
  DEFAULT_DICTATION_MIN_DONE_VOIES,
  DEFAULT_DICTATION_MIN_WAIT_MS,
  DICTATION_FAST_MIGRATION_MS,
  DEFAULT_DICTATION_PICK_GLOSSARY,
  DEFAULT_DICTATION_PICK_CLEANUP_CONTEXT,
  DEFAULT_FINAL_MODEL,
  DICTATION_BIAS_MAX_TERMS,
  parseBiasTerms,
  addBiasTerms,
  serializeBiasTerms,
  resolveFinalModel,
  persistDictationSetting,
  persistDictationMinWaitMs,
  persistDictationRequiredSttVoies,
  persistDictationLlmMinAudioMs,
  persistDictationMinDoneVoies,
  persistDictationPickFinalPrompt,
  persistDictationGlossaryTerms,
  getDictationGlossary,
  getDictationGlossaryTerms,
  setDictationGlossaryTerms,
  getDictationCleanupContext,
  setDictationCleanupContext,
  getDictationBiasingEnabled,
  setDictationBiasingEnabled,
  getDictationCleanupEnabled,
  setDictationCleanupEnabled,
  getDictationFanoutEnabled,
  setDictationFanoutEnabled,
  getDictationKeepAudio,
  setDictationKeepAudio,
  getDictationUnionEnabled,
  setDictationUnionEnabled,
  getDictationFastEnabled,
  setDictationFastEnabled,
  getDictationFinalPrompt,
  setDictationFinalPrompt,
  getDictationFinalModel,
  setDictationFinalModel,
  getDictationFanoutModels,
  setDictationFanoutModels,
  getDictationCachedLlmModels,
  setDictationCachedLlmModels,
  getDictationSttVoies,
  setDictationSttVoies,
  getDictationMinWaitMs,
  setDictationMinWaitMs,
  getDictationLlmMinAudioMs,
  setDictationLlmMinAudioMs,
  getDictationMinDoneVoies,
  setDictationMinDoneVoies,
  parseRequiredSttVoies,
  getDictationRequiredSttVoies,
  setDictationRequiredSttVoies,
  getDictationMode,
  setDictationMode,
  getDictationWindowMode,
  setDictationWindowMode,
  defaultExitActions,
  parseExitActions,
  getDictationWindowActions,
  setDictationWindowActions,
  exitActionsFor,
  decidePushToTalk,
  PTT_HOLD_MS,
  type DictationMode,
  type ExitActions,
  type ExitActionSet,
  type PttDecision,
} from "$features/dictation-door";
export {
  fetchDictationQuota,
  loadDictationBalance,
  refreshDictationQuota,
  requestQuotaRefreshFromMain,
  broadcastToWindow,
  listenQuotaRefreshRequests,
  configureDictationQuota,
  dictationQuotaBalance,
  micTooltip,
  quotaDetailText,
  quotaBalanceText,
  formatQuotaDuration,
  QUOTA_REFRESH_REQUEST,
  type QuotaResult,
  type QuotaBalance,
  type QuotaStatus,
} from "$features/dictation-door";
export {
  DictationEditHistory,
  swapAppliedDictation,
  buildDictationSnapshot,
  rememberDictationSnapshot,
  takeDictationSnapshots,
  EDIT_HISTORY_MAX,
  type ComposerAccessors,
  type DictationSnapshot,
} from "$features/dictation-door";
export { giveDictationKeyBack, installDictationKeyBack, trackShiftKeys, clearShiftKeys } from "$features/dictation-door";
export {
  addVocabularyFromPanel,
  cacheBoundary,
  rowsFromPipelineUpdate,
  panelKeyAction,
  VOCABULARY_INPUT_MAX,
  type VocabularyAddResult,
  type CacheBoundary,
  type CacheBoundaryRequest,
  type PanelMode,
} from "./sourcesPanel";
export { defaultRowIndex, isSelectableRow } from "$features/dictation-door";

