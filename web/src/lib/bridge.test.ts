import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { invoke, IPC_SPAN_QUEUE_MAX, resetMissingCommandsForTests, setCallCoalescing } from "./bridge";
import { makeTransport, setTransport } from "$shell/transport";
import { installFakeShell, type FakeShell } from "./testing/fakeShell";
import { fakeIpcServer, type FakeIpcServer } from "./testing/fakeIpcServer";

const w = globalThis as unknown as Window;

function resetGlobals() {
  delete w.__keIpcCounts;
  delete w.__keIpcSpanQueue;
  delete w.__keIpcSpan;
  delete w.__keIpcCrumb;
}

describe("command bridge", () => {
  let shell: FakeShell;
  beforeEach(() => {
    resetGlobals();
    shell = installFakeShell({ ok: () => ({ a: 1 }), fails: () => { throw "boom"; }, nullFail: () => { throw null; } });
  });
  afterEach(() => shell.uninstall());

  it("passes result and arguments through unchanged; absent args become {}", async () => {
    await expect(invoke("ok", { convId: "x" })).resolves.toEqual({ a: 1 });
    await invoke("ok");
    expect(shell.calls.map((c) => c.args)).toEqual([{ convId: "x" }, {}]);
  });

  it.each([
    ["a rejection with a text", "fails", "boom", "boom"],
    ["a rejection with null", "nullFail", null, "error"],
  ])("counts %s as resolved and hands the crumb its error", async (_name, cmd, seen, crumbError) => {
    const crumbs: unknown[][] = [];
    w.__keIpcCrumb = (...a: unknown[]) => void crumbs.push(a);
    await expect(invoke(cmd)).rejects.toBe(seen);
    expect(w.__keIpcCounts![cmd]).toEqual({ issued: 1, resolved: 1, inFlight: 0, maxInFlight: 1 });
    expect(crumbs).toHaveLength(1);
    expect(crumbs[0]![0]).toBe(cmd);
    expect(crumbs[0]![3]).toBe(crumbError);
  });

  it("asks a command the back end lacks once per page load, and refuses it the same way after", async () => {
    await expect(invoke("absent")).rejects.toBe("Command absent not found");
    await expect(invoke("absent", { x: 1 })).rejects.toBe("Command absent not found");
    await expect(invoke("fails")).rejects.toBe("boom");
    await expect(invoke("fails")).rejects.toBe("boom");
    expect(shell.calls.map((c) => c.cmd)).toEqual(["absent", "fails", "fails"]);
  });

  it("gives a success crumb no error argument", async () => {
    const crumbs: unknown[][] = [];
    w.__keIpcCrumb = (...a: unknown[]) => void crumbs.push(a);
    await invoke("ok");
    expect(crumbs[0]).toHaveLength(3);
  });

  it("keeps maxInFlight at 2 after two overlapping calls", async () => {
    let release!: () => void;
    const gate = new Promise<void>((r) => (release = r));
    shell.on("slow", () => gate.then(() => 1));
    const both = Promise.all([invoke("slow"), invoke("slow")]);
    expect(w.__keIpcCounts!.slow!.inFlight).toBe(2);
    release();
    await both;
    expect(w.__keIpcCounts!.slow).toEqual({ issued: 2, resolved: 2, inFlight: 0, maxInFlight: 2 });
  });

  it("queues the first 256 spans before a timing observer exists", async () => {
    for (let i = 0; i < 300; i++) await invoke("ok");
    expect(w.__keIpcSpanQueue).toHaveLength(IPC_SPAN_QUEUE_MAX);
    const [name, dur, start] = w.__keIpcSpanQueue![0]!;
    expect(name).toBe("ok");
    expect(dur).toBeGreaterThanOrEqual(0);
    expect(typeof start).toBe("number");
  });

  it("reports to an installed timing observer instead of queueing", async () => {
    const spans: string[] = [];
    w.__keIpcSpan = (name) => void spans.push(name);
    await invoke("ok");
    expect(spans).toEqual(["ok"]);
    expect(w.__keIpcSpanQueue).toBeUndefined();
  });

  it("lets neither a throwing observer nor a broken global change the outcome", async () => {
    w.__keIpcSpan = () => { throw new Error("x"); };
    w.__keIpcCrumb = () => { throw new Error("y"); };
    await expect(invoke("ok")).resolves.toEqual({ a: 1 });
    expect(w.__keIpcCounts!.ok!.resolved).toBe(1);
    Object.defineProperty(w, "__keIpcCounts", { get() { throw new Error("gone"); }, configurable: true });
    await expect(invoke("ok")).resolves.toEqual({ a: 1 });
    delete w.__keIpcCounts;
  });
});

describe("command bridge over batched calls", () => {
  let server: FakeIpcServer;
  beforeEach(() => {
    resetGlobals();
    resetMissingCommandsForTests();
    server = fakeIpcServer({ ok: () => ({ a: 1 }), fails: () => { throw "boom"; } });
    setTransport(makeTransport({ key: "K", label: "main" }, "http:", server.fetch));
    setCallCoalescing(true);
  });
  afterEach(() => {
    setCallCoalescing(false);
    setTransport(null);
  });

  it("counts, times and records each call of a batch as its own call with its own outcome", async () => {
    const crumbs: unknown[][] = [];
    const spans: string[] = [];
    w.__keIpcCrumb = (...a: unknown[]) => void crumbs.push(a);
    w.__keIpcSpan = (name) => void spans.push(name);
    const outcomes = await Promise.all(
      (["ok", "fails", "absent", "ok"] as const).map((cmd) => invoke(cmd).then((ok) => ({ ok }), (err: unknown) => ({ err }))),
    );
    expect(server.rounds()).toEqual([["ok", "fails", "absent", "ok"]]);
    expect(outcomes).toEqual([{ ok: { a: 1 } }, { err: "boom" }, { err: "Command absent not found" }, { ok: { a: 1 } }]);
    expect(w.__keIpcCounts).toEqual({
      ok: { issued: 2, resolved: 2, inFlight: 0, maxInFlight: 2 },
      fails: { issued: 1, resolved: 1, inFlight: 0, maxInFlight: 1 },
      absent: { issued: 1, resolved: 1, inFlight: 0, maxInFlight: 1 },
    });
    expect(spans.sort()).toEqual(["absent", "fails", "ok", "ok"]);
    expect(crumbs.map((c) => [c[0], c.length === 4 ? c[3] : "—"]).sort()).toEqual([
      ["absent", "Command absent not found"],
      ["fails", "boom"],
      ["ok", "—"],
      ["ok", "—"],
    ]);
  });

  it("remembers a command found missing inside a batch and asks no more for it", async () => {
    await Promise.allSettled([invoke("absent"), invoke("ok")]);
    await Promise.allSettled([invoke("absent", { x: 1 }), invoke("fails"), invoke("ok")]);
    expect(server.rounds()).toEqual([["absent", "ok"], ["fails", "ok"]]);
    await expect(invoke("absent")).rejects.toBe("Command absent not found");
  });

  it("keeps the named integers of an answer exact: such a call goes alone", async () => {
    const sent: string[] = [];
    const fetchImpl = async (url: string) => {
      sent.push(url);
      return new Response('{"window_id":4366364484126727356}', { status: 200 });
    };
    setTransport(makeTransport({ key: "K", label: "main" }, "http:", fetchImpl as unknown as typeof fetch));
    const [capture] = await Promise.allSettled([invoke("ui_issue_capture_webview", {}, { exactIntegers: ["window_id"] }), invoke("ok"), invoke("ok")]);
    expect(capture).toEqual({ status: "fulfilled", value: { window_id: "4366364484126727356" } });
    expect(sent).toEqual(["/ipc/ui_issue_capture_webview", "/ipc/__batch"]);
  });
});
