import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeShell, type FakeShell } from "$lib/testing/fakeShell";
import { contextLoadRecords, contextSourcesForReport, instructionFilesDenial, recordContextLoadError, resetContextLoadsForTests } from "./contextLoads";

let shell: FakeShell;
let warn: { mock: { calls: unknown[][] }; mockRestore: () => void };
const failedEvents = () =>
  shell
    .callsOf("append_park_event")
    .map((c) => (c.args as { entry: Record<string, unknown> }).entry)
    .filter((e) => e.event === "context_source_failed");
const settle = () => new Promise((r) => setTimeout(r, 0));

beforeEach(() => {
  resetContextLoadsForTests();
  shell = installFakeShell({ append_park_event: () => null });
  warn = vi.spyOn(console, "warn").mockImplementation(() => {});
});
afterEach(() => {
  shell.uninstall();
  warn.mockRestore();
});

describe("context sources that could not be read", () => {
  it("warns once and journals one event for a denied or unreadable file, nothing for a missing one", async () => {
    recordContextLoadError("context_file", "/home/u/p/AGENTS.md", "forbidden path: outside the scopes");
    recordContextLoadError("context_file", "/home/u/p/AGENTS.md", "forbidden path: outside the scopes");
    recordContextLoadError("context_file", "/home/u/p/CLAUDE.md", new Error("EIO: i/o error"));
    recordContextLoadError("context_file", "/home/u/p/CLAUDE.md", new Error("EIO: i/o error"));
    recordContextLoadError("context_file", "/home/u/p/GEMINI.md", { code: "not_found", message: "x" });
    recordContextLoadError("context_dir", "/home/u/p/.claude", "read_dir: No such file or directory (os error 2)");
    await settle();
    expect(warn.mock.calls.map((c) => c[0])).toEqual([
      "[context] context_file denied (forbidden) /home/u/p/AGENTS.md",
      "[context] context_file unreadable (error) /home/u/p/CLAUDE.md",
    ]);
    expect(failedEvents()).toEqual([
      expect.objectContaining({ kind: "context_file", status: "denied", error_code: "forbidden" }),
      expect.objectContaining({ kind: "context_file", status: "unreadable", error_code: "error" }),
    ]);
    expect(failedEvents()[0]).not.toHaveProperty("path");
    expect(contextLoadRecords().map((r) => r.status)).toEqual(["denied", "unreadable", "missing", "missing"]);
    expect(instructionFilesDenial("/home/u/p")).toBe("scope");
  });

  it("lists the records for a report without folder or file names", () => {
    recordContextLoadError("context_file", "/home/u/p/docs/plan.docx", "forbidden");
    const [listed] = contextSourcesForReport("/home/u/p");
    expect(listed!.path).toMatch(/^<projet>\/docs\/#[0-9a-f]{8}\.docx$/);
    expect(listed).not.toHaveProperty("error");
  });
});
