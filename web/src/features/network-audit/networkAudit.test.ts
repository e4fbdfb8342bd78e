import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeShell, type FakeShell } from "$lib/testing/fakeShell";
import {
  auditedFetch,
  auditedWebSocket,
  configureNetworkAudit,
  installNetworkAudit,
  auditedPageFetch,
  auditBase,
  exportNetworkAudit,
  featureOfPath,
  flushNetworkAudit,
  INCOMPLETE_COLLECTION,
  loadNetworkAuditSnapshot,
  purgeNetworkAudit,
  recordNetworkAuditEvent,
  resetNetworkAuditForTests,
  type NetworkAuditEvent,
} from "./networkAudit";

let shell: FakeShell;
const batches: NetworkAuditEvent[][] = [];

beforeEach(() => {
  resetNetworkAuditForTests();
  batches.length = 0;
  shell = installFakeShell({
    network_audit_append_batch: (a: { events: NetworkAuditEvent[] }) => {
      batches.push(a.events);
      return null;
    },
    network_audit_snapshot: () => ({ events: [], recent_max_events: 500 }),
    network_audit_export: () => "{}\n",
    network_audit_purge: () => null,
  });
});
afterEach(() => shell.uninstall());

const ev = (i: number): NetworkAuditEvent => ({
  timestamp_utc: new Date(0).toISOString(),
  correlation_id: `net-x-${i}`,
  transport: "web-fetch",
  feature: "appel-applicatif",
  origin: "https://a.example",
  method: "GET",
  phase: "attempt",
});

describe("records", () => {
  it.each([
    ["/ai/models", "catalogue-modeles"],
    ["/v2/ai/proxy", "conversation-ia"],
    ["/ai/transcribe/ws", "dictee"],
    ["/logs/x", "logs-backend"],
    ["/autre", "appel-applicatif"],
  ])("path %s is feature %s", (path, feature) => expect(featureOfPath(path)).toBe(feature));

  it("keeps only the origin, never the path or query, and skips other schemes", () => {
    const base = auditBase("https://api.example:8443/ai/proxy?key=secret", "web-fetch", "post")!;
    expect(base).toMatchObject({ origin: "https://api.example:8443", method: "POST", feature: "conversation-ia" });
    expect(JSON.stringify(base)).not.toContain("secret");
    expect(base.correlation_id).toMatch(/^net-[0-9a-z]+-[0-9a-z]+$/);
    expect(auditBase("data:text/plain,x", "web-fetch")).toBeNull();
    expect(auditBase("blob:https://a/1", "web-fetch")).toBeNull();
  });

  it("audits a fetch with attempt, delegated and headers, returning the response unchanged", async () => {
    const res = new Response("x", { status: 404 });
    const out = await auditedFetch(async () => res, "https://h.example/ai/models", undefined, "plugin-http");
    expect(out).toBe(res);
    await flushNetworkAudit(true);
    const phases = batches.flat().map((e) => [e.phase, e.result, e.status]);
    expect(phases).toEqual([
      ["attempt", undefined, undefined],
      ["delegated", undefined, undefined],
      ["headers", "headers-error", 404],
    ]);
  });

  it("records a transport failure and rethrows it unchanged", async () => {
    const boom = new TypeError("Failed to fetch");
    await expect(auditedPageFetch("http://127.0.0.1:1/x")).rejects.toBeInstanceOf(TypeError);
    await expect(auditedFetch(() => Promise.reject(boom), "https://h/x", undefined, "web-fetch")).rejects.toBe(boom);
    await flushNetworkAudit(true);
    expect(batches.flat().filter((e) => e.phase === "failure").map((e) => e.result)).toEqual(["transport-error", "transport-error"]);
  });
});

describe("queue", () => {
  it("keeps the newest 200 of 250 events while the back end is unreachable", async () => {
    shell.on("network_audit_append_batch", () => {
      throw "Command network_audit_append_batch not found";
    });
    for (let i = 0; i < 250; i++) recordNetworkAuditEvent(ev(i));
    await flushNetworkAudit(true);
    const snap = await loadNetworkAuditSnapshot();
    expect(snap.collection).toEqual({ dropped_events: 50, ipc_failures: 2, pending_events: 200, degraded: true });
  });

  it("sends batches of at most 100 in order", async () => {
    for (let i = 0; i < 230; i++) recordNetworkAuditEvent(ev(i));
    await flushNetworkAudit(true);
    expect(batches.map((b) => b.length)).toEqual([100, 100]);
    expect(batches[0]![0]!.correlation_id).toBe("net-x-30");
  });

  it("flushes 120 ms after the first event", async () => {
    vi.useFakeTimers();
    try {
      recordNetworkAuditEvent(ev(1));
      recordNetworkAuditEvent(ev(2));
      await vi.advanceTimersByTimeAsync(119);
      expect(batches).toHaveLength(0);
      await vi.advanceTimersByTimeAsync(1);
      expect(batches.map((b) => b.length)).toEqual([2]);
    } finally {
      vi.useRealTimers();
    }
  });
});

describe("exclusive operations", () => {
  it("refuses purge and export while a batch fails, and answers the snapshot degraded", async () => {
    shell.on("network_audit_append_batch", () => {
      throw "journal indisponible";
    });
    recordNetworkAuditEvent(ev(1));
    await expect(purgeNetworkAudit()).rejects.toBe(INCOMPLETE_COLLECTION);
    await expect(exportNetworkAudit()).rejects.toBe(INCOMPLETE_COLLECTION);
    expect(shell.callsOf("network_audit_purge")).toHaveLength(0);
    const snap = await loadNetworkAuditSnapshot();
    expect(snap.collection.degraded).toBe(true);
    expect(snap.recent_max_events).toBe(500);
  });

  it("sees every event queued before it", async () => {
    recordNetworkAuditEvent(ev(1));
    const text = await exportNetworkAudit();
    expect(text).toBe("{}\n");
    const order = shell.calls.map((c) => c.cmd);
    expect(order.indexOf("network_audit_append_batch")).toBeLessThan(order.indexOf("network_audit_export"));
  });
});

describe("channels", () => {
  it("audits a relative path with the page's own origin", () => {
    expect(auditBase("/ai/models", "web-fetch")!.origin).toBe("http://localhost");
  });

  it("records a refused beacon as a failure", async () => {
    const nav = { sendBeacon: () => false } as unknown as Navigator;
    const realNav = Object.getOwnPropertyDescriptor(globalThis, "navigator");
    Object.defineProperty(globalThis, "navigator", { value: nav, configurable: true });
    const realFetch = globalThis.fetch;
    try {
      installNetworkAudit();
      expect(navigator.sendBeacon("https://t.example/telemetry/errors", "x")).toBe(false);
      await flushNetworkAudit(true);
      expect(batches.flat().map((e) => [e.transport, e.method, e.phase, e.result])).toEqual([
        ["web-beacon", "POST", "attempt", undefined],
        ["web-beacon", "POST", "failure", "browser-refused"],
      ]);
    } finally {
      globalThis.fetch = realFetch;
      if (realNav) Object.defineProperty(globalThis, "navigator", realNav);
    }
  });

  it("records a socket dropped by the server with its close code", async () => {
    class FakeSocket extends EventTarget {
      constructor(public url: string) {
        super();
        queueMicrotask(() => {
          this.dispatchEvent(new Event("open"));
          this.dispatchEvent(Object.assign(new Event("close"), { wasClean: false, code: 1006 }));
        });
      }
    }
    const real = (globalThis as any).WebSocket;
    (globalThis as any).WebSocket = FakeSocket;
    try {
      auditedWebSocket("wss://api.example/ai/transcribe/ws", "dictee-temps-reel", 2);
      await new Promise((r) => setTimeout(r, 0));
      await flushNetworkAudit(true);
      expect(batches.flat().map((e) => [e.phase, e.result, e.status, e.retry, e.feature])).toEqual([
        ["attempt", undefined, undefined, 2, "dictee-temps-reel"],
        ["open", "socket-open", undefined, 2, "dictee-temps-reel"],
        ["finish", "socket-dropped", 1006, 2, "dictee-temps-reel"],
      ]);
    } finally {
      (globalThis as any).WebSocket = real;
    }
  });

  it("files one late-abort report per call site for the shell's HTTP service", async () => {
    const reports: string[] = [];
    configureNetworkAudit({ reportManualError: (code, detail) => void reports.push(code + " " + detail) });
    for (let i = 0; i < 2; i++) {
      const ctl = new AbortController();
      await auditedFetch(async () => new Response("x"), "https://h.example/ai/models", { signal: ctl.signal }, "plugin-http");
      ctl.abort();
    }
    configureNetworkAudit({ reportManualError: () => {} });
    expect(reports).toHaveLength(1);
    expect(reports[0]).toMatch(/^http\.abort_after_response catalogue-modeles · /);
  });
});
