// The plan timeline's reading of the plan side panel's state: step states against the current
// step, time rolled up to each step, and the chronometer's split into agent, user and system.
export interface StepAction {
  kind: "send-prompt";
  prompt: string;
}

export interface PlanSubstep {
  id: string;
  label: string;
  isGate?: boolean;
  isWall?: boolean;
  action?: StepAction;
}

export interface PlanStep {
  id: string;
  label: string;
  action?: StepAction;
  substeps?: PlanSubstep[];
}

export interface PlanState {
  steps: PlanStep[];
  currentStepId?: string | null;
  startedAt?: number | null;
  elapsedByStep?: Record<string, number>;
  activeByStep?: Record<string, number>;
  waitProcessByStep?: Record<string, number>;
  currentKind?: "active" | "wait_process" | string;
  subject?: string;
  stepMetrics?: Record<string, { context_tokens_start?: number }>;
}

export interface PlanPanelState {
  catalog: { id: string; title: string }[];
  activePlanId: string;
  sequential: boolean;
  doneStepIds: string[];
  plan: PlanState | null;
}

// The plan side panel belongs to the repair workflow; until it plugs in, no plan is loaded.
let source: () => PlanPanelState | null = () => null;
export function setPlanPanelSource(next: (() => PlanPanelState | null) | null): void {
  source = next ?? (() => null);
}
export const planPanelState = (): PlanPanelState | null => source();

export interface PhaseSegment {
  /** None for a segment that is not a number followed by lowercase letters. */
  num: number | null;
  letters: string;
}

export const phaseSegments = (id: string): PhaseSegment[] =>
  id.trim().split(".").map((part) => {
    const m = /^(\d+)([a-z]*)$/.exec(part);
    return m ? { num: Number(m[1]), letters: m[2]! } : { num: null, letters: part };
  });

/** The new phase's segment against the current one's; a segment that is not a number counts as greater unless identical. */
export function comparePhaseSegment(next: PhaseSegment, current: PhaseSegment): number {
  if (next.num === null || current.num === null) return next.num === current.num && next.letters === current.letters ? 0 : 1;
  if (next.num !== current.num) return next.num - current.num;
  if (next.letters === current.letters) return 0;
  if (!next.letters) return -1;
  if (!current.letters) return 1;
  return next.letters < current.letters ? -1 : 1;
}

export type PhaseOrder = "done" | "active" | "future";

/** Where a phase lies against the current one: "2.4" is done against "3.2", "2" active against "2.1", "2.1" future against "2". */
export function phaseOrder(next: string, current: string): PhaseOrder {
  const a = phaseSegments(next);
  const b = phaseSegments(current);
  for (let i = 0; i < a.length; i++) {
    if (i >= b.length) return "future";
    const c = comparePhaseSegment(a[i]!, b[i]!);
    if (c < 0) return "done";
    if (c > 0) return "future";
  }
  return "active";
}

/** Plan ids sorted by the phase order; a parent comes before its sub-steps. */
export function compareIds(a: string, b: string): number {
  if (a === b) return 0;
  const order = phaseOrder(a, b);
  if (order === "done") return -1;
  if (order === "active") return phaseSegments(a).length - phaseSegments(b).length;
  // Two segments that are not numbers are each "greater" than the other: their text decides.
  return phaseOrder(b, a) === "future" ? (a < b ? -1 : 1) : 1;
}

/** The plan id with the most segments that prefixes the id's segments; the first one met on a tie. */
export function deepestCoveringId(id: string, ids: readonly string[]): string | null {
  const parts = id.split(".");
  let best: string | null = null;
  let depth = 0;
  for (const candidate of ids) {
    const c = candidate.split(".");
    if (c.length > parts.length || c.length <= depth || c.some((seg, i) => seg !== parts[i])) continue;
    best = candidate;
    depth = c.length;
  }
  return best;
}

/** Each measured time counts for its deepest covering plan id; times no plan id covers are dropped. */
export function rollUp(ids: readonly string[], byKey: Record<string, number> | undefined): Record<string, number> {
  const out: Record<string, number> = {};
  for (const [key, ms] of Object.entries(byKey ?? {})) {
    const owner = deepestCoveringId(key, ids);
    if (owner && Number.isFinite(ms)) out[owner] = (out[owner] ?? 0) + ms;
  }
  return out;
}

/** The current step, or it or one of its sub-steps has a measured time. */
export const visited = (id: string, isCurrent: boolean, subIds: readonly string[], timeById: Record<string, number>): boolean =>
  isCurrent || (timeById[id] ?? 0) > 0 || subIds.some((s) => (timeById[s] ?? 0) > 0);

export type DisplayState = "active" | "future" | "done" | "skipped";

export function stepState(relation: PhaseOrder, markedDone: boolean, wasVisited: boolean): DisplayState {
  if (relation === "active") return "active";
  if (relation === "future") return markedDone ? "done" : "future";
  return markedDone || wasVisited ? "done" : "skipped";
}

export function displayState(id: string, current: string | null | undefined, markedDone: boolean, wasVisited: boolean): DisplayState {
  return stepState(current ? phaseOrder(id, current) : "future", markedDone, wasVisited);
}

export function formatClock(ms: number): string {
  const total = Number.isFinite(ms) ? Math.max(0, Math.floor(ms / 1000)) : 0;
  const h = Math.floor(total / 3600);
  const m = Math.floor((total % 3600) / 60);
  const s = String(total % 60).padStart(2, "0");
  return h > 0 ? `${h}:${String(m).padStart(2, "0")}:${s}` : `${m}:${s}`;
}

const sum = (m: Record<string, number> | undefined) => Object.values(m ?? {}).reduce((a, b) => a + b, 0);

export interface Chronometer {
  text: string;
  tooltip: string;
}

/** Shown while a period runs or any time was recorded. */
export function chronometer(plan: PlanState, now: number): Chronometer | null {
  const running = plan.startedAt != null ? Math.max(0, now - plan.startedAt) : 0;
  const recorded = sum(plan.elapsedByStep);
  if (plan.startedAt == null && recorded <= 0) return null;
  const total = recorded + running;
  const active = sum(plan.activeByStep) + (plan.currentKind === "active" ? running : 0);
  const system = sum(plan.waitProcessByStep) + (plan.currentKind === "wait_process" ? running : 0);
  const user = Math.max(0, total - active - system);
  return {
    text: `⏱ ${plan.subject || "Fix"} ${formatClock(total)}`,
    tooltip: `⚡️ actif ${formatClock(active)} · 🚦 attente user ${formatClock(user)} · ⚙️ attente système ${formatClock(system)}`,
  };
}

/** A step is locked in a sequential plan until every earlier step is done. */
export function isLocked(plan: PlanPanelState, stepId: string): boolean {
  if (!plan.sequential || !plan.plan) return false;
  const done = new Set(plan.doneStepIds);
  return plan.plan.steps.filter((s) => compareIds(s.id, stepId) < 0).some((s) => !done.has(s.id));
}

/** Context sizes shown only where they change from the previous shown value. */
export function contextSizes(ids: readonly string[], metrics: PlanState["stepMetrics"]): Record<string, number | null> {
  const out: Record<string, number | null> = {};
  let previous: number | null = null;
  for (const id of ids) {
    const v = metrics?.[id]?.context_tokens_start;
    if (typeof v === "number" && v !== previous) {
      out[id] = v;
      previous = v;
    } else out[id] = null;
  }
  return out;
}

interface StepMessage {
  id: number | string;
  toolEvent?: { name?: string; input?: Record<string, unknown> } | null;
}

/** The message where the conversation reached a step: the first phase set to it or to one of its sub-steps. */
export function stepMessageId(stepId: string, messages: readonly StepMessage[]): number | string | null {
  for (const m of messages) {
    const e = m.toolEvent;
    if (e?.name !== "session_state_update" || e.input?.field !== "phase") continue;
    const value = typeof e.input?.value === "string" ? e.input.value.trim() : "";
    if (value === stepId || value.startsWith(`${stepId}.`)) return m.id;
  }
  return null;
}
