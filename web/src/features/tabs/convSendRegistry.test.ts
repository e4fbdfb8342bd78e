import { afterEach, describe, expect, it, vi } from "vitest";
import { convAbort, convSendRegistry, getConvRewind, getConvSend, getConvStop, registerConvSend, unregisterConvSend, waitForConvSend } from "./convSendRegistry";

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

describe("the registry's lookups", () => {
  afterEach(() => vi.useRealTimers());

  it("registers a bare function as a send without stop or rewind", () => {
    const send = async () => "sent";
    registerConvSend("bare", send);
    expect(getConvSend("bare")).toBe(send);
    expect(getConvStop("bare")).toBeNull();
    expect(getConvRewind("bare")).toBeNull();
    unregisterConvSend("bare", send);
    expect(getConvSend("bare")).toBeNull();
  });

  it("a late unregister of the previous handler set keeps the re-registered view", () => {
    const first = { send: async () => 1 };
    const second = { send: async () => 2, rewind: async () => "rewound" };
    registerConvSend("view", first);
    registerConvSend("view", second);
    unregisterConvSend("view", first);
    expect(getConvSend("view")).toBe(second.send);
    expect(getConvRewind("view")).not.toBeNull();
    unregisterConvSend("view");
    expect(getConvSend("view")).toBeNull();
  });

  it("ignores an empty id and answers at once for it or for a time-out of zero", async () => {
    registerConvSend("", async () => {});
    expect(convSendRegistry.has("")).toBe(false);
    vi.useFakeTimers();
    expect(await waitForConvSend("", 1000)).toBeNull();
    expect(await waitForConvSend("never", 0)).toBeNull();
    expect(await waitForConvSend("never", -5)).toBeNull();
    const send = async () => {};
    registerConvSend("there", send);
    expect(await waitForConvSend("there", 0)).toBe(send);
  });
});
