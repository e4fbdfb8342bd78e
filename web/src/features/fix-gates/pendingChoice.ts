// A sub-agent's pending question as its parent reads it (`agent_status`): the card's options as
// labels, the gate drawn from its last merge gate.
import { completeFinalChecklist, drawGateCard, lastMergeGate } from "./cards";
import { text, type FixGate } from "./gateRecord";
import { idOf, labelOf, optionsOf, pendingOf, type PendingStore } from "./pendingAnswer";

export interface PendingChoiceSnapshot {
  tool_id: string;
  question: string;
  options: Array<{ label: string } | { label: string; description: string }>;
  gate: boolean;
  gate_html: string | null;
}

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
