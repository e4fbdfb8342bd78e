// The question card's reading of an `ask_user` call: its options (nine at most, identifiers
// shown apart), whether it blocks or gates, and what a key press answers.
import type { LoopToolCall } from "$features/agent-loop";

export interface QuestionOption {
  title: string;
  subtitle: string;
  hexId: string | null;
  image: string | null;
  /** The text answered when the option is chosen. */
  answer: string;
}

export const MAX_OPTIONS = 9;
export const BLOCKING_ANSWER_LABEL = "Répondre au blocage";

const HEX_ID = /(?<![0-9a-f])[0-9a-f]{8}(?![0-9a-f])/i;
const EDGE_SEPARATORS = /^[\s·:–—|,/-]+|[\s·:–—|,/-]+$/g;

const clean = (text: string, id: string | null) => {
  const without = id ? text.replace(new RegExp(id, "i"), " ") : text;
  return without.replace(/\s+/g, " ").replace(EDGE_SEPARATORS, "");
};

export const isBlockingQuestion = (call: Pick<LoopToolCall, "input">): boolean =>
  call.input.keFixStopQuestion === true || call.input.stop_question === true;

export const isGateQuestion = (call: Pick<LoopToolCall, "id" | "input">): boolean =>
  (call.input.gate !== null && typeof call.input.gate === "object") || call.id.startsWith("kefix-final-gate-");

export function questionOptions(call: Pick<LoopToolCall, "input">): QuestionOption[] {
  const raw = Array.isArray(call.input.options) ? (call.input.options as unknown[]) : [];
  const out: QuestionOption[] = [];
  for (const item of raw) {
    let label: string;
    let description = "";
    let image: string | null = null;
    if (typeof item === "string") label = item.trim();
    else if (item && typeof item === "object" && typeof (item as { label?: unknown }).label === "string") {
      const o = item as { label: string; description?: unknown; image?: unknown };
      label = o.label.trim();
      description = typeof o.description === "string" ? o.description : "";
      image = typeof o.image === "string" && o.image ? o.image : null;
    } else continue;
    if (!label) continue;
    if (isBlockingQuestion(call) && label === BLOCKING_ANSWER_LABEL) continue;
    const hexId = (HEX_ID.exec(label) ?? HEX_ID.exec(description))?.[0]?.toLowerCase() ?? null;
    const cleanLabel = clean(label, hexId);
    const cleanDescription = clean(description, hexId);
    const title = cleanLabel || cleanDescription;
    out.push({ title, subtitle: cleanDescription !== title ? cleanDescription : "", hexId, image, answer: label });
    if (out.length === MAX_OPTIONS) break;
  }
  return out;
}

export type QuestionKeyAction =
  | { kind: "answer"; answer: string }
  | { kind: "focus"; index: number }
  | { kind: "send_text" }
  | null;

/** What a key press does on the card, given the focused option. */
export function questionKeyAction(
  event: { key: string; ctrlKey: boolean; metaKey: boolean },
  options: readonly QuestionOption[],
  focus: number,
  blocking: boolean,
): QuestionKeyAction {
  const mod = event.ctrlKey || event.metaKey;
  if (event.key === "Escape") return { kind: "answer", answer: "" };
  if (/^[1-9]$/.test(event.key) && !mod) {
    const option = options[Number(event.key) - 1];
    return option ? { kind: "answer", answer: option.answer } : null;
  }
  const n = options.length;
  if (n && (event.key === "ArrowDown" || event.key === "ArrowRight")) return { kind: "focus", index: (focus + 1) % n };
  if (n && (event.key === "ArrowUp" || event.key === "ArrowLeft")) return { kind: "focus", index: (focus - 1 + n) % n };
  if (event.key === "Enter") {
    if (mod && blocking) return { kind: "send_text" };
    const option = options[focus];
    return option ? { kind: "answer", answer: option.answer } : null;
  }
  return null;
}

/** The pill of a minimized card: the last non-empty line of the question without its marks. */
export function questionPillText(question: string): string {
  const lines = question
    .split("\n")
    .map((l) => l.replace(/^#+\s*/, "").replace(/\*\*|`/g, "").trim())
    .filter(Boolean);
  return lines.at(-1) ?? "Question en attente";
}

/** The gate record as Markdown, until the repair workflow's own card renderer takes over. */
export function gateMarkdown(gate: Record<string, unknown> | undefined, fallback: string): string {
  if (!gate) return fallback;
  const line = (label: string, v: unknown) => (typeof v === "string" && v.trim() ? `**${label}** ${v.trim()}` : "");
  const list = (label: string, v: unknown) =>
    Array.isArray(v) && v.length ? `**${label}**\n${(v as unknown[]).map((x) => `- ${String(x)}`).join("\n")}` : "";
  return [line("", gate.title), line("Branche :", gate.branch), line("🐛", gate.bug), line("🔧", gate.fix), list("Fichiers :", gate.files), list("Suite :", gate.next_steps)]
    .filter(Boolean)
    .join("\n\n");
}

/** The repair session a question belongs to, shown above it: its name, bug and fix; null when not a named repair. */
export function questionContext(state: Record<string, unknown> | null | undefined): { name: string; bug: string; fix: string } | null {
  const text = (v: unknown) => (typeof v === "string" ? v.trim() : "");
  const id = text(state?.id8);
  const name = text(state?.nom);
  if (!id || !name || name.startsWith("is/") || name.startsWith("ready/")) return null;
  return { name, bug: text(state?.bug), fix: text(state?.fix) };
}
