// The requests the loop waits on while the chat waits for the user: a tool approval, a sandbox
// escalation and an `ask_user` question, each a field of the chat store that its card answers.
import type { ApprovalDecision, SandboxBlock } from "$features/agent-guards";
import { pendingCardReleases, type LoopToolCall } from "$features/agent-loop";
import { alwaysCommand, alwaysLabel, approvalKeyDecisionWithFocus, isSettingsTool } from "$features/tool-cards";
import { recordPageParkEvent } from "$lib/diagnostics";
import type { ChatStore } from "$features/chat-store";

export { alwaysCommand, alwaysLabel, isSettingsTool };

type Field = "pendingApproval" | "pendingEscalation" | "pendingUserChoice";

// Approvals and escalations waiting behind an open card of their kind, per store, in order.
const waiting = new WeakMap<ChatStore, Map<Field, Array<() => void>>>();

function queueOf(store: ChatStore, field: Field): Array<() => void> {
  let fields = waiting.get(store);
  if (!fields) waiting.set(store, (fields = new Map()));
  let queue = fields.get(field);
  if (!queue) fields.set(field, (queue = []));
  return queue;
}

/** Shows the next waiting card of the kind, once the stop or send that closed this one is done. */
function showNext(store: ChatStore, field: Field): void {
  const next = waiting.get(store)?.get(field)?.shift();
  if (next) queueMicrotask(next);
}

/** Sets one pending field and resolves with its answer; the chat waits for the user meanwhile. */
function waitFor<T>(store: ChatStore, field: Field, fill: (resolve: (answer: T) => void) => object, refuse: T): Promise<T> {
  if (field !== "pendingUserChoice" && store[field]) {
    // A second approval or escalation waits for the user's answer to the first; the end of its
    // turn in between (a stop, a stream error, a new turn) refuses it.
    const gen = store.turnLockGen;
    const released = pendingCardReleases(store);
    return new Promise((resolve) =>
      queueOf(store, field).push(() => {
        if (store.turnLockGen !== gen || pendingCardReleases(store) !== released) {
          resolve(refuse);
          showNext(store, field);
        } else void waitFor(store, field, fill, refuse).then(resolve);
      }),
    );
  }
  // One question at a time: one left open by an earlier call is answered as skipped first.
  (store[field] as { resolve: (a: T) => void } | null)?.resolve(refuse);
  return new Promise((resolve) => {
    let settled = false;
    // Only a switch made here is undone: a wait asked while idle leaves the state to others.
    let switched = false;
    // Some answers clear the field before they resolve (the composer's gate buttons).
    const pending = fill((answer: T) => {
      if (settled || (store[field] !== pending && store[field] !== null)) return;
      settled = true;
      store[field] = null;
      if (switched && store.chatState === "awaiting_user") store.chatState = "streaming";
      resolve(answer);
      showNext(store, field);
    });
    (store as any)[field] = pending;
    if (store.chatState === "streaming") {
      store.chatState = "awaiting_user";
      switched = true;
    }
  });
}

/** Shows the card for `call` and resolves with the user's decision. */
export function requestToolApproval(store: ChatStore, call: LoopToolCall): Promise<ApprovalDecision> {
  store.approvalFocusIdx = 1;
  return waitFor<ApprovalDecision>(store, "pendingApproval", (resolve) => ({ toolCall: call, resolve }), "reject");
}

/** The escalation card after a sandbox verdict: true runs the command once outside the sandbox. */
export async function requestSandboxEscalation(store: ChatStore, call: LoopToolCall, reason: SandboxBlock): Promise<boolean> {
  const ids = { conv_id: store.convId, tool_call_id: call.id };
  recordPageParkEvent("sandbox_escalation", { phase: "offered", ...ids, blocked_kind: (reason as { kind?: unknown })?.kind ?? null });
  const allow = await waitFor<boolean>(store, "pendingEscalation", (resolve) => ({ toolCall: call, reason, resolve }), false);
  recordPageParkEvent("sandbox_escalation", { phase: "answered", ...ids, allow });
  return allow;
}

export const SECOND_FINAL_CHECKLIST_TEXT =
  "ask_user REFUSÉ — la CHECKLIST FINALE est DÉJÀ posée à l’écran par l’app (carte rendue par `ke-fix-phase-b.sh` depuis l’état relu) et attend le clic de l’utilisateur. N’en pose pas une seconde : elle n’exécuterait rien et masquerait la vraie. Termine ton tour sans message, ou par une phrase de constat.";

const isFinalChecklist = (call: LoopToolCall): boolean => (call.input?.gate as { final_checklist?: unknown } | undefined)?.final_checklist === true;

/** The question card of `ask_user`: the answer text, empty when the user skipped it. */
export async function requestToolUserChoice(store: ChatStore, call: LoopToolCall): Promise<{ answer: string }> {
  store.gateFocusIdx = 0;
  const answered = await waitFor<{ kind: "answered"; answer: string }>(
    store,
    "pendingUserChoice",
    (resolve) => ({
      toolCall: call,
      callId: call.id,
      question: typeof call.input.question === "string" ? call.input.question : "",
      options: Array.isArray(call.input.options) ? call.input.options : [],
      gate: (call.input.gate as { final_checklist?: boolean } | undefined) ?? null,
      resolve,
    }),
    { kind: "answered", answer: "" },
  );
  return { answer: answered.answer };
}

/** The refusal of a second final checklist while the first is on screen, else null. */
export function refuseSecondFinalChecklist(store: ChatStore, call: LoopToolCall): { invalid_call: string } | null {
  const open = store.pendingUserChoice as { toolCall?: LoopToolCall } | null;
  return open?.toolCall?.id?.startsWith("kefix-final-gate-") && isFinalChecklist(call) ? { invalid_call: SECOND_FINAL_CHECKLIST_TEXT } : null;
}

/**
 * The model's `ask_user`: the app's own final checklist stays on screen (a second one would hide
 * it); anything else goes through the repair gates, which draw the card and take the answer.
 */
export function requestModelUserChoice(
  store: ChatStore,
  call: LoopToolCall,
  gates: { requestUserChoice(call: LoopToolCall): Promise<{ answer?: string; invalid_call?: string }> },
): Promise<{ answer?: string; invalid_call?: string }> {
  const refused = refuseSecondFinalChecklist(store, call);
  return refused ? Promise.resolve(refused) : gates.requestUserChoice(call);
}

/** The card's buttons. */
export function answerApproval(store: ChatStore, decision: ApprovalDecision): void {
  store.pendingApproval?.resolve(decision);
}

/** The inline card's keys, answered by the view: the focus is the one the decision bar shows. */
export function approvalKeyDecision(
  event: { key: string; shiftKey: boolean; ctrlKey: boolean; metaKey: boolean },
  toolName: string,
  focus = 1,
): ApprovalDecision | null {
  const action = approvalKeyDecisionWithFocus(event, toolName, focus);
  return action?.kind === "decide" ? action.decision : null;
}
