import { describe, expect, it } from "vitest";
import { approvalNeedsOwnRow, welcomeBlock, type WelcomeInputs } from "./welcomeBlock";

describe("the empty conversation's welcome block", () => {
  const none: WelcomeInputs = { choice: null, approvalPending: false, quoteOpen: false, tourActive: false };
  const question = { toolCall: { id: "q" } };
  const gate = { gate: { checkout: true } };

  it.each<[string, Partial<WelcomeInputs>, ReturnType<typeof welcomeBlock>]>([
    ["nothing pending", {}, { logo: true, body: "welcome", wide: false }],
    ["the quote form before all", { quoteOpen: true, approvalPending: true, tourActive: true }, { logo: false, body: "quote", wide: true }],
    ["the tour, silent", { tourActive: true }, { logo: true, body: "none", wide: false }],
    ["the tour hides a pending approval", { tourActive: true, approvalPending: true }, { logo: false, body: "none", wide: true }],
    ["the tour lets a question through", { tourActive: true, choice: question }, { logo: false, body: "question", wide: false }],
    ["an approval before a question", { approvalPending: true, choice: question }, { logo: false, body: "approval", wide: true }],
    ["a question", { choice: question }, { logo: false, body: "question", wide: false }],
    ["a gate choice, at the chat's width", { choice: gate }, { logo: false, body: "question", wide: true }],
  ])("%s", (_label, patch, expected) => {
    expect(welcomeBlock({ ...none, ...patch })).toEqual(expected);
  });

  it("draws an approval alone only when no tool message waits for that call's consent", () => {
    const waiting = { type: "tool", toolEvent: { id: "c1", status: "pending_approval" } };
    expect(approvalNeedsOwnRow("c1", [waiting])).toBe(false);
    expect(approvalNeedsOwnRow("c1", [])).toBe(true);
    expect(approvalNeedsOwnRow("c1", [{ type: "tool", toolEvent: { id: "c2", status: "pending_approval" } }])).toBe(true);
    // A row of the same call that no longer waits cannot frame the card.
    expect(approvalNeedsOwnRow("c1", [{ type: "tool", toolEvent: { id: "c1", status: "pending" } }])).toBe(true);
    expect(approvalNeedsOwnRow("c1", [{ type: "assistant", toolEvent: { id: "c1", status: "pending_approval" } }])).toBe(true);
  });
});
