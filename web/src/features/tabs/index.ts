// The window's tabs: their list and session, each tab's conversation lifecycle, its slash
// commands bound to the tab, the takeover of a conversation open elsewhere, the conversations'
// send registry and what the tabs hold in memory.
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
  TAB_LIMIT_NOTE,
  DEEP_SLEEP_IDLE_MS,
  type TabsState,
  type SessionSpec,
} from "./tabs";
export type { Tab } from "./tabCells.svelte";
export { CONTEXT_HANDOFF_ACTION, createConversationLifecycle, startBusyCheckpoints, traceChatQueue } from "./lifecycle";
export { setDevSlashCommand, tabSlashDeps, tabSlashPorts } from "./tabSlash";
export { createTakeover } from "./takeover";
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
export { collectChatPressureCounters, collectChatTabActivity, TAB_ACTIVITY_MAX, type TabActivityRow, type ChatPressureCounters } from "./chatPressure";
