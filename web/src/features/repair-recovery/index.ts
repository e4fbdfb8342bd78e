// Repair cards after a page reload: interrupted merges closed, finished resumes carried on.
export { restoreRepairCardsAfterReload, resetRepairRecoveryForTests, RESTORED_GATE_LABEL, RESTORED_GATE_TURN, type RecoveryStore, type RecoveryPorts, type SendHandle, type GateQuestion } from "./restore";
export { closeInterruptedMerges, resumableRepair, renderCard, cardTitle, interruptedFailure, RECOVERY_CHECKS_MS, INTERRUPTED_CONTEXT, type TimelineCard, type CardNode, type CardMessage } from "./recovery";
