import { describe, expect, it } from "vitest";
import { flushWakeNotices, WAKE_NOTICE_WINDOW_MS } from "./wakeNotices";

describe("wake notices of a turn", () => {
  it.each([
    [true, ["⏰ a", "⏰ b"]],
    [false, []],
  ])("with a wake due soon = %s, shows %j and forgets them", (due, shown) => {
    const notices = new Map([
      ["t1", "⏰ a"],
      ["t2", "⏰ b"],
    ]);
    const out: string[] = [];
    const windows: number[] = [];
    flushWakeNotices(notices, (w) => (windows.push(w), due), (t) => void out.push(t));
    expect(out).toEqual(shown);
    expect(windows).toEqual([WAKE_NOTICE_WINDOW_MS]);
    expect(notices.size).toBe(0);
  });
});
