import { afterEach, describe, expect, it, vi } from "vitest";
import { convAbort, registerConvSend, waitForConvSend } from "./convSendRegistry";

describe("the conversation send registry", () => {
  afterEach(() => vi.useRealTimers());

  it("hands out a conversation's send once its tab registered it, and nothing after the time-out", async () => {
    vi.useFakeTimers();
    const send = vi.fn(async () => {});
    const waiting = waitForConvSend("c-1", 1_000);
    await vi.advanceTimersByTimeAsync(300);
    const unregister = registerConvSend("c-1", { send, stop: () => "stopped" });
    await vi.advanceTimersByTimeAsync(100);
    expect(await waiting).toBe(send);
    expect(convAbort("c-1")?.("user_stop")).toBe("stopped");
    unregister();
    const late = waitForConvSend("c-1", 250);
    await vi.advanceTimersByTimeAsync(300);
    expect(await late).toBeNull();
    expect(convAbort("c-1")).toBeUndefined();
  });

  it("a stale unregister leaves the newer registration in place", () => {
    const older = registerConvSend("c-2", { send: async () => {}, stop: () => 1 });
    registerConvSend("c-2", { send: async () => {}, stop: () => 2 });
    older();
    expect(convAbort("c-2")?.("user_stop")).toBe(2);
  });
});
