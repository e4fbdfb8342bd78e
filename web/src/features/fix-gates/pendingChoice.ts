// A sub-agent's pending question as its parent reads it (`agent_status`) and answers it
// (`agent_send`): the card's options as labels, the gate drawn from its last merge gate.
import { completeFinalChecklist, drawGateCard, lastMergeGate } from "./cards";
import { text, type FixGate } from "./gateRecord";

interface PendingStore {
  messages: readonly { content?: unknown; toolEvent?: unknown }[];
  pendingUserChoice: unknown;
}

interface Pending {
  callId?: string;
  question?: string;
  options?: unknown[];
  gate?: unknown;
  toolCall?: { id: string; input: Record<string, unknown> };
  resolve?: (answer: { kind: "answered"; answer: string }) => void;
}

export interface PendingChoiceSnapshot {
  tool_id: string;
  question: string;
  options: Array<{ label: string } | { label: string; description: string }>;
  gate: boolean;
  gate_html: string | null;
}

const pendingOf = (store: PendingStore): Pending | null => (store.pendingUserChoice && typeof store.pendingUserChoice === "object" ? (store.pendingUserChoice as Pending) : null);
const idOf = (p: Pending) => p.toolCall?.id ?? p.callId ?? "";
const optionsOf = (p: Pending): unknown[] => (Array.isArray(p.toolCall?.input.options) ? (p.toolCall!.input.options as unknown[]) : (p.options ?? []));
const labelOf = (o: unknown) => (typeof o === "string" ? o.trim() : o && typeof o === "object" && typeof (o as { label?: unknown }).label === "string" ? (o as { label: string }).label.trim() : "");

export function pendingChoiceSnapshot(store: PendingStore): PendingChoiceSnapshot | null {
  const p = pendingOf(store);
  if (!p) return null;
  const options: PendingChoiceSnapshot["options"] = [];
  for (const o of optionsOf(p)) {
    const label = labelOf(o);
    if (!label) continue;
    const d = o && typeof o === "object" ? (o as { description?: unknown }).description : undefined;
    options.push(typeof d === "string" && d.trim() ? { label, description: d.trim() } : { label });
    if (options.length === 9) break;
  }
  const rawGate = (p.toolCall?.input.gate ?? p.gate) as FixGate | null | undefined;
  const gate = !!rawGate && typeof rawGate === "object";
  let gateHtml: string | null = null;
  if (gate) {
    const last = lastMergeGate(store.messages as never, text(rawGate!.id8));
    gateHtml = drawGateCard(completeFinalChecklist({ ...rawGate!, mode: "gate" }, last));
  }
  const question = typeof p.toolCall?.input.question === "string" ? (p.toolCall.input.question as string) : (p.question ?? "");
  return { tool_id: idOf(p), question, options, gate, gate_html: gateHtml };
}

export function answerPendingChoice(
  store: PendingStore,
  a: { tool_id?: string; option_index?: unknown; text?: unknown },
): { ok: true; answer: string } | { ok: false; error: string } {
  const p = pendingOf(store);
  if (!p) return { ok: false, error: "no ask_user card pending" };
  const current = idOf(p);
  if (a.tool_id !== undefined && a.tool_id !== current) return { ok: false, error: `tool_id ${a.tool_id} not pending (current: ${current})` };
  const hasIndex = typeof a.option_index === "number";
  const typed = typeof a.text === "string" ? a.text.trim() : "";
  if (hasIndex === (typed !== "")) return { ok: false, error: "exactly one of option_index | text (non-empty) required" };
  let answer = typed;
  if (hasIndex) {
    const labels = optionsOf(p).map(labelOf).filter(Boolean);
    const i = a.option_index as number;
    if (!Number.isInteger(i) || i < 0 || i >= labels.length) return { ok: false, error: `option_index ${i} out of range (0-${labels.length - 1})` };
    answer = labels[i]!;
  }
  p.resolve?.({ kind: "answered", answer });
  return { ok: true, answer };
}
