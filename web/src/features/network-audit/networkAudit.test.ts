import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeShell, type FakeShell } from "$lib/testing/fakeShell";
import {
  auditedFetch,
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
