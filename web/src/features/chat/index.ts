// The chat feature's public door: the streaming client and its retries, the request builder,
// the message records and conventions, and the ports other features plug into. The client and
// the builder load with the first call to the model; the page holds their light door.
export { streamChat, sendChatMessage, transportPart } from "./lazyTransport";
export type { StreamCallbacks, StreamOutcome, ChatRequest, ToolCall } from "./streamChat";
export type { RetryKind } from "./retry";
export type { ChatSendInput, CatalogueModel } from "./requestBuilder";
export type { RoundLatencySplit, LatencySegment } from "./diagnostics";
export { abortWithReason, abortReasonOf, isUserAbortReason, isQuietAbortReason, type AbortReason } from "./abort";
export { bearerAllowed } from "./bearer";
export { uploadCeilingExplanation } from "./uploadCeiling";
export { normalizeUsage, type NormalizedUsage } from "./usage";
export { setReviewerLookup, reviewerConversation } from "./reviewer";
export { materializeImageForModel, downscaleImageForModel } from "./modelImages";
export { toBackendMessages, materializeImage, originOf, type WireMessage } from "./toModelMessages";
export * from "./conventions";
export * from "./reasoning";
export * from "./records";
export { chatApiBase, chatUrl, dictationSocketUrl, PREWARM_BEARER, setPerfToggleReader, setParkEventRecorder, setChatApiBaseForTests } from "./env";
export { getApiKey, setApiKey, clearApiKey, primeSharedApiKey, primedApiKey, resetApiKeyForTests } from "./apiKey";
export { accountDisplayStore, type AccountDisplay, type AccountDictationStatus } from "./accountDisplay";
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
  beginLegacyMigration,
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
export {
  validateApiKey,
  KEY_CHECK_MESSAGES,
  KEY_PROBE_TIMEOUT_MS,
  identityVersion,
  bumpIdentityVersion,
  onIdentityChange,
  setModelsFetchForTests,
  fetchModelsReply,
  markCatalogueStale,
  onCatalogueStale,
  lastLoginFailure,
  noteLoginFailure,
  type KeyCheck,
  type KeyCheckCode,
} from "./account";
