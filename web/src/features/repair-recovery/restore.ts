// Arms the two recovery checks of a tab's restored repair cards where the tab registers its send:
// interrupted merges closed, an unanswered gate question asked again, a finished resume carried on.
/** The tab's operations as the send registry keeps them. */
export interface SendHandle {
  send: (options: any) => Promise<unknown>;
  stop?(reason?: any): unknown;
  rewind?(): Promise<unknown>;
}
import { loadPart } from "$lib/ui";
import { isPendingQuestion, type UiMessage } from "$features/chat";
import { gateAnswerText, recordConvJobResult } from "$features/agent-loop";
import { repairGates, type FixGate } from "$features/fix-gates";
import { RECOVERY_CHECKS_MS, closeInterruptedMerges, resumableRepair, type CardMessage } from "./recovery";

export const RESTORED_GATE_LABEL = "Réponse à la gate restaurée";
export const RESTORED_GATE_TURN =
  "La question restaurée a reçu une réponse. Prends en compte son résultat et poursuis selon cette décision ; ne rejoue aucune action déjà exécutée par l’application.";

/** The question as the question card takes it. */
export interface GateQuestion {
  id: string;
  name: string;
  input: Record<string, unknown>;
}

export interface RecoveryStore {
  convId: string;
  chatState: string;
  pendingUserChoice: unknown;
  messages: CardMessage[];
}

export interface RecoveryPorts {
  pageStartMs: () => number;
  now: () => number;
  /** Re-reads the merge cards of a repair after they were closed. */
  rereadMergeCardsFor: (convId: string, id8: string) => Promise<void>;
  /** The tool result of an answered question, as the agent loop gives it. */
  gateAnswerText: (input: Record<string, unknown>, answer: string) => string;
  /** Whether an answer settles its gate without a turn of the model. */
  gateAnswerSettles: (input: Record<string, unknown>, answer: string) => boolean | Promise<boolean>;
  recordJobResult: (entry: Parameters<typeof recordConvJobResult>[0]) => unknown;
}

const gateOf = (input: Record<string, unknown>): FixGate | null =>
  input.gate && typeof input.gate === "object" && !Array.isArray(input.gate) ? (input.gate as FixGate) : null;

/** A refused gate (Escape, "Garer", "Annuler") ends the turn, as it does when first answered. */
async function refusalSettles(input: Record<string, unknown>, answer: string): Promise<boolean> {
  const gate = gateOf(input);
  return gate !== null && (await loadPart(repairGates)).isRefusalAnswer(gate, answer);
}

const defaultPorts: RecoveryPorts = {
  pageStartMs: () => Math.floor(performance.timeOrigin),
  now: () => Date.now(),
  // Nothing in this build follows a merge after its card is closed: the relaunch hint stands.
  rereadMergeCardsFor: async () => {},
  gateAnswerText,
  gateAnswerSettles: refusalSettles,
  recordJobResult: recordConvJobResult,
};

// Each recovery happens at most once per page.
const done = new Set<string>();

export function restoreRepairCardsAfterReload(
  convId: string,
  handle: SendHandle,
  store: RecoveryStore,
  sendSynthetic: (text: string) => Promise<unknown>,
  askUser: (question: GateQuestion) => Promise<{ answer: string }>,
  register: (convId: string, handle: SendHandle) => () => void,
  portsIn: Partial<RecoveryPorts> = {},
): () => void {
  const ports: RecoveryPorts = { ...defaultPorts, ...portsIn };
  const unregister = register(convId, handle);
  const check = () => {
    if (store.convId !== convId) return;
    const closed = closeInterruptedMerges(store.messages, ports.pageStartMs(), ports.now());
    if (closed) {
      store.messages = closed.messages;
      for (const id8 of closed.id8s)
        ports.rereadMergeCardsFor(convId, id8).catch((err) => console.warn("[merge-card] relecture après rechargement impossible :", err));
    }
    if (store.pendingUserChoice || store.chatState !== "idle") return;
    if (askRestoredGate()) return;
    const resume = resumableRepair(store.messages);
    if (!resume) return;
    const key = `resume:${convId}:${String(store.messages[store.messages.length - 1]?.id ?? store.messages.length)}`;
    if (done.has(key)) return;
    done.add(key);
    void sendSynthetic(`/ke-fix ${resume.id8}`).catch((err) => console.warn("[ke-fix] reprise après rechargement impossible :", err));
  };
  /** Asks the last pending question again, once per event; true when there is one. */
  const askRestoredGate = (): boolean => {
    const message = store.messages.findLast((m) => m.type === "tool" && isPendingQuestion(m as UiMessage));
    const event = message?.toolEvent as { id?: string; name?: string; input?: Record<string, unknown> } | undefined;
    if (!message || !event?.id) return false;
    const key = `gate:${convId}:${event.id}`;
    if (done.has(key)) return false;
    done.add(key);
    const input = event.input ?? {};
    store.chatState = "awaiting_user";
    void settleRestoredGate(message, { id: event.id, name: event.name ?? "ask_user", input });
    return true;
  };
  const settleRestoredGate = async (message: CardMessage, question: GateQuestion) => {
    let result: string;
    let answer = "";
    let isError = false;
    try {
      answer = (await askUser(question)).answer;
      result = ports.gateAnswerText(question.input, answer);
    } catch (err) {
      result = err instanceof Error ? err.message : String(err);
      isError = true;
    }
    const at = store.messages.findIndex((m) => m.id === message.id && m.type === "tool");
    if (at >= 0) {
      const m = store.messages[at]!;
      store.messages[at] = { ...m, toolEvent: { ...(m.toolEvent as object), status: isError ? "error" : "success", result, isError } };
    }
    if (store.chatState === "streaming" || store.chatState === "awaiting_user") store.chatState = "idle";
    ports.recordJobResult({ convId, runId: `restored-gate:${question.id}`, label: RESTORED_GATE_LABEL, text: result, delivered: false });
    const settles = !isError && (await Promise.resolve().then(() => ports.gateAnswerSettles(question.input, answer)).catch(() => false));
    if (settles || store.pendingUserChoice) return;
    await sendSynthetic(RESTORED_GATE_TURN).catch((err) => console.warn("[gate] reprise de la question restaurée impossible :", err));
  };
  const timers = RECOVERY_CHECKS_MS.map((ms) => setTimeout(check, ms));
  return () => {
    for (const t of timers) clearTimeout(t);
    unregister();
  };
}

export function resetRepairRecoveryForTests(): void {
  done.clear();
}
