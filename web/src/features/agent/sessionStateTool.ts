// How a `session_state_update` call becomes a command: session operations go through whole,
// handover-plan operations become the plan's own records.

import { comparePhaseSegment, phaseOrder, phaseSegments } from "$features/plan-timeline";
import { repairPlanPhaseIds } from "./repairPhases";
export { repairPlanPhaseIds, setRepairPlanPhaseSource } from "./repairPhases";

export type SessionToolCall =
  | { command: "session_state_update"; args: { convId: string | undefined; op: Record<string, unknown> } }
  | { command: "handover_plan_update"; args: { convId: string; op: Record<string, unknown> } }
  | { error: string };

export const OPERATION_REQUIRED =
  "operation requis (set_field|add_commit|add_todo|mark_todo_done|remove_todo|add_note|remove_note|handover_plan_*)";
export const CONV_ID_REQUIRED = "conv_id requis pour le document de passation";

export function sessionStateUpdateCall(input: Record<string, unknown>, convId: string | undefined): SessionToolCall {
  const operation = input.operation;
  if (typeof operation !== "string" || operation === "") return { error: OPERATION_REQUIRED };
  if (!operation.startsWith("handover_plan_")) return { command: "session_state_update", args: { convId, op: input } };
  if (!convId) return { error: CONV_ID_REQUIRED };
  let op: Record<string, unknown>;
  if (operation === "handover_plan_initialize")
    op = { operation: "initialize", context: input.context, completed: input.completed, remaining: input.remaining };
  else if (operation === "handover_plan_update_section")
    op = { operation: "update_section", section: input.section, value: input.value, expected_revision: input.expected_revision };
  else op = { operation: "validate", expected_revision: input.expected_revision };
  return { command: "handover_plan_update", args: { convId, op } };
}

// ---- The repair workflow's phase rules on `set_field phase` ----


/** "🏁", "✓", the word "fini", "terminé" or "termine", letter case ignored. */
export function isTerminalPhase(text: string): boolean {
  const t = text.toLowerCase();
  return t.includes("🏁") || t.includes("✓") || t.includes("terminé") || t.includes("termine") || /(^|[^\p{L}\p{N}])fini($|[^\p{L}\p{N}])/u.test(t);
}

/** True when the text is a plan id, or reaches one by dropping its last dotted parts. */
export function isKeFixPhase(text: string, ids: readonly string[] = repairPlanPhaseIds()): boolean {
  if (!ids.length) return false;
  const known = new Set(ids);
  const parts = text.trim().split(".");
  while (parts.length) {
    if (known.has(parts.join("."))) return true;
    parts.pop();
  }
  return false;
}

const segmentsOf = phaseSegments;
const compareSegment = comparePhaseSegment;

/** The new phase lies behind the current one at their first differing segment. */
export function isPhaseBehind(next: string, current: string): boolean {
  if (!current.trim() || !next.trim() || isTerminalPhase(next) || isTerminalPhase(current)) return false;
  return phaseOrder(next, current) === "done";
}

/** At most 10 plan ids nearest to the value, those sharing its first segment when any do. */
export function closestPhaseIds(value: string, ids: readonly string[]): string[] {
  const target = segmentsOf(value);
  const first = value.trim().split(".")[0];
  const sameFirst = ids.filter((id) => id.split(".")[0] === first);
  const pool = sameFirst.length ? sameFirst : [...ids];
  const rank = (id: string) => {
    const segs = segmentsOf(id);
    let common = 0;
    while (common < Math.min(segs.length, target.length) && compareSegment(segs[common]!, target[common]!) === 0) common++;
    // A missing segment counts as 0, so a parent id ranks after its near siblings.
    const distance = Math.abs((segs[common]?.num ?? 0) - (target[common]?.num ?? 0));
    return { id, common, distance, length: segs.length };
  };
  return pool
    .map(rank)
    .sort((x, y) => y.common - x.common || x.distance - y.distance || x.length - y.length || (x.id < y.id ? -1 : x.id > y.id ? 1 : 0))
    .slice(0, 10)
    .map((r) => r.id);
}

const kindOf = (value: unknown): string => (typeof value === "number" ? "number" : typeof value === "boolean" ? "boolean" : "object");

/** The refusal of a `set_field phase` call, or null when the rules let it through. */
export function phaseRuleRefusal(input: Record<string, unknown>, currentPhase: string, ids: readonly string[] = repairPlanPhaseIds()): string | null {
  if (input.operation !== "set_field" || input.field !== "phase") return null;
  const value = input.value;
  if (value !== undefined && value !== null && typeof value !== "string")
    return `phase invalide : \`value\` doit être une string au format PLAN.md (ex "2.2"), reçu ${kindOf(value)}. Pose un id RÉEL du plan (ex "2", "2.2", "2.0bis").`;
  const phase = typeof value === "string" ? value.trim() : "";
  if (!phase || isTerminalPhase(phase)) return null;
  if (ids.length && !ids.includes(phase)) {
    const [nearest, ...others] = closestPhaseIds(phase, ids);
    let text = `phase « ${phase} » absente du PLAN.md ke-fix — étape inexistante refusée (anti-orphelin). N'invente pas d'étape : utilise un id RÉEL du plan. `;
    text += `Plus proche : « ${nearest} »`;
    text += others.length ? `. Autres valides : ${others.join(", ")}.` : ".";
    return text;
  }
  if (input.allow_back !== true && isPhaseBehind(phase, currentPhase))
    return (
      `phase « ${phase} » est EN ARRIÈRE de la phase courante « ${currentPhase} » — régression refusée (loi d'ordre ke-fix, les phases avancent dans l'ordre du plan). ` +
      `Avance via la machine à étapes (\`python3 scripts/ke-fix-step.py next\`) ou pousse une phase ≥ « ${currentPhase} ». ` +
      "Si l'utilisateur a explicitement demandé de revenir en arrière, ré-appelle avec allow_back:true."
    );
  return null;
}

/** The scratch file whose presence, with a plan phase, makes a tab a repair executor. */
export function keFixScratchPath(projectPath: string | null | undefined): string | null {
  if (!projectPath) return null;
  return `${projectPath.replace(/[\\/]+$/, "")}/.uifx-scratch.md`;
}

export interface ExecutorMarkTab {
  keFixExecutor: boolean;
  agentMission?: unknown;
  managerLoopActive?: boolean;
  chirurgienModeActive?: boolean;
}

/** Marks the tab as repair executor after a `phase` update that makes it one. */
export async function markKeFixExecutor(
  tab: ExecutorMarkTab,
  op: Record<string, unknown>,
  projectPath: string | null | undefined,
  exists: (path: string) => Promise<boolean>,
): Promise<void> {
  if (op.operation !== "set_field" || op.field !== "phase" || tab.keFixExecutor) return;
  const scratch = keFixScratchPath(projectPath);
  let present = false;
  if (scratch) present = await exists(scratch).catch(() => false);
  const phase = typeof op.value === "string" ? op.value.trim() : "";
  const inOtherMode = tab.agentMission != null || tab.managerLoopActive === true || tab.chirurgienModeActive === true;
  if (present && phase && isKeFixPhase(phase) && !inOtherMode) tab.keFixExecutor = true;
}
