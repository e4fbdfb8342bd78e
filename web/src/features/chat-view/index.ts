// The chat view of a tab and what it stands on: the tab's chat store, the window's tabs, the
// send path and the conversations' send registry, the "!" shell mode, the page's maker key, the
// scenario replay and the welcome card's project digest.
import "./apiKey";
export { default as ChatView } from "./ChatView.svelte";
export {
  getModelCatalogue,
  modelPrices,
  refreshServerAvailability,
  groupByProvider,
  capabilityAllowed,
  appCapabilityEnabled,
  onUserCapabilitiesChanged,
} from "./modelCatalogue";
export { ChatStore, composerHistoryOf, type PendingApproval, type ChatStoreOptions, type ConvRound } from "./chatStore.svelte";
export {
  tabsState,
  saveChatStore,
  isQuiescent,
  keepMounted,
  parseSessionSpec,
  fallbackTitleFrom,
  cleanGroupTitle,
  setTabTimingRecorder,
  MAX_TABS,
  DEEP_SLEEP_IDLE_MS,
  type Tab,
  type TabsState,
  type SessionSpec,
} from "./tabs";
export { collectChatPressureCounters, collectChatTabActivity, TAB_ACTIVITY_MAX, type TabActivityRow, type ChatPressureCounters } from "./chatPressure";
export { setDevSlashCommand } from "./tabSlash";
export { createSendMessage, reconcileOrphanToolBlocks, setMultiVariantLaunch, type SendOptions, type SendContext, type ChatRunners, type MultiVariantLaunchPorts } from "./sendMessage";
export { requestToolApproval, answerApproval } from "./approvalCard";
export {
  convSendRegistry,
  registerConvSend,
  unregisterConvSend,
  getConvSend,
  getConvStop,
  getConvRewind,
  waitForConvSend,
  convAbort,
  type ConvSendOps,
  type ConvSend,
  type ConvSendRegistration,
} from "./convSendRegistry";
export { runBashFromInput } from "./bashInput";
export { dictationController, type DictationController } from "./dictationPort";
export { getApiKey, setApiKey, clearApiKey, primeSharedApiKey } from "$features/chat";
export { ReplayController, filterScenariosByQuery, loadReplayScenarios, parseReplayIndex, type ReplayScenario, type ReplayContext } from "./replay.svelte";
export { createProjectDigest, DIGEST_TEXT, DIGEST_PREFIX, DIGEST_ORIGIN, type ProjectDigest, type ProjectDigestContext } from "./projectDigest";
export { searchResidentConversations, type ResidentSearchRequest, type ResidentSearchAnswer } from "./conversationRead";
