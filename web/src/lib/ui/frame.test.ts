import { afterEach, describe, expect, it, vi } from "vitest";
import { afterNextFrameOr, afterSecondFrame } from "./frame.ts";

// Frames on demand: one frame runs the callbacks queued before it, then the tasks they posted.
function fakeFrames(): () => void {
  vi.useFakeTimers({ toFake: ["setTimeout"] });
  const frames: Array<() => void> = [];
  vi.stubGlobal("requestAnimationFrame", (cb: () => void) => frames.push(cb));
  vi.stubGlobal("MessageChannel", undefined);
  return () => {
    for (const cb of frames.splice(0)) cb();
    vi.advanceTimersByTime(0);
  };
}

describe("frame callbacks", () => {
  afterEach(() => {
    vi.unstubAllGlobals();
    vi.useRealTimers();
  });

  it("afterSecondFrame runs after two frames, and never once cancelled while waiting", () => {
    const nextFrame = fakeFrames();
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

  it("afterSecondFrame with a bound runs at the bound where no frame is ever painted, once, and never once cancelled", () => {
    fakeFrames();
    const run = vi.fn();
    const cancelled = vi.fn();
    afterSecondFrame(run, 1500);
    const cancel = afterSecondFrame(cancelled, 1500);
    vi.advanceTimersByTime(1499);
    expect(run).not.toHaveBeenCalled();
    cancel();
    vi.advanceTimersByTime(1);
    expect(run).toHaveBeenCalledTimes(1);
    vi.advanceTimersByTime(5000);
    expect(run).toHaveBeenCalledTimes(1);
    expect(cancelled).not.toHaveBeenCalled();
  });

  it("afterSecondFrame with a bound runs after two frames when they come first, not again at the bound", () => {
    const nextFrame = fakeFrames();
    const run = vi.fn();
    afterSecondFrame(run, 1500);
    nextFrame();
    expect(run).not.toHaveBeenCalled();
    nextFrame();
    expect(run).toHaveBeenCalledTimes(1);
    vi.advanceTimersByTime(1500);
    expect(run).toHaveBeenCalledTimes(1);
  });

  it.each([
    { first: "frame", then: "bound" },
    { first: "bound", then: "frame" },
  ])("afterNextFrameOr runs once when the $first comes first, not again at the $then", ({ first }) => {
    const nextFrame = fakeFrames();
    const run = vi.fn();
    afterNextFrameOr(500, run);
    if (first === "frame") nextFrame();
    else vi.advanceTimersByTime(500);
    expect(run).toHaveBeenCalledTimes(1);
    if (first === "frame") vi.advanceTimersByTime(500);
    else nextFrame();
    expect(run).toHaveBeenCalledTimes(1);
  });

  it("afterNextFrameOr waits for a shown page's frame however late it comes", () => {
    const nextFrame = fakeFrames();
    vi.stubGlobal("document", { visibilityState: "visible" });
    const run = vi.fn();
    afterNextFrameOr(500, run);
    vi.advanceTimersByTime(5000);
    expect(run).not.toHaveBeenCalled();
    nextFrame();
    expect(run).toHaveBeenCalledTimes(1);
  });
});
