import { beforeEach, describe, expect, it } from "vitest";
import { longTaskRateGate, longTaskRecord, longTaskSupported, resetLongTaskObserverForTests } from "./index";

beforeEach(() => resetLongTaskObserverForTests());

describe("long-task records", () => {
  it.each([
    [199.4, null],
    [199.5, 200],
    [250, 250],
  ])("a task of %s ms gives dur_ms %s", (duration, dur) => {
    const record = longTaskRecord({ duration, name: "self" }, 1000);
    expect(record?.dur_ms ?? null).toBe(dur);
  });

  it("takes the container of the first attribution, null without one", () => {
    expect(longTaskRecord({ duration: 300, name: "self", attribution: [{ containerName: "frame", containerType: "iframe" }, { containerName: "x" }] }, 1)).toEqual({
      dur_ms: 300,
      kind: "self",
      container: "frame",
      container_type: "iframe",
    });
    expect(longTaskRecord({ duration: 300, name: "unknown" }, 2)).toMatchObject({ container: null, container_type: null });
  });

  it("keeps 20 records a minute and opens a new window after it", () => {
    const start = 100_000;
    const allowed = Array.from({ length: 25 }, (_, i) => longTaskRateGate(start + i * 1000));
    expect(allowed.filter(Boolean)).toHaveLength(20);
    expect(allowed.slice(20)).toEqual([false, false, false, false, false]);
    expect(longTaskRateGate(start + 60_000)).toBe(false);
    expect(longTaskRateGate(start + 60_001)).toBe(true);
  });

  it("is not supported where the browser has no long-task entries", () => {
    expect(longTaskSupported()).toBe(false);
  });
});
