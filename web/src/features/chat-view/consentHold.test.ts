import { describe, expect, it } from "vitest";
import { consentHoldStep } from "./consentHold";

describe("consent hold", () => {
  it.each([
    // state, head is this conversation's, held before → state to set, held after
    ["streaming", true, false, "awaiting_user", true],
    ["awaiting_user", true, true, null, true],
    ["awaiting_user", false, true, "streaming", false],
    // an awaiting state the view did not set is left alone
    ["awaiting_user", false, false, null, false],
    ["awaiting_user", true, false, null, false],
    // a turn that ended meanwhile is not revived
    ["idle", false, true, null, false],
    ["idle", true, true, null, false],
    ["streaming", false, false, null, false],
  ] as const)("%s, mine=%s, held=%s → %s", (state, mine, held, next, heldAfter) => {
    expect(consentHoldStep(state, mine, held)).toEqual({ next, held: heldAfter });
  });
});
