// A sub-agent's pending question as its parent answers it (`agent_send`): the card's options as
// labels. Kept apart from the snapshot, whose gate card loads with the repair gates.

export interface PendingStore {
  messages: readonly { content?: unknown; toolEvent?: unknown }[];
  pendingUserChoice: unknown;
}

export interface Pending {
  callId?: string;
  question?: string;
  options?: unknown[];
  gate?: unknown;
  toolCall?: { id: string; input: Record<string, unknown> };
  resolve?: (answer: { kind: "answered"; answer: string }) => void;
}

export const pendingOf = (store: PendingStore): Pending | null => (store.pendingUserChoice && typeof store.pendingUserChoice === "object" ? (store.pendingUserChoice as Pending) : null);
export const idOf = (p: Pending) => p.toolCall?.id ?? p.callId ?? "";
export const optionsOf = (p: Pending): unknown[] => (Array.isArray(p.toolCall?.input.options) ? (p.toolCall!.input.options as unknown[]) : (p.options ?? []));
export const labelOf = (o: unknown) => (typeof o === "string" ? o.trim() : o && typeof o === "object" && typeof (o as { label?: unknown }).label === "string" ? (o as { label: string }).label.trim() : "");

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
