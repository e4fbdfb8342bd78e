import { afterEach, describe, expect, it, vi } from "vitest";
import { BootBarrier, REQUIRED_PHASES } from "./barrier.ts";
import { installBootIdentity } from "./bootId.ts";

type Call = { cmd: string; args: any };

function fakeInvoke(answers: { begin?: () => unknown; ack?: (g: number) => unknown } = {}) {
  const calls: Call[] = [];
  const invoke = vi.fn(async (cmd: string, args?: any) => {
    calls.push({ cmd, args });
    const op = args?.counters?.boot_offer?.op;
    if (op === "begin") return answers.begin ? answers.begin() : 7;
    if (op === "ack") return answers.ack ? answers.ack(args.counters.boot_offer.generation) : args.counters.boot_offer.generation;
    return null;
  }) as any;
  return { calls, invoke };
}

const ops = (calls: Call[]) => calls.map((c) => c.args.counters.boot_offer);

async function finish(barrier: BootBarrier) {
  for (const p of REQUIRED_PHASES) barrier.mark(p, "resolved");
  await barrier.roundtrip;
}

describe("boot barrier", () => {
  afterEach(() => delete (globalThis as any).__kelvraBoot);

  it("offers begin, configure and ack with begin's generation in the main window", async () => {
    installBootIdentity("b1");
    const { calls, invoke } = fakeInvoke();
    const barrier = new BootBarrier("b1", { isMain: true, invoke, windowVisible: async () => false });
    barrier.configure(true);
    await finish(barrier);
    expect(ops(calls)).toEqual([
      { op: "begin", boot_id: "b1" },
      { op: "configure", boot_id: "b1", generation: 7, enabled: true },
      { op: "ack", boot_id: "b1", generation: 7 },
    ]);
    expect(barrier.steps.get("native_roundtrip")).toBe("resolved");
  });

  it("sends nothing from another window", async () => {
    installBootIdentity("b2");
    const { calls, invoke } = fakeInvoke();
    const barrier = new BootBarrier("b2", { isMain: false, invoke, windowVisible: async () => true });
    barrier.configure(true);
    await finish(barrier);
    expect(calls).toEqual([]);
  });

  it("waits for all five phases; a rejected phase holds the ack until it resolves again", async () => {
    installBootIdentity("b3");
    const { calls, invoke } = fakeInvoke();
    const barrier = new BootBarrier("b3", { isMain: true, invoke, windowVisible: async () => true });
    for (const p of REQUIRED_PHASES.slice(0, 4)) barrier.mark(p, "resolved");
    barrier.mark("restore", "rejected");
    barrier.mark("show", "resolved");
    expect(barrier.roundtrip).toBeNull();
    barrier.mark("restore", "resolved");
    await barrier.roundtrip;
    expect(ops(calls).map((o) => o.op)).toEqual(["begin", "ack"]);
  });

  it.each([
    ["a newer boot took over the page", () => installBootIdentity("other"), {}],
    ["the back end acknowledged another generation", () => {}, { ack: () => 8 }],
    ["the begin offer failed", () => {}, { begin: () => { throw "Command webview_heartbeat not found"; } }],
  ])("swallows the round trip's error when %s", async (_what, before, answers) => {
    installBootIdentity("b4");
    const { calls, invoke } = fakeInvoke(answers);
    const barrier = new BootBarrier("b4", { isMain: true, invoke, windowVisible: async () => true });
    before();
    await finish(barrier);
    expect(barrier.steps.get("native_roundtrip")).toBeUndefined();
    expect(calls.length).toBeLessThanOrEqual(2);
  });

  it("still acknowledges when the window cannot say whether it is visible", async () => {
    installBootIdentity("b5");
    const { calls, invoke } = fakeInvoke();
    const barrier = new BootBarrier("b5", { isMain: true, invoke, windowVisible: async () => { throw "Command plugin:window|is_visible not found"; } });
    await finish(barrier);
    expect(ops(calls).map((o) => o.op)).toEqual(["begin", "ack"]);
  });
});
