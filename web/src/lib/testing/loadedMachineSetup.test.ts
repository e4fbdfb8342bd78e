// The setup's bound: a state reached after the default second of vi.waitFor still passes, and a
// test's own bound still holds.
import { describe, expect, it, vi } from "vitest";

describe("waits on a loaded machine", () => {
  it("polls past one second for a state that comes late", async () => {
    const at = Date.now() + 1_500;
    await vi.waitFor(() => expect(Date.now()).toBeGreaterThanOrEqual(at));
    await expect(vi.waitUntil(() => Date.now() >= at + 200)).resolves.toBe(true);
  });

  it("keeps a bound the test gives", async () => {
    await expect(vi.waitFor(() => expect(false).toBe(true), { timeout: 100 })).rejects.toThrow();
  });
});
