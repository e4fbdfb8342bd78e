// Repair cards after a page reload: interrupted merges closed, finished resumes carried on.
export { restoreRepairCardsAfterReload, resetRepairRecoveryForTests, type RecoveryStore, type RecoveryPorts, type SendHandle } from "./restore";
export { closeInterruptedMerges, resumableRepair, renderCard, cardTitle, interruptedFailure, RECOVERY_CHECKS_MS, INTERRUPTED_CONTEXT, type TimelineCard, type CardNode, type CardMessage } from "./recovery";
