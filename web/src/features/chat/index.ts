// The chat feature's public door: the streaming client and its retries, the request builder,
// the message records and conventions, and the ports other features plug into.
export {
  streamChat,
  bearerAllowed,
  abortWithReason,
  abortReasonOf,
  isUserAbortReason,
  isQuietAbortReason,
  uploadCeilingExplanation,
  httpErrorText,
  errorStatus,
  errorBackendType,
  StreamError,
  CachePrefixGuardError,
  CONNECT_TIMEOUT_MS,
  type StreamCallbacks,
  type StreamOutcome,
  type AbortReason,
  type ChatRequest,
  type ToolCall,
} from "./streamChat";
export { streamChatWithRetry, classifyStreamFailure, retryDelayMs, waitForServer, RETRY_KINDS, type RetryKind } from "./retry";
export {
  sendChatMessage,
  buildChatRequest,
  normalizeUsage,
  chatInFlightCount,
  usesCodexRouting,
  setReviewerLookup,
  reviewerConversation,
  type ChatSendInput,
  type CatalogueModel,
  type NormalizedUsage,
} from "./requestBuilder";
export { materializeImageForModel, downscaleImageForModel } from "./modelImages";
export { toBackendMessages, materializeImage, originOf, type WireMessage } from "./toModelMessages";
export { markHistoryDeltaEligible, prepareHistoryBody, withHistoryDelta, commitHistoryBase, cyrb53 } from "./historyDelta";
export {
  roundLatencyTracker,
  latencyRows,
  segmentsText,
  formatLatencyMs,
  isInterchunkTimingEnabled,
  setInterchunkTimingEnabled,
  type RoundLatencySplit,
  type LatencySegment,
} from "./diagnostics";
export * from "./conventions";
export * from "./reasoning";
export * from "./records";
export { chatApiBase, chatUrl, dictationSocketUrl, PREWARM_BEARER, setPerfToggleReader, setParkEventRecorder, setChatApiBaseForTests } from "./env";
export { getApiKey, setApiKey, clearApiKey, primeSharedApiKey, primedApiKey, resetApiKeyForTests } from "./apiKey";
export { configureChatPorts, ports as chatPorts, type ChatPorts, type ChatStoreLike, type ChatTabsPort, type ImageStorePort, type StoredImage, type ConversationsPort, type PriceEntry } from "./ports";
export {
  MAX_RESIDENT_BODIES,
  STREAMING_CHECKPOINT_INTERVAL_MS,
  saveConversation,
  saveShutdownCheckpoint,
  flushPendingSaves,
  awaitPendingDiskWrites,
  awaitConversationDiskWrites,
  ensureConversationBodyLoaded,
  preloadConversationBodies,
  prepareConversationRestore,
  hydrateConversationsFromDisk,
  isConversationIndexReady,
  listConversations,
  conversationExists,
  getPersistedConversationById,
  getAllPersistedConversations,
  getConversationMeta,
  loadConversation,
  loadConversationById,
  loadConversationWithBody,
  seedAutoTitleIfAbsent,
  setConversationStarred,
  setConversationArchived,
  deleteConversationById,
  clearPersistedConversation,
  syncNextMsgIdFromConv,
  setConvPinPredicate,
  getConversationCacheStats,
  persistConversationBody,
  setConversationChangeListener,
  listInFlightSaves,
  worstRecentSaveLatency,
  evictConversationBody,
  sanitizeRestoredMessages,
  resetPersistenceForTests,
  autoTitleOf,
  metaOf,
  type ConvMeta,
  type ConversationBody,
  type ConversationSummary,
  type InFlightSave,
  type SaveArgs,
} from "./persistence";
