// One tab's chat store: the conversation as the page shows it, the state of its turn and what
// the composer keeps in it.
export { ChatStore, composerHistoryOf, type PendingApproval, type ChatStoreOptions, type ConvRound } from "./chatStore.svelte";
export type { DictationBubble, PendingUserChoice, QueuedSend } from "./composerState";
export { reconcileOrphanToolBlocks } from "./toolOrphans";
