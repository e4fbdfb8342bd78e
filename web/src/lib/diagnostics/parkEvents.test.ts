import { afterEach, describe, expect, it } from "vitest";
import { installFakeShell, type FakeShell } from "../testing/fakeShell.ts";
import { breadcrumbSnapshot, installConsoleCapture, pageParkEntry, recordPageParkEvent, resetBreadcrumbsForTests, setCurrentConversationProvider } from "./index.ts";

describe("page park events", () => {
  let shell: FakeShell | undefined;
  afterEach(() => {
    shell?.uninstall();
    setCurrentConversationProvider(null);
    delete (globalThis as any).__kelvraBoot;
  });

  it("puts the page context first, then the conversation, then the detail", () => {
    (globalThis as any).__kelvraBoot = { id: "0123456789abcdef", at: 1 };
    setCurrentConversationProvider(() => ({ convId: "c1", title: "Devis" }));
    const entry = pageParkEntry("error", { scope: "chat", code: "x" });
    expect(Object.keys(entry)).toEqual(["event", "flavor", "slot", "boot_id", "worktree", "conv_id", "title", "scope", "code"]);
    expect(entry).toMatchObject({ event: "error", flavor: "public", slot: 0, boot_id: "01234567", worktree: "" });
  });

  it("never throws, even when the command fails", async () => {
    shell = installFakeShell({ append_park_event: () => { throw "disk full"; } });
    expect(() => recordPageParkEvent("boot", { reload: "first_boot" })).not.toThrow();
    await Promise.resolve();
    expect(shell.callsOf("append_park_event")).toHaveLength(1);
  });

  it("captures console warnings and errors as crumbs and still logs them", () => {
    resetBreadcrumbsForTests();
    const logged: unknown[][] = [];
    const fakeConsole = { warn: (...a: unknown[]) => void logged.push(a), error: (...a: unknown[]) => void logged.push(a) } as unknown as Console;
    installConsoleCapture(fakeConsole);
    fakeConsole.warn("[settings] init failed — defaults appliqués", new TypeError("boom"));
    expect(logged).toHaveLength(1);
    expect(breadcrumbSnapshot().console[0]).toMatchObject({ level: "warn", name: "settings", data: { error_class: "TypeError" } });
  });
});
