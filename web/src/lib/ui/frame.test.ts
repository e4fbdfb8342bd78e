import { afterEach, describe, expect, it, vi } from "vitest";
import { afterNextFrameOr, afterSecondFrame } from "./frame.ts";

describe("afterSecondFrame", () => {
  afterEach(() => {
    vi.unstubAllGlobals();
    vi.useRealTimers();
  });

  it("runs after two frames, and never once cancelled while waiting", () => {
    vi.useFakeTimers({ toFake: ["setTimeout"] });
    const frames: Array<() => void> = [];
    vi.stubGlobal("requestAnimationFrame", (cb: () => void) => frames.push(cb));
    vi.stubGlobal("MessageChannel", undefined);
    // One frame runs the callbacks queued before it, then the tasks they posted.
    const nextFrame = () => {
      for (const cb of frames.splice(0)) cb();
      vi.runOnlyPendingTimers();
    };
    const kept = vi.fn();
    const cancelled = vi.fn();
    afterSecondFrame(kept);
    const cancel = afterSecondFrame(cancelled);
    nextFrame();
    expect(kept).not.toHaveBeenCalled();
    cancel();
    nextFrame();
    expect(kept).toHaveBeenCalledTimes(1);
    nextFrame();
    expect(kept).toHaveBeenCalledTimes(1);
    expect(cancelled).not.toHaveBeenCalled();
  });
});

describe("afterNextFrameOr", () => {
  afterEach(() => {
    vi.unstubAllGlobals();
    vi.useRealTimers();
  });

  it.each([
    { first: "frame", then: "bound" },
    { first: "bound", then: "frame" },
  ])("runs once when the $first comes first, not again at the $then", ({ first }) => {
    vi.useFakeTimers({ toFake: ["setTimeout"] });
    const frames: Array<() => void> = [];
    vi.stubGlobal("requestAnimationFrame", (cb: () => void) => frames.push(cb));
    vi.stubGlobal("MessageChannel", undefined);
    const frame = () => {
      for (const cb of frames.splice(0)) cb();
      vi.advanceTimersByTime(0);
    };
    const run = vi.fn();
    afterNextFrameOr(500, run);
    if (first === "frame") frame();
    else vi.advanceTimersByTime(500);
    expect(run).toHaveBeenCalledTimes(1);
    if (first === "frame") vi.advanceTimersByTime(500);
    else frame();
    expect(run).toHaveBeenCalledTimes(1);
  });
});
