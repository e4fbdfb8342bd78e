import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeShell, refuseShellFileService, type FakeShell } from "$lib/testing/fakeShell";
import { memoryStorage, setGuardStorage } from "$features/agent-guards";
import { executeTool } from "./index";

// The connector's chunk cannot be fetched (an update replaced the page's files, say).
vi.mock("./executors/connector", () => {
  throw new Error("Importing a module script failed.");
});

let shell: FakeShell;
beforeEach(() => {
  setGuardStorage(memoryStorage());
  shell = refuseShellFileService(installFakeShell({ append_park_event: () => null }));
  vi.spyOn(console, "info").mockImplementation(() => {});
  vi.spyOn(console, "warn").mockImplementation(() => {});
});
afterEach(() => {
  shell.uninstall();
  setGuardStorage(null);
  vi.restoreAllMocks();
});

describe("a tool loaded at its first call", () => {
  it("answers with the part's clear error when its chunk cannot load, and tries again at the next call", async () => {
    const call = { id: "1", name: "connector", input: { action: "status", provider: "graph" } };
    for (let i = 0; i < 2; i++) {
      const r = await executeTool(call, { projectPath: "/p", convId: "c" });
      expect(r.isError).toBe(true);
      expect(r.output).toMatch(/^Outil connector : chargement impossible — /);
    }
  });
});
