// When the repair workflow's tools may run: a repair session is active in phases 1 to 4; the final
// report is also allowed once the session is marked finished.
export const ACTIVE_REPAIR_PHASE = /^([1-4])(?:\.|$)/;
export const FINISHED_PHASE = "🏁 terminé";

const phaseText = (phase: unknown): string => (typeof phase === "string" ? phase.trim() : "");

export function isActiveRepairPhase(phase: unknown): boolean {
  const p = phaseText(phase);
  return p !== FINISHED_PHASE && ACTIVE_REPAIR_PHASE.test(p);
}

/** The refusal of a workflow tool called outside its session, or null. */
export function workflowToolRefusal(tool: string, phase: unknown): string | null {
  const active = isActiveRepairPhase(phase);
  if (tool === "ke_fix_finalize" && !active && phaseText(phase) !== FINISHED_PHASE)
    return "ke-fix inactif — `ke_fix_finalize` est réservé à une session ke-fix (rapport final compris)";
  if (tool === "ke_fix_stop" && !active) return "ke-fix inactif — `ke_fix_stop` est réservé à une session ke-fix active";
  return null;
}
