import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { invoke } from "$lib/bridge";
import { sha256Hex } from "$lib/sha256";
import { installFakeShell, type FakeShell } from "../testing/fakeShell.ts";
import {
  breadcrumbSnapshot,
  errorCodeOf,
  installIpcBreadcrumbs,
  recordConsoleCrumb,
  recordIpcCrumb,
  resetBreadcrumbsForTests,
} from "./index.ts";

describe("breadcrumbs", () => {
  let shell: FakeShell;
  beforeEach(() => {
    resetBreadcrumbsForTests();
    shell = installFakeShell({ append_park_event: () => null });
  });
  afterEach(() => shell.uninstall());
  const parkEvents = () => shell.callsOf("append_park_event").map((c) => (c.args as { entry: Record<string, unknown> }).entry);

  it("keeps the last 300 calls and counts what it dropped", () => {
    for (let i = 0; i < 301; i++) recordIpcCrumb("cmd", 1.4, i);
    const snap = breadcrumbSnapshot();
    expect(snap.ipc).toHaveLength(300);
    expect(snap.ipc[0]!.ts).toBe(1);
    expect(snap.dropped).toEqual({ ipc: 1, console: 0 });
    expect(snap.caps).toEqual({ ipc: 300, console: 150 });
    expect(snap.ipc[0]).toEqual({ ts: 1, level: "info", name: "cmd", data: { dur_ms: 1 } });
  });

  it("limits ipc_error park events to one a minute per command and code", () => {
    recordIpcCrumb("conv_load", 5, 0, "forbidden");
    recordIpcCrumb("conv_load", 5, 30_000, "forbidden");
    recordIpcCrumb("conv_load", 5, 61_000, "forbidden");
    recordIpcCrumb("conv_load", 5, 62_000, "missing_file");
    expect(parkEvents()).toEqual([
      expect.objectContaining({ event: "ipc_error", cmd: "conv_load", error_code: "forbidden", dur_ms: 5, flavor: "public", slot: 0, worktree: "" }),
      expect.objectContaining({ error_code: "forbidden" }),
      expect.objectContaining({ error_code: "missing_file" }),
    ]);
    expect(breadcrumbSnapshot().ipc[0]).toMatchObject({ level: "error", data: { dur_ms: 5, error_code: "forbidden" } });
  });

  it("records a failing append_park_event in the ring without a park event", () => {
    recordIpcCrumb("append_park_event", 2, 0, "disk full");
    recordIpcCrumb("network_audit_append_batch", 2, 0, "disk full");
    expect(breadcrumbSnapshot().ipc).toHaveLength(2);
    expect(parkEvents()).toEqual([]);
  });

  it("is fed by the command bridge once installed, its failures reported as park events", async () => {
    installIpcBreadcrumbs();
    shell.on("boom", () => { throw null; });
    await invoke("append_park_event", { entry: {} });
    await expect(invoke("boom")).rejects.toBeNull();
    expect(breadcrumbSnapshot().ipc.map((c) => [c.name, c.level, c.data.error_code])).toEqual([
      ["append_park_event", "info", undefined],
      ["boom", "error", "error"],
      ["append_park_event", "info", undefined],
    ]);
  });

  it.each([
    [{ code: "forbidden" }, "forbidden"],
    [{ kind: "Nope", code: "  rate_limited now" }, "rate_limited"],
    [new Error("Not found"), "error"],
    [new Error("timeout after 5s"), "timeout"],
    ["settings store unavailable", "settings"],
    [{ code: "ab" }, "error"],
    // A word that is a key or an id reads "error": past 24 characters, or past 4 digits; its
    // twins, a code of 24 characters and one with a few digits, are kept.
    [new Error("a94a8fe5ccb19ba61c4c0873d391e987982fbbd3 refusée"), "error"],
    [{ code: "quota_exceeded_for_the_day" }, "error"],
    [{ code: "e12345" }, "error"],
    [{ code: "quota_exceeded_for_today" }, "quota_exceeded_for_today"],
    [{ code: "http_5030" }, "http_5030"],
    [{ message: "quota_exceeded" }, "quota_exceeded"],
    [null, "error"],
  ])("codes %j as %s", (err, code) => {
    expect(errorCodeOf(err)).toBe(code);
  });

  it("never takes a key for a code, and hands out a bounded set of codes", async () => {
    expect(errorCodeOf(new Error("sk_live_abcdefghijklmnop refused"))).toBe("error");
    expect(errorCodeOf({ code: "hf_abcdefghijklmnopqrstuvwxyz" })).toBe("error");
    expect(errorCodeOf({ code: "not_found" })).toBe("not_found");
    recordIpcCrumb("cmd", 1, 0, { code: "not_found" });
    for (let i = 0; i < 70; i++) recordIpcCrumb("cmd", 1, i + 1, { code: `code_${i}` });
    recordIpcCrumb("cmd", 1, 100, { code: "not_found" });
    // The first codes stay as they were; past the bound, new ones read "error".
    const codes = breadcrumbSnapshot().ipc.map((c) => c.data.error_code);
    expect([codes[0], codes[1], codes[62], codes[63], codes[64], codes[70], codes[71]]).toEqual(["not_found", "code_0", "code_61", "code_62", "error", "error", "not_found"]);
    await vi.waitFor(() => expect(parkEvents().length).toBeGreaterThan(0));
    // The park journal sees the bounded codes and "error", nothing else.
    const journal = new Set(parkEvents().map((e) => e.error_code));
    expect(journal.has("code_69")).toBe(false);
    expect([journal.has("code_62"), journal.has("error")]).toEqual([true, true]);
    // The classifier itself is never bounded: its callers decide by the code.
    expect(errorCodeOf({ code: "forbidden" })).toBe("forbidden");
  });

  it("tags console crumbs and finds their error class", () => {
    recordConsoleCrumb("warn", ["[boot-js] main exécuté", "· +12ms"]);
    recordConsoleCrumb("error", ["Uncaught TypeError: x is undefined"]);
    const [a, b] = breadcrumbSnapshot().console;
    expect(a).toMatchObject({ level: "warn", name: "boot-js", data: { error_class: null, length: "[boot-js] main exécuté · +12ms".length } });
    expect(a!.data.hash).toBe(sha256Hex("[boot-js] main exécuté · +12ms").slice(0, 8));
    expect(b).toMatchObject({ name: "untagged", data: { error_class: "TypeError" } });
    // Worked out once, when first read: a later snapshot reads the same.
    expect(breadcrumbSnapshot().console).toEqual([a, b]);
  });
});
