// The approval card of a tool call: the loop waits on it while the chat waits for the user.
import { ONE_SHOT_TOOLS, type ApprovalDecision } from "$features/agent-guards";
import type { LoopToolCall } from "$features/agent-loop";
import type { ChatStore } from "./chatStore.svelte";

/** Shows the card for `call` and resolves with the user's decision. */
export function requestToolApproval(store: ChatStore, call: LoopToolCall): Promise<ApprovalDecision> {
  // One card at a time: a card left open by an earlier call is refused first.
  store.pendingApproval?.resolve("reject");
  return new Promise((resolve) => {
    const pending = {
      toolCall: call,
      resolve: (decision: ApprovalDecision) => {
        if (store.pendingApproval !== pending) return;
        store.pendingApproval = null;
        if (store.chatState === "awaiting_user") store.chatState = "streaming";
        resolve(decision);
      },
    };
    store.pendingApproval = pending;
    if (store.chatState === "streaming") store.chatState = "awaiting_user";
  });
}

/** The card's buttons. */
export function answerApproval(store: ChatStore, decision: ApprovalDecision): void {
  store.pendingApproval?.resolve(decision);
}

/** Settings-like (one-shot) tools are asked every time: their card offers no wider scope. */
export const isSettingsTool = (name: string): boolean => ONE_SHOT_TOOLS.has(name);

/** The card's keys: Enter allows once, Ctrl (Cmd) + Shift + Enter trusts the session, Escape refuses. */
export function approvalKeyDecision(
  event: { key: string; shiftKey: boolean; ctrlKey: boolean; metaKey: boolean },
  toolName: string,
): ApprovalDecision | null {
  if (event.key === "Escape") return "reject";
  if (event.key !== "Enter") return null;
  const chord = event.ctrlKey || event.metaKey;
  if (chord && event.shiftKey) return isSettingsTool(toolName) ? null : "trust_session";
  return chord || event.shiftKey ? null : "allow_once";
}

/** The label of the "always" choice, by tool. */
export function alwaysLabel(toolName: string): string {
  if (toolName === "run_bash") return "Toujours cette commande exacte (script entier)";
  if (toolName === "edit_file" || toolName === "create_file") return "Toujours ce fichier";
  return "Toujours cet appel";
}
