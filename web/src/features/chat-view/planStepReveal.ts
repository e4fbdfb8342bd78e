// Where a plan step shows in the transcript: the message that started it (a phase set through
// the session-state tool, or a shell run announcing it), else the one that validated it; and
// bringing that message to the middle of the list.
import type { TranscriptMessage } from "$features/chat";

export const PLAN_STEP_REVEAL_EVENT = "zentrova:plan-step-reveal";
export const ANCHOR_HIT_CLASS = "plan-step-anchor-hit";

interface StepEvent {
  name?: string;
  input?: Record<string, unknown>;
  result?: string;
}

const escapeRe = (s: string) => s.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
const bare = (step: string) => step.trim().replace(/^§/, "");

/** "🔵" or "✅", blanks, "§" and the step id, not followed by a word character or a point. */
const markerRe = (marker: string, step: string) => new RegExp(`${marker}\\s*§${escapeRe(step)}(?![\\w.])`, "u");

function setsPhase(ev: StepEvent, step: string): boolean {
  if (ev.name !== "session_state_update") return false;
  const input = ev.input ?? {};
  const op = (input.op && typeof input.op === "object" ? input.op : input) as Record<string, unknown>;
  return op.operation === "set_field" && op.field === "phase" && typeof op.value === "string" && bare(op.value) === step;
}

/** The step's anchor: the last start from the end, else the last validation; null when none. */
export function findStepAnchor(messages: readonly TranscriptMessage[], stepId: string): { messageId: number; kind: "start" | "validation" } | null {
  const step = bare(stepId);
  if (!step) return null;
  const started = markerRe("🔵", step);
  const validated = markerRe("✅", step);
  let validation: number | null = null;
  for (let i = messages.length - 1; i >= 0; i--) {
    const m = messages[i]!;
    const ev = m.type === "tool" ? (m.toolEvent as StepEvent | undefined) : undefined;
    if (!ev) continue;
    if (setsPhase(ev, step)) return { messageId: m.id, kind: "start" };
    if (ev.name !== "run_bash") continue;
    const out = String(ev.result ?? "");
    if (started.test(out)) return { messageId: m.id, kind: "start" };
    if (validation == null && validated.test(out)) validation = m.id;
  }
  return validation == null ? null : { messageId: validation, kind: "validation" };
}

/**
 * Scrolls the message (or the row listing it) to the middle and replays the hit class; a folded
 * block holding it is opened first. A message not drawn yet brings its turn into view first, so
 * the caller tries again once it is drawn. Answers whether the message was found.
 */
export function revealMessage(list: HTMLElement, messageId: number | string, turnKey?: number | string | null): boolean {
  const target = list.querySelector<HTMLElement>(`[data-msg-id="${CSS.escape(String(messageId))}"]`);
  if (!target) {
    if (turnKey != null) list.querySelector<HTMLElement>(`[data-turn-key="${CSS.escape(String(turnKey))}"]`)?.scrollIntoView({ block: "start" });
    return false;
  }
  for (let el: HTMLElement | null = target; el && el !== list; el = el.parentElement) if (el instanceof HTMLDetailsElement) el.open = true;
  const row = target.closest<HTMLElement>(".row") ?? target;
  row.scrollIntoView({ block: "center", behavior: "smooth" });
  row.classList.remove(ANCHOR_HIT_CLASS);
  void row.offsetWidth;
  row.classList.add(ANCHOR_HIT_CLASS);
  return true;
}
