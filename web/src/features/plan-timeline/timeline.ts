// The plan timeline's reading of the plan side panel's state: step states against the current
// step, time rolled up to each step, and the chronometer's split into agent, user and system.
export interface PlanSubstep {
  id: string;
  label: string;
  isGate?: boolean;
  isWall?: boolean;
}

export interface PlanStep {
  id: string;
  label: string;
  action?: string;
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

const segments = (id: string) => id.split(".").map((p) => {
  const m = /^(\d*)(.*)$/s.exec(p)!;
  return { n: m[1] ? Number(m[1]) : 0, s: m[2] ?? "" };
});

/** Dotted ids compared part by part: number, then an empty suffix first, then suffix text. */
export function compareIds(a: string, b: string): number {
  const x = segments(a);
  const y = segments(b);
  for (let i = 0; i < Math.min(x.length, y.length); i++) {
    if (x[i]!.n !== y[i]!.n) return x[i]!.n - y[i]!.n;
    if (x[i]!.s !== y[i]!.s) return !x[i]!.s ? -1 : !y[i]!.s ? 1 : x[i]!.s < y[i]!.s ? -1 : 1;
  }
  return x.length - y.length;
}

/** Each timing key counts for the deepest step or sub-step whose id is a prefix of it. */
export function rollUp(ids: readonly string[], byKey: Record<string, number> | undefined): Record<string, number> {
  const out: Record<string, number> = {};
  for (const [key, ms] of Object.entries(byKey ?? {})) {
    const owner = ids.filter((id) => key === id || key.startsWith(`${id}.`)).sort((a, b) => b.length - a.length)[0];
    if (owner) out[owner] = (out[owner] ?? 0) + ms;
  }
  return out;
}

export type DisplayState = "active" | "future" | "done" | "skipped";

export function displayState(id: string, current: string | null | undefined, markedDone: boolean, visited: boolean): DisplayState {
  if (!current) return markedDone ? "done" : "future";
  const c = compareIds(id, current);
  if (c === 0) return "active";
  if (c > 0) return markedDone ? "done" : "future";
  return markedDone || visited ? "done" : "skipped";
}

export function formatClock(ms: number): string {
  const total = Math.max(0, Math.floor(ms / 1000));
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
