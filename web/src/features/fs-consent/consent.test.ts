import { describe, expect, it } from "vitest";
import { consentFolder, consentKeyDecision, consentVerb, isTooBroad } from "./consent";
import { requestConsent, resetConsentForTests } from "$features/project-context";
import { fsConsentQueue } from "./consentQueue.svelte";

const key = (k: string, mods: Partial<{ shiftKey: boolean; ctrlKey: boolean; metaKey: boolean }> = {}) => ({
  key: k,
  shiftKey: false,
  ctrlKey: false,
  metaKey: false,
  ...mods,
});

describe("consent folder and its breadth", () => {
  it.each([
    ["notes.txt", "/"],
    ["/notes.txt", "/"],
    ["/home/u/p/src/a.ts", "/home/u/p/src"],
    ["C:\\Users\\u\\a.txt", "C:\\Users\\u"],
    ["/a/b\\c.txt", "/a/b"],
  ])("%s lies in %s", (path, folder) => {
    expect(consentFolder(path)).toBe(folder);
  });

  const project = "/home/u/p";
  it.each([
    ["/", project, "", true],
    ["/etc", project, "", true],
    ["/home/u", project, "", true],
    ["/home/u/Documents", project, "", true],
    ["/home/u/Desktop", project, "", true],
    ["/Users/ana", "/Users/ana/projet", "", true],
    ["/tmp", project, "", true],
    ["/home", project, "", true],
    ["/srv", "", "", true],
    ["/tmp/x", project, "", false],
    ["/home/u/p", project, "", false],
    ["/home/u/p/src", project, "", false],
    // The user's home counts without a project too, as the path service reports it.
    ["/home/me", "", "/home/me", true],
    ["/home/me/Documents", "", "/home/me/", true],
    ["/home/me/code", "", "/home/me", false],
  ])("%s (project %j, home %j) too broad: %s", (folder, projectPath, home, broad) => {
    expect(isTooBroad(folder, projectPath, home)).toBe(broad);
  });

  it("names the verb of each operation", () => {
    expect([consentVerb("read"), consentVerb("write"), consentVerb("exists")]).toEqual(["lire", "écrire dans", "vérifier l'existence de"]);
  });
});

describe("consent keys", () => {
  const request = { path: "/home/u/p/src/a.ts", op: "read", projectPath: "/home/u/p" };
  it.each([
    [key("Enter"), { kind: "grant_file" }],
    [key("Enter", { shiftKey: true }), { kind: "once" }],
    [key("Enter", { shiftKey: true, ctrlKey: true }), { kind: "once" }],
    [key("Enter", { ctrlKey: true }), { kind: "grant_dir", dir: "/home/u/p/src" }],
    [key("Enter", { metaKey: true }), { kind: "grant_dir", dir: "/home/u/p/src" }],
    [key("a"), null],
  ])("%o decides %o", (event, decision) => {
    expect(consentKeyDecision(event, request, false)).toEqual(decision);
  });

  it("lets Ctrl+Enter do nothing on a folder too broad, and answers once for a one-time-only request", () => {
    expect(consentKeyDecision(key("Enter", { ctrlKey: true }), { path: "/a.txt", op: "read" }, true)).toBeNull();
    const hooks = { path: "/home/u/.claude/settings.json", paths: ["/home/u/.claude/settings.json"], op: "read", temporaryOnly: true };
    expect(consentKeyDecision(key("Enter"), hooks, false)).toEqual({ kind: "once" });
    expect(consentKeyDecision(key("Enter", { ctrlKey: true }), hooks, false)).toEqual({ kind: "once" });
  });
});

describe("consent queue", () => {
  it("shows the file bridge's requests one at a time and settles them in arrival order", async () => {
    resetConsentForTests();
    const first = requestConsent({ path: "/x/a", op: "read", projectPath: null, convId: null });
    const second = requestConsent({ path: "/x/b", op: "write", projectPath: "/x", convId: null });
    expect(fsConsentQueue.current?.path).toBe("/x/a");
    const shown = fsConsentQueue.current;
    expect(fsConsentQueue.queue.map((r) => r.path)).toEqual(["/x/b"]);
    expect(fsConsentQueue.current).toBe(shown);
    fsConsentQueue.decide({ kind: "once" });
    expect(await first).toEqual({ kind: "once" });
    expect(fsConsentQueue.current).toMatchObject({ path: "/x/b", projectPath: "/x" });
    fsConsentQueue.decide({ kind: "reject" });
    expect(await second).toEqual({ kind: "reject" });
    expect(fsConsentQueue.current).toBeNull();
    fsConsentQueue.decide({ kind: "once" });
  });
});
