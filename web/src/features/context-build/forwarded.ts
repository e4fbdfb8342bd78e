// Commands forwarded to the model ("/checkout", "/memory", the handover): whether they may go,
// which closing regime applies, and after the turn whether the model really called the tool.
import { invoke } from "$lib/bridge";
import { createSystemMessage, type TranscriptMessage } from "$features/chat";
import { MEMORY_UNSETTLED_WARNING, memoryProcedureState, type GuardMessage } from "$features/agent-guards";
import { services } from "./services";
import {
  CHECKOUT_CODEX_WARNING,
  CHECKOUT_NOT_TRIGGERED,
  HANDOVER_CODEX_WARNING,
  HANDOVER_NOT_TRIGGERED,
  MEMORY_CODEX_WARNING,
} from "./texts";
import type { CheckoutRegime, ForwardedGateResult, TurnFacts } from "./types";

export function forwardedCommandGate(command: string, projectOpen: boolean): ForwardedGateResult {
  const forwarded = command === "/checkout" || command === "/memory";
  if (!forwarded) return { refusal: null, checkoutForwarded: false, memoryForwarded: false };
  if (!projectOpen)
    return {
      refusal: createSystemMessage(`⚠️ Ouvre un projet pour utiliser ${command}`, { action: "open_project", tone: "warn", actionLabel: "Ouvre un projet" }),
      checkoutForwarded: false,
      memoryForwarded: false,
    };
  return { refusal: null, checkoutForwarded: command === "/checkout", memoryForwarded: command === "/memory" };
}

export async function checkoutRegimeOf(projectPath: string): Promise<CheckoutRegime> {
  try {
    if (await services.isWelcomeProject(projectPath)) return "welcome";
  } catch {
    /* not a welcome project as far as we know */
  }
  try {
    return (await invoke<boolean>("checkout_is_git_repo", { projectPath })) === true ? "git" : "simple";
  } catch {
    return "simple";
  }
}

export const asGuardMessage = (m: TranscriptMessage): GuardMessage => ({
  role: m.type,
  content: m.content,
  toolEvent: (m.toolEvent as GuardMessage["toolEvent"]) ?? null,
  isError: m.isError === true,
});

function lastUserIndex(messages: readonly TranscriptMessage[]): number {
  for (let i = messages.length - 1; i >= 0; i--) if (messages[i]!.type === "user") return i;
  return -1;
}

const gateKindOf = (name: string, input: Record<string, any> | null | undefined): unknown =>
  name === "ke_fix_gate" ? input?.gate_kind : input?.gate?.gate_kind;

function checkoutTriggered(tools: readonly TranscriptMessage[], regime: CheckoutRegime | null | undefined): boolean {
  return tools.some((m) => {
    const ev = m.toolEvent as { name?: string; input?: Record<string, any> } | undefined;
    const name = ev?.name ?? "";
    if (regime === "welcome") return name === "session_checkout";
    if (name === "checkout_report" || gateKindOf(name, ev?.input) === "checkout") return true;
    return regime === "simple" && name === "session_checkout";
  });
}

export function afterTurnCommandWarnings(facts: TurnFacts): TranscriptMessage[] {
  if (facts.userStopped) return [];
  const after = facts.messages.slice(lastUserIndex(facts.messages) + 1);
  const tools = after.filter((m) => m.type === "tool" && m.toolEvent);
  const errored = after.some((m) => m.type === "error");
  const notices: TranscriptMessage[] = [];
  if (facts.checkoutForwarded && !errored && !checkoutTriggered(tools, facts.checkoutRegime))
    notices.push(createSystemMessage(facts.codex ? CHECKOUT_CODEX_WARNING : CHECKOUT_NOT_TRIGGERED));
  if (facts.memoryForwarded && !errored) {
    const state = memoryProcedureState(facts.messages.map(asGuardMessage));
    if (state !== "written" && state !== "cancelled" && state !== "card_pending")
      notices.push(createSystemMessage(facts.codex ? MEMORY_CODEX_WARNING : MEMORY_UNSETTLED_WARNING));
  }
  if (facts.handoverForwarded && !tools.some((m) => (m.toolEvent as { name?: string }).name === "conversation_handover"))
    notices.push(createSystemMessage(facts.codex ? HANDOVER_CODEX_WARNING : HANDOVER_NOT_TRIGGERED, { tone: "warn" }));
  return notices;
}
