// What an empty conversation shows in place of its messages, and whether a pending approval has
// a tool row to carry its card.

export interface WelcomeInputs {
  choice: { gate?: unknown; toolCall?: unknown } | null;
  approvalPending: boolean;
  quoteOpen: boolean;
  tourActive: boolean;
}

/** "quote": the quote form; "none": the guided tour speaks; "approval" and "question": inline. */
export type WelcomeBody = "quote" | "none" | "approval" | "question" | "welcome";

export interface WelcomeBlock {
  logo: boolean;
  body: WelcomeBody;
  /** The chat column's width (a gate choice or an approval), else the welcome's narrow one. */
  wide: boolean;
}

/** The welcome block's parts, first matching case for the body. */
export function welcomeBlock(s: WelcomeInputs): WelcomeBlock {
  const logo = !s.choice && !s.approvalPending;
  const wide = s.approvalPending || (!!s.choice && !!s.choice.gate);
  const body: WelcomeBody = s.quoteOpen
    ? "quote"
    : s.tourActive && !s.choice
      ? "none"
      : s.approvalPending
        ? "approval"
        : s.choice
          ? "question"
          : "welcome";
  return { logo, body, wide };
}

interface ToolMessageLike {
  type?: string;
  toolEvent?: { id?: unknown; status?: unknown } | null;
}

/** Whether no tool message waits for this call's consent (the one whose card would frame the
 *  approval), so the list draws the approval on a row of its own. */
export function approvalNeedsOwnRow(callId: string, messages: readonly ToolMessageLike[]): boolean {
  return !messages.some((m) => m.type === "tool" && m.toolEvent?.id === callId && m.toolEvent.status === "pending_approval");
}
