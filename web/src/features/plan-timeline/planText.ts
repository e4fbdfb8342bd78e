// The plan text format: "# N. Phase" lines, "## N.M Sub-step" lines, and the comments that give a
// step its action, mark a plan sequential or set its handover-reminder ratio.
import type { PlanStep, PlanSubstep, StepAction } from "./timeline";

const PHASE_LINE = /^#[ \t]+(\d+)\.[ \t]+(.*)$/;
const SUBSTEP_LINE = /^##[ \t]+(\d+[a-z]*\.\d+[a-z]*)[ \t]+(.*)$/;
const SEND_PROMPT = /<!--\s*send-prompt:([\s\S]*?)-->/g;
const SEQUENTIAL = /<!--\s*sequential\s*-->/;
const HANDOVER = /<!--\s*handover-reminder:\s*([0-9]+(?:\.[0-9]+)?)\s*-->/i;
// A plan bigger than this is not a plan we show.
const MAX_PLAN_CHARS = 512 * 1024;

export const DEFAULT_PLAN_HANDOVER_RATIO = 0.8;

interface Title {
  text: string;
  action?: StepAction;
}

function readTitle(raw: string): Title {
  let action: StepAction | undefined;
  const text = raw.replace(SEND_PROMPT, (_m, prompt: string) => {
    const p = prompt.trim();
    if (p && !action) action = { kind: "send-prompt", prompt: p };
    return " ";
  });
  return action ? { text, action } : { text };
}

const squeeze = (s: string): string => s.replace(/[ \t]+/g, " ").trim();

/** The plan's phases and their sub-steps, in text order. */
export function parsePlan(text: string | null | undefined): PlanStep[] {
  const steps: PlanStep[] = [];
  if (!text) return steps;
  for (const raw of text.slice(0, MAX_PLAN_CHARS).split("\n")) {
    const line = raw.replace(/\r$/, "");
    const phase = PHASE_LINE.exec(line);
    if (phase) {
      const title = readTitle(phase[2]!);
      steps.push({ id: phase[1]!, label: squeeze(`${phase[1]}. ${title.text}`), substeps: [], ...(title.action ? { action: title.action } : {}) });
      continue;
    }
    const sub = SUBSTEP_LINE.exec(line);
    const owner = steps[steps.length - 1];
    if (!sub || !owner) continue;
    const title = readTitle(sub[2]!);
    const isWall = title.text.includes("🏁");
    const step: PlanSubstep = {
      id: sub[1]!,
      label: squeeze(`${sub[1]} ${title.text.replaceAll("🏁", " ")}`),
      isGate: title.text.includes("[GATE]"),
      isWall,
      ...(title.action ? { action: title.action } : {}),
    };
    owner.substeps!.push(step);
  }
  return steps;
}

/** Each phase id followed by its sub-step ids. */
export const allPlanIds = (steps: readonly PlanStep[]): string[] => steps.flatMap((s) => [s.id, ...(s.substeps ?? []).map((x) => x.id)]);

/** Whether the id's first segment is one of the plan's phases. */
export function rootKnown(steps: readonly PlanStep[], id: string | null | undefined): boolean {
  if (!id) return false;
  const root = id.trim().split(".")[0];
  return steps.some((s) => s.id === root);
}

export const isSequentialPlan = (text: string | null | undefined): boolean => SEQUENTIAL.test(text ?? "");

/** The ratio a plan asks the handover reminder for; a number above 1 is a percentage. */
export function planHandoverRatio(text: string | null | undefined): number {
  const m = HANDOVER.exec(text ?? "");
  if (!m) return DEFAULT_PLAN_HANDOVER_RATIO;
  let r = Number(m[1]);
  if (r > 1) r /= 100;
  return r > 0 && r <= 1 ? r : DEFAULT_PLAN_HANDOVER_RATIO;
}
