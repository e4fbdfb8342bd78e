import { afterEach, describe, expect, it, vi } from "vitest";
import { afterSecondFrame } from "./frame.ts";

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
