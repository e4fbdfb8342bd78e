// Page-side timing: the command-call span recorder, the timing observatory with the dictation
// flow catalogue and the user's statistics, CPU scopes, turn timelines, the stream render report
// and the long-task observer.
export {
  timingObservatoryStore,
  timingObservatoryPush,
  shouldEscalateSpan,
  SPAN_PERSIST_THRESHOLDS_MS,
  OBSERVATORY_RUNS_MAX,
  resetTimingObservatoryForTests,
  type TimingObservatoryStore,
  type TimingMark,
  type TimingRun,
  type LongTaskEvent,
} from "./observatory.svelte";
export {
  installIpcSpanRecorder,
  recordIpcSpan,
  ipcSpanSnapshot,
  onSpanEscalation,
  ipcCallCounts,
  sendPendingSpans,
  flushSpansOnUnload,
  spanFamily,
  ESCALATION_CEILINGS_MS,
  resetIpcSpanRecorderForTests,
  type SpanEscalation,
  type SpanAggregateEntry,
} from "./ipcSpans";
export {
  dictationFlowPoints,
  extraRealtimeVoiceName,
  DICTATION_EXTRA_STREAMING_DELAYS_MS,
  DICTATION_FLOW_ORDER,
  DICTATION_FLOW_STAGES,
  DICTATION_FLOW_MARKS,
  type DictationTimeline,
  type DictationFlowPoint,
  type DictationFlowKey,
  type FlowOrderViolation,
} from "./dictationFlow";
export { loadUserTimingStats, resetUserTimingStatsForTests, PENDING_USER_BATCH_PREFIX, TIMING_SCOPES_PATH, type UserStatsPorts } from "./userStats";
export {
  startCpuScope,
  finishCpuScope,
  finishCpuMeasures,
  sumCpuMeasures,
  cpuReadingOf,
  setCpuClock,
  installBackendCpuClock,
  resetCpuScopesForTests,
  type CpuScope,
  type CpuClock,
  type CpuMeasure,
  type CpuReading,
  type CpuSum,
} from "./cpuScope";
// The turn timeline itself (`$lib/timing/turnTimeline`) comes with the chat runners that time turns.
export type { TurnScope, TurnSendMarks, RoundMark } from "./turnTimeline";
export {
  startStreamReport,
  finishStreamReport,
  noteStreamDelta,
  noteStreamChunk,
  noteMarkdownRender,
  registerRenderCachePurge,
  streamReportNote,
  formatSeconds,
  formatBytes,
  formatCount,
  resetStreamReportForTests,
  STREAM_CPU_HIGH_MS,
  type StreamRecord,
  type StreamOutcome,
} from "./streamReport";
export { installLongTaskObserver, longTaskSupported, longTaskRateGate, longTaskRecord, resetLongTaskObserverForTests, type LongTaskRecord } from "./longTasks";
