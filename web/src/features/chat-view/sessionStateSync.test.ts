// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { registerWakeCondition, resetWakeFamiliesForTests, runWakeTick } from "$lib/liveness";
import { ChatStore } from "$features/chat-store/chatStore.svelte";
import {
  APPLIED_DONE_TITLE_KEY,
  applySessionState,
  installSessionStateSync,
  openQuestionGate,
  repairIdentityOf,
  resetSessionStateSyncForTests,
  syncUsage,
} from "./sessionStateSync";

function memory(): Pick<Storage, "getItem" | "setItem"> & { data: Map<string, string> } {
  const data = new Map<string, string>();
  return { data, getItem: (k) => data.get(k) ?? null, setItem: (k, v) => void data.set(k, v) };
}

function setup(convIds: string[], storage = memory(), folderExists: (path: string) => Promise<boolean> = async () => true) {
  const stores = convIds.map((id) => {
    const s = new ChatStore({ fresh: true });
    s.convId = id;
    return s;
  });
  const invoke = vi.fn(async (_cmd: string, _args?: Record<string, unknown>) => ({}) as never);
  const normalize = vi.fn();
  installSessionStateSync({ tabs: { tabs: stores.map((store) => ({ store })), normalizeConvGroups: normalize }, invoke, storage, folderExists });
  return { stores, invoke, normalize, storage };
}

// The conversation's document as the back end keeps it: read whole, changed field by field.
function storedDocument(invoke: ReturnType<typeof setup>["invoke"], doc: Record<string, unknown>): Record<string, unknown> {
  invoke.mockImplementation(async (cmd: string, args?: Record<string, unknown>) => {
    if (cmd === "session_state_read") return { state: { ...doc } } as never;
    const op = args?.op as { operation?: string; field?: string; value?: unknown } | undefined;
    if (cmd === "session_state_update" && op?.operation === "set_field") doc[op.field!] = op.value;
    return {} as never;
  });
  return doc;
}
const writes = (invoke: ReturnType<typeof setup>["invoke"]) => invoke.mock.calls.filter(([cmd]) => cmd === "session_state_update").map(([, a]) => (a as any).op);

afterEach(() => {
  resetSessionStateSyncForTests();
  resetWakeFamiliesForTests();
  vi.restoreAllMocks();
  vi.useRealTimers();
});

describe("applying a document to the tabs of its conversation", () => {
  it("derives the group flags: a middle member is done and continues the first", () => {
    const { stores, normalize } = setup(["b", "b", "c"]);
    applySessionState("b", { convgroup_id: "g", convgroup_title: "API", convgroup_page: 2, convgroup_members: ["a", "b", "c"] });
    for (const s of stores.slice(0, 2)) expect(s).toMatchObject({ handoverState: "done", handoverSourceConvId: "a", handoverGroupTitle: "API", handoverGroupPage: 2 });
    expect(stores[2]!.sessionState).toBeNull();
    applySessionState("c", { convgroup_id: "g", convgroup_members: ["a", "b", "c"] });
    expect(stores[2]).toMatchObject({ handoverState: "none", handoverSourceConvId: "b" });
    expect(normalize).toHaveBeenCalled();
  });

  it("a cleared document empties every tab of the conversation", () => {
    const { stores } = setup(["x", "x"]);
    applySessionState("x", { sujet: "s", convgroup_title: "T", convgroup_page: 1 });
    applySessionState("x", null);
    for (const s of stores) expect([s.sessionState, s.handoverGroupTitle, s.handoverGroupPage]).toEqual([null, null, null]);
  });

  it("applies a final title once, also after a reload of the page", () => {
    const storage = memory();
    const { stores } = setup(["d"], storage);
    applySessionState("d", { done_title: "✅ Fini" });
    applySessionState("d", { done_title: "✅ Fini" });
    expect(stores[0]).toMatchObject({ convTitle: "✅ Fini", convTitleSource: "terminal" });
    expect(JSON.parse(storage.data.get(APPLIED_DONE_TITLE_KEY)!)).toEqual({ d: "✅ Fini" });
    resetSessionStateSyncForTests();
    const again = setup(["d"], storage);
    again.stores[0]!.convTitle = "renommée depuis";
    applySessionState("d", { done_title: "✅ Fini" });
    expect(again.stores[0]!.convTitle).toBe("renommée depuis");
  });

  it("derives the repair session's id8 and name from its worktree folder", async () => {
    expect(repairIdentityOf("/p/.claude/worktrees/is-3-menu-9f00ab12")).toEqual({ id8: "9f00ab12", nom: "is/3-menu" });
    expect(repairIdentityOf("/p/is-3-menu-9f00ab1")).toBeNull();
    const { stores, invoke } = setup(["r"]);
    const doc = storedDocument(invoke, { chrono_started_at: 1, nom: "" });
    stores[0]!.projectPath = "/p/.claude/worktrees/is-3-menu-9f00ab12/";
    applySessionState("r", { ...doc });
    await vi.waitFor(() => expect(doc.nom).toBe("is/3-menu"));
    expect(writes(invoke)).toEqual([
      { operation: "set_field", field: "id8", value: "9f00ab12" },
      { operation: "set_field", field: "nom", value: "is/3-menu" },
    ]);
    expect(stores[0]).toMatchObject({ convTitle: "is/3-menu", convTitleSource: "seed" });
  });

  it("keeps the name a launch gave while the worktree was being checked", async () => {
    let folderChecked!: (exists: boolean) => void;
    const { stores, invoke } = setup(["r"], memory(), () => new Promise((done) => (folderChecked = done)));
    const doc = storedDocument(invoke, { chrono_started_at: 1, nom: "" });
    stores[0]!.projectPath = "/p/.claude/worktrees/is-3-menu-9f00ab12/";
    applySessionState("r", { ...doc });
    await vi.waitFor(() => expect(folderChecked).toBeDefined());
    // The launch names the session from its branch meanwhile.
    Object.assign(doc, { id8: "9f00ab12", nom: "is/3-menu-9f00ab12" });
    folderChecked(true);
    // Every answer here is immediate: a few turns let the derivation end, whatever it does.
    for (let i = 0; i < 10; i++) await new Promise((r) => setTimeout(r, 0));
    expect(writes(invoke)).toEqual([]);
    expect(doc.nom).toBe("is/3-menu-9f00ab12");
  });
});

describe("what the page writes into the document", () => {
  it("sends identical usage totals once, and again after a failed send", async () => {
    const { stores, invoke } = setup(["u"]);
    syncUsage(stores[0]!);
    syncUsage(stores[0]!);
    expect(invoke).toHaveBeenCalledTimes(1);
    expect((invoke.mock.calls[0]![1] as any).op).toEqual({ operation: "set_usage", tok_in: 0, tok_out: 0, tok_cr: 0, tok_cw: 0, context_tokens: 0, cost_usd: 0, rounds: 0 });
    invoke.mockRejectedValueOnce(new Error("down"));
    resetSessionStateSyncForTests();
    const again = setup(["u"]);
    again.invoke.mockRejectedValueOnce(new Error("down"));
    syncUsage(again.stores[0]!);
    await Promise.resolve();
    await Promise.resolve();
    syncUsage(again.stores[0]!);
    expect(again.invoke).toHaveBeenCalledTimes(2);
  });

  it("opens a question gate with the first 160 characters of the question", () => {
    const { invoke } = setup(["g"]);
    openQuestionGate("g", `  ${"q".repeat(300)}  `);
    openQuestionGate("g", "   ");
    expect(invoke).toHaveBeenCalledTimes(1);
    expect(invoke.mock.calls[0]![1]).toEqual({ convId: "g", op: { operation: "gate_open", label: "q".repeat(160), kind: null } });
  });
});

describe("the chronometer's ticks", () => {
  // The scheduler's own 5 s interval stays still: each test gives the tick times itself.
  beforeEach(() => vi.useFakeTimers());
  const RUNNING = { chrono_started_at: 1 };
  const flushes = (invoke: ReturnType<typeof setup>["invoke"]) =>
    invoke.mock.calls.filter(([cmd]) => cmd === "session_state_chrono").map(([, a]) => a);

  it("are the wake scheduler's family: paused while no chronometer runs, every 60 s when idle, every 15 s when busy", () => {
    const { stores, invoke } = setup(["c", "c", "d", "e"]);
    stores[3]!.sessionState = { chrono_started_at: 1, done_title: "Fini" };
    expect(runWakeTick(0)).not.toContain("session_chrono");
    for (const s of stores.slice(0, 2)) s.sessionState = RUNNING;
    stores[2]!.sessionState = RUNNING;
    // Paused until now, the family waits a full period from its last skipped tick.
    const ran = [5_000, 20_000, 65_000, 70_000].filter((t) => runWakeTick(t).includes("session_chrono"));
    expect(ran).toEqual([65_000]);
    // One flush per conversation with a running chronometer, then its usage.
    expect(flushes(invoke)).toEqual([
      { convId: "c", mode: "flush", kind: "wait_user" },
      { convId: "d", mode: "flush", kind: "wait_user" },
    ]);
    expect(invoke.mock.calls.filter(([, a]) => (a as any)?.op?.operation === "set_usage").map(([, a]) => (a as any).convId)).toEqual(["c", "d"]);

    registerWakeCondition("busy", () => true);
    expect([80_000, 85_000].filter((t) => runWakeTick(t).includes("session_chrono"))).toEqual([80_000]);
  });

  it("skip a hidden page, which is flushed once when it hides", () => {
    const { stores, invoke } = setup(["h"]);
    stores[0]!.sessionState = RUNNING;
    let visibility: DocumentVisibilityState = "visible";
    vi.spyOn(document, "visibilityState", "get").mockImplementation(() => visibility);
    visibility = "hidden";
    document.dispatchEvent(new Event("visibilitychange"));
    expect(flushes(invoke)).toEqual([{ convId: "h", mode: "flush", kind: "wait_user" }]);
    expect([0, 60_000, 120_000].some((t) => runWakeTick(t).includes("session_chrono"))).toBe(false);
    expect(flushes(invoke)).toHaveLength(1);
  });

  it("stop with the sync", () => {
    const { stores } = setup(["s"]);
    stores[0]!.sessionState = RUNNING;
    resetSessionStateSyncForTests();
    expect(runWakeTick(0)).not.toContain("session_chrono");
  });
});
