// The approval card's keys: the arrows move between reject and allow once, Enter answers the
// focused choice, the trust chord trusts the session, Escape refuses.
import type { ApprovalDecision } from "$features/agent-guards";
import { isSettingsTool } from "./approval";

type KeyLike = { key: string; shiftKey: boolean; ctrlKey: boolean; metaKey: boolean };

export type ApprovalKeyAction = { kind: "decide"; decision: ApprovalDecision } | { kind: "focus"; index: number } | null;

export function approvalKeyDecisionWithFocus(event: KeyLike, toolName: string, focus: number): ApprovalKeyAction {
  if (event.key === "Escape") return { kind: "decide", decision: "reject" };
  if (["ArrowLeft", "ArrowUp", "ArrowRight", "ArrowDown"].includes(event.key)) return { kind: "focus", index: focus === 0 ? 1 : 0 };
  if (event.key !== "Enter") return null;
  const chord = event.ctrlKey || event.metaKey;
  if (chord && event.shiftKey) return isSettingsTool(toolName) ? null : { kind: "decide", decision: "trust_session" };
  if (chord || event.shiftKey) return null;
  return { kind: "decide", decision: focus === 0 ? "reject" : "allow_once" };
}
