// Agent guards and budgets: user-facing error codes, shell-run rules, self-wakes, context and
// tool-result budgets, turn reminders, approvals and sandbox escalation, stop reminders,
// the handover launch, the watcher registry and the stall and idle guards.
import { lazyPart } from "$lib/ui";
export * from "./userErrors";
export * from "./shellRules";
export * from "./shellWords";
export * from "./wakeScheduler";
export * from "./wakeDeliveries";
export * from "./contextBudget";
export * from "./agentGuards";
export * from "./approvals";
export type { StopReminderInput, StopSuppression, StopDecision } from "./stopReminders";
export { memoryProcedureState, MEMORY_UNSETTLED_WARNING, type MemoryProcedureState } from "./memoryProcedure";
/** What nudges a model that stops without a tool, loaded with the agent's turns. */
export const stopGuards = lazyPart("Rappels d'arrêt", () => import("./stopReminders"));
export * from "./handover";
export * from "./watchers";
export * from "./stallGuards";
export { setGuardStorage, memoryStorage, type KeyValueStorage } from "./storage";
export type { ResumeInput, ResumeSummary, ResumeMessage, ResumeDoc } from "./resumeSummary";
/** The resume text of a conversation handed to a new tab, built at the handover. */
export const resumeSummary = lazyPart("Résumé de reprise", () => import("./resumeSummary"));
export * from "./handoverTriggers";
export type { RereadAdvice, VerdictKind, HandoverVerdict } from "./handoverVerdict";
export type { ValidationRequest, PendingVerdict, HandoverPlan, ValidationStore, ValidationPorts, ValidationDeps } from "./handoverValidationTypes";
export { createHandoverValidation, VALIDATION_ORIGIN, type HandoverValidation } from "./handoverValidationDoor";
export * from "./buildGuard";
