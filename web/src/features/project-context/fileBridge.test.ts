import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { installFakeShell, type FakeShell } from "$lib/testing/fakeShell";
import {
  closedTabConsentText,
  configureConsentHost,
  configureFreeWritePlaces,
  consentQueue,
  listProjectDir,
  readText,
  REVIEWER_CONSENT_TEXT,
  resetConsentForTests,
  safeExists,
  writeBytes,
  writeText,
  type ConsentQueueState,
} from "./fileBridge";

/**
 * The shell's file service answers inside /home/u only; the scoped commands answer outside it
 * with a consent refusal unless a grant covers the path, as the back end's grants do.
 */
function outsideScope(files: Record<string, string>) {
  const grants = new Set<string>();
  const writes = new Map<string, { content: string; base64: boolean }>();
  const inShellScope = (p: string) => p.startsWith("/home/u/");
  const granted = (p: string) => [...grants].some((g) => p === g || p.startsWith(g + "/"));
  const gate = (p: string, op: string) => {
    if (!granted(p)) throw { kind: "needs_consent", op, path: p };
  };
  const shellGate = (p: string) => {
    if (!inShellScope(p)) throw `forbidden path: ${p}`;
  };
  const shell = installFakeShell({
    "plugin:fs|read_text_file": ({ path }) => (shellGate(path), files[path] ?? (() => { throw `${path}: No such file or directory (os error 2)`; })()),
    "plugin:fs|exists": ({ path }) => (shellGate(path), path in files),
    "plugin:fs|read_dir": ({ path }) => (shellGate(path), []),
    "plugin:fs|write_file": ({ path }) => (shellGate(path), null),
    read_file_scoped: ({ targetPath }) => {
      gate(targetPath, "read");
      if (!(targetPath in files)) throw { kind: "io", path: targetPath, message: "read: Permission denied" };
      return files[targetPath];
    },
    read_dir_scoped: ({ targetPath }) => (gate(targetPath, "read"), [{ name: "a.txt", is_file: true, is_directory: false }]),
    write_file_scoped: ({ targetPath, content, base64 }) => (gate(targetPath, "write"), writes.set(targetPath, { content, base64 }), null),
    exists_scoped: ({ targetPath }) => {
      if (targetPath.startsWith("/etc/")) throw { kind: "denied", path: targetPath, reason: "deny-list" };
      if (targetPath.startsWith("/broken/")) throw { kind: "io", path: targetPath, message: "stat: Input/output error" };
      return (gate(targetPath, "exists"), targetPath in files);
    },
    fs_permissions_grant: ({ input }) => {
      if (input.target_path === "/srv") throw "Dossier trop large pour une autorisation globale : /srv";
      grants.add(input.target_path);
      return {};
    },
    fs_permissions_revoke: ({ targetPath }) => (grants.delete(targetPath), {}),
  });
  return { shell, grants, writes };
}

let fake: ReturnType<typeof outsideScope>;
let shown: ConsentQueueState[];
let stopWatching: () => void;
const tabs = new Map<string, { trustMode: boolean }>();

beforeEach(() => {
  resetConsentForTests();
  tabs.clear();
  tabs.set("c1", { trustMode: false });
  configureConsentHost({ tabOf: (id) => tabs.get(id) ?? null, isReviewer: (id) => id === "reviewer" });
  shown = [];
  stopWatching = consentQueue.subscribe((s) => shown.push(s));
});
afterEach(() => {
  stopWatching();
  fake.shell.uninstall();
  resetConsentForTests();
});

const flush = () => new Promise((r) => setTimeout(r, 0));
const current = () => shown.at(-1)!.current;

describe("the file bridge's consent", () => {
  it.each([
    ["the retry succeeds", "/srv/a.txt", "contenu"],
    ["the retry fails", "/srv/illisible.txt", "Erreur I/O sur /srv/illisible.txt : read: Permission denied"],
  ])("'Cette fois' leaves no grant behind when %s", async (_label, path, expected) => {
    fake = outsideScope({ "/srv/a.txt": "contenu" });
    const read = readText("/p", path, { convId: "c1" }).then(
      (t) => t,
      (e: Error) => e.message,
    );
    await flush();
    expect(current()).toEqual({ path, op: "read", projectPath: "/p", convId: "c1" });
    consentQueue.decide({ kind: "once" });
    expect(await read).toBe(expected);
    expect(fake.grants.size).toBe(0);
    expect(fake.shell.callsOf("fs_permissions_grant")[0]!.args).toEqual({ input: { project_path: "/p", target_path: path, kind: "file" } });
    expect(fake.shell.callsOf("fs_permissions_revoke")[0]!.args).toEqual({ projectPath: "/p", targetPath: path, kind: "file" });
  });

  it("shows two requests one after the other; refusing the first settles only the first", async () => {
    fake = outsideScope({ "/srv/a.txt": "A", "/srv/b/c.txt": "C" });
    const first = readText("/p", "/srv/a.txt", { convId: "c1" }).catch((e: Error) => e.message);
    const second = listProjectDir("/p", "/srv/b", { convId: "c1" });
    await flush();
    expect(current()?.path).toBe("/srv/a.txt");
    expect(shown.at(-1)!.queue.map((r) => r.path)).toEqual(["/srv/b"]);
    consentQueue.decide({ kind: "reject" });
    expect(await first).toBe("L'utilisateur a refusé l'accès en lecture à /srv/a.txt.");
    expect(current()?.path).toBe("/srv/b");
    consentQueue.decide({ kind: "grant_dir", dir: "/srv/b" });
    expect(await second).toEqual([{ name: "a.txt", isFile: true, isDirectory: false, isSymlink: false }]);
    expect(fake.grants).toEqual(new Set(["/srv/b"]));
    expect(current()).toBeNull();
  });

  it("writes bytes as Base64 once the file is granted, and keeps the grant", async () => {
    fake = outsideScope({});
    const write = writeBytes("", "/srv/out.bin", new Uint8Array([0, 255, 7]), { convId: "c1" });
    await flush();
    expect(current()).toMatchObject({ op: "write", projectPath: null });
    consentQueue.decide({ kind: "grant_file" });
    await write;
    expect(fake.writes.get("/srv/out.bin")).toEqual({ content: "AP8H", base64: true });
    expect(fake.grants).toEqual(new Set(["/srv/out.bin"]));
  });

  it("passes on a folder grant the back end refuses as too broad, in its words", async () => {
    fake = outsideScope({ "/srv/a.txt": "A" });
    const read = readText("/p", "/srv/a.txt", { convId: "c1" }).catch((e: Error) => e.message);
    await flush();
    consentQueue.decide({ kind: "grant_dir", dir: "/srv" });
    expect(await read).toBe("Dossier trop large pour une autorisation globale : /srv");
  });

  it.each([
    ["a trusting tab answers once without a card", "trusted", "contenu", 0],
    ["a reviewer is refused at once", "reviewer", REVIEWER_CONSENT_TEXT, 0],
    ["a conversation no tab holds is told to reopen it", "closed", closedTabConsentText("closed", "/srv/a.txt"), 0],
  ])("%s", async (_label, convId, expected, cards) => {
    fake = outsideScope({ "/srv/a.txt": "contenu" });
    tabs.set("trusted", { trustMode: true });
    // The active tab's trust never answers for another conversation.
    tabs.set("c1", { trustMode: true });
    expect(await readText("/p", "/srv/a.txt", { convId }).catch((e: Error) => e.message)).toBe(expected);
    expect(shown.filter((s) => s.current).length).toBe(cards);
    expect(fake.grants.size).toBe(0);
  });

  it("waits for the user's card when the request names no conversation", async () => {
    fake = outsideScope({ "/srv/a.txt": "contenu" });
    tabs.set("c1", { trustMode: true });
    const read = readText("/p", "/srv/a.txt", { convId: null });
    await flush();
    expect(current()?.convId).toBeNull();
    consentQueue.decide({ kind: "once" });
    expect(await read).toBe("contenu");
  });

  it("passes on a shell failure of the page's own read that is not a scope refusal, without the back end", async () => {
    fake = outsideScope({});
    await expect(readText("/p", "/home/u/manque.txt")).rejects.toThrow("/home/u/manque.txt: No such file or directory (os error 2)");
    expect(fake.shell.callsOf("read_file_scoped")).toHaveLength(0);
  });

  // A tool's path (and any link on it) is judged by the grants and the deny-list, never by the
  // shell's home-wide scope: inside that scope too it waits for the card.
  it.each([
    ["read text", () => readText("/p", "/home/u/a.txt", { convId: "c1" }), "read_file_scoped"],
    ["write bytes", () => writeBytes("/p", "/home/u/a.txt", new Uint8Array([1]), { convId: "c1" }), "write_file_scoped"],
    ["list", () => listProjectDir("/p", "/home/u", { convId: "c1" }), "read_dir_scoped"],
  ])("a tool's %s goes to the scoped command alone, with consent", async (_label, operation, command) => {
    fake = outsideScope({ "/home/u/a.txt": "x" });
    const done = operation();
    await flush();
    expect(current()?.path).toMatch(/^\/home\/u/);
    consentQueue.decide({ kind: "once" });
    await done;
    expect(fake.shell.callsOf(command)).toHaveLength(2);
    expect(fake.shell.calls.filter((c) => c.cmd.startsWith("plugin:fs|"))).toHaveLength(0);
  });
});

describe("writes in the places the write policy names", () => {
  // The back end reports the path a link leads to: here "lien" in Documents leads to ~/.kelvra.
  const links: Record<string, string> = { "/home/u/Documents/lien/x.txt": "/home/u/.kelvra/x.txt" };
  beforeEach(() => configureFreeWritePlaces(async () => ["/home/u/Documents", "/tmp"]));
  afterEach(() => configureFreeWritePlaces(async () => []));

  it.each([
    ["a file in Documents is written without a card, and granted", "/home/u/Documents/rapport.txt", null],
    ["a path climbing into Documents is asked", "/home/u/Documents/../Documents/x.txt", "/home/u/Documents/x.txt"],
    ["a link in Documents is asked, for the place it leads to", "/home/u/Documents/lien/x.txt", "/home/u/.kelvra/x.txt"],
    ["a file outside those places is asked", "/home/u/notes.txt", "/home/u/notes.txt"],
  ])("%s", async (_label, path, asked) => {
    fake = outsideScope({});
    fake.shell.on("write_file_scoped", ({ targetPath, content }) => {
      const real = links[targetPath] ?? targetPath.replace("/Documents/../Documents/", "/Documents/");
      if (!fake.grants.has(real)) throw { kind: "needs_consent", op: "write", path: real };
      fake.writes.set(real, { content, base64: false });
      return null;
    });
    const write = writeText("/p", path, "x", { convId: "c1" }).catch((e: Error) => e.message);
    await flush();
    if (asked === null) {
      expect(await write).toBeUndefined();
      expect(current()).toBeNull();
      expect(fake.grants).toEqual(new Set([path]));
      return;
    }
    expect(current()).toMatchObject({ path: asked, op: "write" });
    consentQueue.decide({ kind: "reject" });
    expect(await write).toBe(`L'utilisateur a refusé l'écriture sur ${asked}.`);
    expect(fake.writes.size).toBe(0);
  });
});

describe("a reviewer's write in those places", () => {
  it("gets the reviewer's refusal, and nothing is written", async () => {
    configureFreeWritePlaces(async () => ["/home/u/Documents"]);
    fake = outsideScope({});
    await expect(writeText("/p", "/home/u/Documents/r.txt", "x", { convId: "reviewer" })).rejects.toThrow(REVIEWER_CONSENT_TEXT);
    expect(fake.writes.size).toBe(0);
    configureFreeWritePlaces(async () => []);
  });
});

describe("safeExists", () => {
  it.each([
    ["outside every scope and grant", "/srv/x.txt", false],
    ["on the deny-list", "/etc/shadow", false],
    ["inside the shell's scope", "/home/u/a.txt", true],
  ])("%s answers %s without asking", async (_label, path, expected) => {
    fake = outsideScope({ "/home/u/a.txt": "x", "/srv/x.txt": "x" });
    expect(await safeExists("/p", path)).toBe(expected);
    expect(shown.filter((s) => s.current)).toHaveLength(0);
  });

  it("passes on an error of another kind", async () => {
    fake = outsideScope({});
    await expect(safeExists("/p", "/broken/x")).rejects.toThrow("Erreur I/O sur /broken/x : stat: Input/output error");
  });
});
