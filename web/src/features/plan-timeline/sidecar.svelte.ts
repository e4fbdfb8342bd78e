// The plans side panel's state: the project's plans, the plan each conversation follows, its
// current step and the steps marked done per plan and conversation. The repair plan "ke-fix" takes
// its current step and times from the conversation's session state.
import { joinPath, listProjectDir, readText } from "$features/project-context";
import { allPlanIds, isSequentialPlan, parsePlan } from "./planText";
import { setPlanPanelSource, type PlanPanelState, type PlanState, type PlanStep } from "./timeline";

export const REPAIR_PLAN_ID = "ke-fix";
const REPAIR_PLAN_PATH = "doc/ref/ke-fix/PLAN.md";
const GUIDED_PLANS_DIR = "doc/ref/plans";
const NOT_PLANS = new Set(["plans_engine.md"]);
const MAX_PLANS = 50;

export interface PlanConversation {
  convId: string;
  projectPath: string;
  sessionState: Record<string, unknown> | null;
}

interface LoadedPlan {
  id: string;
  title: string;
  text: string;
  steps: PlanStep[];
}

const numbers = (v: unknown): Record<string, number> => {
  const out: Record<string, number> = {};
  if (v && typeof v === "object" && !Array.isArray(v))
    for (const [k, n] of Object.entries(v)) if (typeof n === "number" && Number.isFinite(n)) out[k] = n;
  return out;
};

function metricsOf(rows: unknown): PlanState["stepMetrics"] {
  const out: NonNullable<PlanState["stepMetrics"]> = {};
  if (!Array.isArray(rows)) return out;
  for (const r of rows as { step?: unknown; context_tokens_start?: unknown }[])
    if (r && typeof r.step === "string" && typeof r.context_tokens_start === "number" && !(r.step in out))
      out[r.step] = { context_tokens_start: r.context_tokens_start };
  return out;
}

const phaseOf = (state: Record<string, unknown> | null): string => (typeof state?.phase === "string" ? state.phase.trim() : "");

async function readPlan(projectPath: string, rel: string): Promise<string | null> {
  try {
    return await readText(projectPath, joinPath(projectPath, rel));
  } catch {
    return null;
  }
}

async function guidedPlanFiles(projectPath: string): Promise<string[]> {
  try {
    const entries = await listProjectDir(projectPath, joinPath(projectPath, GUIDED_PLANS_DIR));
    return entries
      .filter((e) => e.isFile && e.name.toLowerCase().endsWith(".md") && !NOT_PLANS.has(e.name.toLowerCase()))
      .map((e) => e.name)
      .sort()
      .slice(0, MAX_PLANS);
  } catch {
    return [];
  }
}

export class PlansSidecar {
  plans = $state<LoadedPlan[]>([]);
  projectPath = $state("");
  conversation = $state<PlanConversation | null>(null);
  /** Plan chosen in the selector, by conversation. */
  chosen = $state<Record<string, string>>({});
  /** Steps marked done, by plan and conversation. */
  done = $state<Record<string, string[]>>({});
  /** Current step of a plan that the session state does not drive, by plan and conversation. */
  current = $state<Record<string, string>>({});
  private loading: Promise<void> | null = null;
  private loadedFor: string | null = null;

  /** The active conversation; a new project reloads the catalogue. */
  follow(conv: PlanConversation | null): void {
    this.conversation = conv;
    const project = conv?.projectPath ?? "";
    if (project !== this.loadedFor) void this.loadCatalog(project);
  }

  loadCatalog(projectPath = this.conversation?.projectPath ?? ""): Promise<void> {
    this.loadedFor = projectPath;
    const run = (async () => {
      const found: LoadedPlan[] = [];
      if (projectPath) {
        const repair = await readPlan(projectPath, REPAIR_PLAN_PATH);
        if (repair !== null) found.push({ id: REPAIR_PLAN_ID, title: REPAIR_PLAN_ID, text: repair, steps: parsePlan(repair) });
        for (const name of await guidedPlanFiles(projectPath)) {
          const text = await readPlan(projectPath, `${GUIDED_PLANS_DIR}/${name}`);
          const id = name.replace(/\.md$/i, "");
          if (text !== null && id !== REPAIR_PLAN_ID) found.push({ id, title: id, text, steps: parsePlan(text) });
        }
      }
      // A later load for another project wins.
      if (this.loadedFor !== projectPath) return;
      this.projectPath = projectPath;
      this.plans = found;
    })();
    this.loading = run;
    return run;
  }

  /** Settles once the last catalogue load ended. */
  async settled(): Promise<void> {
    while (this.loading) {
      const l = this.loading;
      await l;
      if (this.loading === l) this.loading = null;
    }
  }

  private key = (planId: string, convId: string) => `${planId}\u0000${convId}`;

  /** The plan a conversation follows: the one chosen for it, else the repair plan, else the first. */
  planIdFor(convId: string): string | null {
    const picked = this.chosen[convId];
    if (picked && this.plans.some((p) => p.id === picked)) return picked;
    return this.plans.find((p) => p.id === REPAIR_PLAN_ID)?.id ?? this.plans[0]?.id ?? null;
  }

  private planFor(convId: string): LoadedPlan | null {
    const id = this.planIdFor(convId);
    return this.plans.find((p) => p.id === id) ?? null;
  }

  selectPlan(planId: string): void {
    const conv = this.conversation?.convId ?? "";
    if (!this.plans.some((p) => p.id === planId)) return;
    this.chosen = { ...this.chosen, [conv]: planId };
  }

  toggleStepDone(stepId: string): void {
    const conv = this.conversation?.convId ?? "";
    const planId = this.planIdFor(conv);
    if (!planId) return;
    const k = this.key(planId, conv);
    const list = this.done[k] ?? [];
    this.done = { ...this.done, [k]: list.includes(stepId) ? list.filter((s) => s !== stepId) : [...list, stepId] };
  }

  /** A step's prompt is sent into the active conversation; a step without one is toggled done. */
  runStep(stepId: string, send: (prompt: string) => void): void {
    const state = this.panelState();
    const plan = state?.plan;
    if (!state || !plan) return;
    const step = plan.steps.find((s) => s.id === stepId) ?? plan.steps.flatMap((s) => s.substeps ?? []).find((s) => s.id === stepId);
    if (!step) return;
    if (step.action?.kind === "send-prompt") {
      const conv = this.conversation?.convId ?? "";
      const planId = this.planIdFor(conv);
      if (planId && planId !== REPAIR_PLAN_ID) this.current = { ...this.current, [this.key(planId, conv)]: stepId };
      send(step.action.prompt);
    } else this.toggleStepDone(stepId);
  }

  /** The text of the plan a conversation follows, for its handover reminder: the one chosen for it, or the repair plan during its session. */
  planTextFor(convId: string): string | null {
    if (this.chosen[convId]) return this.planFor(convId)?.text ?? null;
    const conv = this.conversation;
    if (conv?.convId !== convId || !phaseOf(conv.sessionState)) return null;
    return this.plans.find((p) => p.id === REPAIR_PLAN_ID)?.text ?? null;
  }

  /** The repair plan's ids, for the session state's phase rule. */
  repairPhaseIds(): string[] {
    const plan = this.plans.find((p) => p.id === REPAIR_PLAN_ID);
    return plan ? allPlanIds(plan.steps) : [];
  }

  panelState(): PlanPanelState | null {
    const conv = this.conversation;
    if (!conv) return null;
    const plan = this.planFor(conv.convId);
    const catalog = this.plans.map((p) => ({ id: p.id, title: p.title }));
    if (!plan) return { catalog, activePlanId: "", sequential: false, doneStepIds: [], plan: null };
    const doneStepIds = this.done[this.key(plan.id, conv.convId)] ?? [];
    let state: PlanState;
    if (plan.id === REPAIR_PLAN_ID) {
      const ss = conv.sessionState;
      const phase = phaseOf(ss);
      state = {
        steps: plan.steps,
        currentStepId: phase || null,
        startedAt: typeof ss?.phase_started_at === "number" ? ss.phase_started_at : null,
        elapsedByStep: numbers(ss?.phase_elapsed_ms),
        activeByStep: numbers(ss?.phase_active_ms),
        waitProcessByStep: numbers(ss?.phase_wait_process_ms),
        currentKind: typeof ss?.phase_kind_now === "string" ? ss.phase_kind_now : undefined,
        subject: typeof ss?.sujet === "string" ? ss.sujet : undefined,
        stepMetrics: metricsOf(ss?.step_metrics),
      };
    } else state = { steps: plan.steps, currentStepId: this.current[this.key(plan.id, conv.convId)] ?? null };
    return { catalog, activePlanId: plan.id, sequential: isSequentialPlan(plan.text), doneStepIds, plan: state };
  }
}

export const plansSidecar = new PlansSidecar();
setPlanPanelSource(() => plansSidecar.panelState());
