// Agent guards and budgets: user-facing error codes, shell-run rules, self-wakes, context and
// tool-result budgets, turn reminders, approvals and sandbox escalation, stop reminders,
// the handover launch and the watcher registry.
export * from "./userErrors";
export * from "./shellRules";
export * from "./wakeScheduler";
export * from "./contextBudget";
export * from "./agentGuards";
export * from "./approvals";
export * from "./stopReminders";
export * from "./handover";
export * from "./watchers";
export { setGuardStorage, memoryStorage, type KeyValueStorage } from "./storage";
