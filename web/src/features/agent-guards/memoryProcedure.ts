// Where a /memory procedure stands after the user's last message, read from the turn's tool calls.
import { lastUserIndex, messageText, type GuardMessage } from "./agentGuards";

export type MemoryProcedureState = "written" | "cancelled" | "accepted_unwritten" | "card_pending" | "card_missing";

function toolOutput(m: GuardMessage): string {
  const ev = m.toolEvent as { output?: unknown; result?: unknown } | null | undefined;
  const out = ev?.output ?? ev?.result;
  return typeof out === "string" ? out : messageText(m);
}

export function memoryProcedureState(messages: readonly GuardMessage[]): MemoryProcedureState {
  const after = messages.slice(lastUserIndex(messages) + 1);
  const tools = after.filter((m) => m.role === "tool" && m.toolEvent);
  const failed = (m: GuardMessage) => m.isError === true || m.toolEvent?.isError === true;
  if (tools.some((m) => (m.toolEvent!.name === "create_file" || m.toolEvent!.name === "edit_file") && !failed(m))) return "written";
  const asks = tools.filter((m) => m.toolEvent!.name === "ask_user");
  let answer: "accept" | "cancel" | null = null;
  for (const m of asks) {
    const text = toolOutput(m).trim().toLowerCase();
    if (text.startsWith("accepter")) answer = "accept";
    else if (text.startsWith("annuler")) answer = "cancel";
  }
  if (answer === "cancel") return "cancelled";
  if (asks.length) return answer === "accept" ? "accepted_unwritten" : "card_pending";
  return "card_missing";
}

export const MEMORY_UNSETTLED_WARNING =
  "⚠️ /memory s'est arrêté avant d'écrire la mémoire du projet. Relance `/memory` — si ça se reproduit, essaie un autre modèle.";

