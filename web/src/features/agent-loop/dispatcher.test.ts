import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeShell, refuseShellFileService, type FakeShell } from "$lib/testing/fakeShell";
import { memoryStorage, registerDroppedFile, resetApprovalsForTests, setGuardStorage } from "$features/agent-guards";
import { executeTool, markToolExecutorsInstalled, NO_PROJECT_TEXT, registerToolExecutor } from "./index";
import { resetToolRegistrationForTests, TOOL_REGISTRATION_WAIT_MS } from "./toolRegistry";
import { executeToolWithTimeLimit, failureKindOf, mapToolException } from "./dispatcher";

let shell: FakeShell;
const ctx = { projectPath: "/p", convId: "c" };
beforeEach(() => {
  setGuardStorage(memoryStorage());
  shell = refuseShellFileService(installFakeShell({ append_park_event: () => null, worktree_guard_decide: () => ({ decision: "allow" }) }));
  vi.spyOn(console, "info").mockImplementation(() => {});
  vi.spyOn(console, "warn").mockImplementation(() => {});
});
afterEach(() => {
  shell.uninstall();
  setGuardStorage(null);
  vi.restoreAllMocks();
  vi.useRealTimers();
});

describe("guard chain", () => {
  it.each([
    ["C:\\Users\\Anna\\Documents\\rapport.PDF", false],
    ["C:\\Users\\Anna\\Documents\\code.py", true],
    ["~/Documents/../secret.txt", true],
  ])("without a project, read_file %s refused: %s", async (path, refused) => {
    shell.on("read_file_scoped", () => "texte");
    const r = await executeTool({ id: "1", name: "read_file", input: { path } }, { projectPath: "", convId: "c" });
    expect(r.output === NO_PROJECT_TEXT).toBe(refused);
  });

  it.each([
    ["an in-place edit", { path: "/tmp/x/ventes.xlsx", ops: [] }, false],
    ["a copy of a dropped file", { path: "/tmp/x/copie.xlsx", source: "/tmp/x/ventes.xlsx" }, false],
    ["a copy of a document", { path: "/tmp/x/copie.xlsx", source: "~/Documents/budget.xlsx" }, false],
    ["a copy of a file never handed over", { path: "/tmp/x/copie.xlsx", source: "/etc/passwd" }, true],
    ["a mail with a dropped attachment", { path: "/tmp/x/m.eml", title: "t", attachments: ["/tmp/x/ventes.xlsx"] }, false],
    ["a mail with a foreign attachment", { path: "/tmp/x/m.eml", title: "t", attachments: ["/tmp/x/ventes.xlsx", "/etc/shadow"] }, true],
  ])("without a project, write_file for %s refused: %s", async (_, input, refused) => {
    resetApprovalsForTests();
    registerDroppedFile("c", "/tmp/x/ventes.xlsx");
    registerToolExecutor("write_file", async () => ({ output: "écrit", isError: false }));
    const r = await executeTool({ id: "1", name: "write_file", input }, { projectPath: "", convId: "c" });
    expect(r.output === NO_PROJECT_TEXT).toBe(refused);
  });

  it("names an unknown tool once the page's executors are registered", async () => {
    markToolExecutorsInstalled();
    const r = await executeTool({ id: "1", name: "nope", input: {} }, ctx);
    expect(r).toMatchObject({ output: "Tool inconnu : nope", isError: true });
  });

  it("holds a call that comes before the page registered its executors, then runs it", async () => {
    resetToolRegistrationForTests();
    const pending = executeTool({ id: "1", name: "late_tool", input: {} }, ctx);
    let settled = false;
    void pending.then(() => (settled = true));
    for (let i = 0; i < 20; i++) await Promise.resolve();
    await new Promise((r) => setTimeout(r, 20));
    expect(settled).toBe(false);
    registerToolExecutor("late_tool", async () => ({ output: "arrivé", isError: false }));
    markToolExecutorsInstalled();
    expect(await pending).toMatchObject({ output: "arrivé", isError: false });
  });

  it("answers unknown after the bounded wait when the registrations never come", async () => {
    resetToolRegistrationForTests();
    vi.useFakeTimers();
    const pending = executeTool({ id: "1", name: "never_registered", input: {} }, ctx);
    await vi.advanceTimersByTimeAsync(TOOL_REGISTRATION_WAIT_MS + 1);
    expect(await pending).toMatchObject({ output: "Tool inconnu : never_registered", isError: true });
    markToolExecutorsInstalled();
  });

  it("asks the user when the worktree guard cannot be reached, and refuses on deny", async () => {
    shell.on("worktree_guard_decide", () => { throw "Command worktree_guard_decide not found"; });
    shell.on("exists_scoped", () => true).on("read_file_scoped", () => "a\nb\n").on("write_file_scoped", () => null);
    const call = { id: "1", name: "edit_file", input: { path: "f.txt", old_str: "a", new_str: "z" } };
    const rejected = await executeTool(call, { ...ctx, askApproval: async () => "reject" });
    expect(rejected).toMatchObject({ output: "[Tool rejected by user]", isError: true });
    expect(shell.callsOf("write_file_scoped")).toHaveLength(0);
    const unasked = await executeTool(call, ctx);
    expect(unasked).toMatchObject({ isError: true, guardRefused: true });
    const ok = await executeTool(call, { ...ctx, askApproval: async () => "allow_once" });
    expect(ok).toMatchObject({ output: "/p/f.txt édité L1 (1 remplacement(s))", isError: false });
    const alreadyApproved = await executeTool({ ...call, id: "3" }, { ...ctx, approvedByUser: true });
    expect(alreadyApproved.isError).toBe(false);
    shell.on("worktree_guard_decide", () => ({ decision: "deny", reason: "🛑 non" }));
    const denied = await executeTool({ id: "2", name: "edit_file", input: { path: "f.txt", old_str: "a", new_str: "z" } }, ctx);
    expect(denied).toMatchObject({ output: "🛑 non", isError: true });
  });
});

describe("the worktree guard's answers", () => {
  it("follows a deny with the way back to the fix's worktree when the session names one", async () => {
    const { configureChatPorts, chatPorts } = await import("$features/chat");
    const saved = chatPorts.tabs;
    configureChatPorts({ tabs: { ...saved, getStoreByConvId: () => ({ sessionState: { phase: "3.1", id8: "1a2b3c4d", references: [{ path: "doc/a.md" }] } }) as never } });
    shell.on("worktree_guard_decide", () => ({ decision: "deny" }));
    try {
      const denied = await executeTool({ id: "1", name: "write_file", input: { path: "f.txt", content: "x" } }, ctx);
      expect(denied.isError).toBe(true);
      expect(denied.output.split("\n")).toEqual([
        "🛑 Écriture dans le checkout principal refusée (worktree_write_guard).",
        "",
        "♻️ Modifier le fix 1a2b3c4d : jamais dans le checkout principal (`main`). Reprendre d'abord SON worktree, sans demander :",
        "   python3 scripts/ke-fix-park-ready.py 1a2b3c4d --unpark --rework",
        "   — worktree encore là : rendu tel quel ; fix garé ou branche sans worktree : recréé ; aucune branche : chantier créé. Rejouable.",
        "   Le chemin est dans la ligne `::ke-fix-unpark::` (champ `worktree`) : `cd` dedans, puis écrire sous ce chemin.",
      ]);
    } finally {
      configureChatPorts({ tabs: saved });
    }
  });

  it("refuses a shell command whose guard is still silent after 30 s", async () => {
    vi.useFakeTimers();
    shell.on("worktree_guard_decide", () => new Promise(() => {}));
    const pending = executeTool({ id: "1", name: "run_bash", input: { command: "echo x > f" } }, ctx);
    await vi.advanceTimersByTimeAsync(30_000);
    const out = await pending;
    expect(out).toMatchObject({
      isError: true,
      output:
        "Outil interrompu — « run_bash » n'a rien rendu après 30 s sans progression observable. Le tour reprend sans ce résultat : relance l'outil si son résultat reste nécessaire, sinon poursuis.",
    });
    const park = shell.callsOf("append_park_event").map((c) => JSON.stringify(c));
    expect(park.some((p) => p.includes("tool_exec_timeout") && p.includes("preparation"))).toBe(true);
    expect(shell.callsOf("exec_bash")).toHaveLength(0);
  });
});

describe("the phase guard", () => {
  let dir: string;
  let restoreTabs: () => void = () => {};
  beforeEach(async () => {
    const { mkdtempSync } = await import("node:fs");
    const { tmpdir } = await import("node:os");
    dir = mkdtempSync(`${tmpdir()}/zv-phase-`);
    shell.on("read_file_scoped", (a) => {
      const { targetPath } = a as { targetPath: string };
      return import("node:fs").then((fs) => fs.readFileSync(targetPath, "utf8"));
    });
  });
  afterEach(async () => {
    restoreTabs();
    (await import("node:fs")).rmSync(dir, { recursive: true, force: true });
  });
  const withState = async (sessionState: Record<string, unknown>) => {
    const { configureChatPorts, chatPorts } = await import("$features/chat");
    const saved = chatPorts.tabs;
    configureChatPorts({ tabs: { ...saved, getStoreByConvId: () => ({ sessionState }) as never } });
    restoreTabs = () => configureChatPorts({ tabs: saved });
  };

  it("refuses a write before any reference, marked recoverable, and lets reads through", async () => {
    await withState({ phase: "3.1" });
    registerToolExecutor("run_bash", async () => ({ output: "ran", isError: false }));
    const refused = await executeTool({ id: "1", name: "run_bash", input: { command: "echo x > notes.txt" } }, { ...ctx, projectPath: dir });
    expect(refused).toMatchObject({ isError: true, stopOftenRecoverable: true });
    expect(refused.output.split("\n")[0]).toBe("🛑 Doc-selection BLOQUANTE — modification refusée avant sélection des références.");
    expect(refused.output.split("\n")[1]).toBe("Phase courante : §3.1.");
    for (const command of ["cat notes.txt", "echo x > /dev/null"]) {
      const ran = await executeTool({ id: "2", name: "run_bash", input: { command } }, { ...ctx, projectPath: dir });
      expect(ran).toMatchObject({ output: "ran", isError: false });
    }
  });

  it("in 2.0 lets the scratch be edited first, then every write once the card is attested", async () => {
    const { writeFileSync } = await import("node:fs");
    await withState({ phase: "2.0", references: [{ path: "doc/a.md", note: "" }] });
    writeFileSync(`${dir}/.uifx-scratch.md`, "understanding_presented:\n");
    writeFileSync(`${dir}/.uifx-bootstrap-continued.json`, JSON.stringify({ continued_at: "2026-12-16T10:00:00Z" }));
    registerToolExecutor("write_file", async () => ({ output: "écrit", isError: false }));
    registerToolExecutor("edit_file", async () => ({ output: "édité", isError: false }));
    const c = { ...ctx, projectPath: dir };
    const scratch = await executeTool({ id: "1", name: "edit_file", input: { path: ".uifx-scratch.md", old_str: "a", new_str: "b" } }, c);
    expect(scratch).toMatchObject({ output: "édité", isError: false });
    const other = await executeTool({ id: "2", name: "write_file", input: { path: "src/a.ts", content: "x" } }, c);
    expect(other.output.split("\n").slice(0, 2)).toEqual([
      "🛑 Carte de démarrage manquante — mutation refusée en §2.0.",
      "`ke-fix-bootstrap.py continue` a réussi (2026-12-16T10:00:00Z) : seul `understanding_presented` reste vide dans le scratch.",
    ]);
    writeFileSync(`${dir}/.uifx-scratch.md`, "understanding_presented: yes — carte HTML de démarrage rendue\n");
    const after = await executeTool({ id: "3", name: "write_file", input: { path: "src/a.ts", content: "x" } }, c);
    expect(after).toMatchObject({ output: "écrit", isError: false });
  });
});

describe("results", () => {
  it.each([
    ["edit_file", "old_str trouvé 3 fois dans f.ts. Utilise…", "edit_file_multiple_match"],
    ["edit_file", "fichier introuvable : x", "edit_file_target_not_found"],
    ["run_bash", "[sandbox-exec] exit=2", "run_bash_nonzero_exit"],
    ["read_file", "fichier introuvable : x", "read_file_missing"],
    ["list_files", "boom", "generic_error"],
  ])("%s failure %j is kind %s", (tool, text, kind) => expect(failureKindOf(tool, text)).toBe(kind));

  it("maps executor exceptions", () => {
    expect(mapToolException(new Error("bash_not_found: /bin/bash absent"))).toMatchObject({ kind: "run_bash_bash_not_found" });
    expect(mapToolException("forbidden path: /etc/x").outcome.output).toContain("Path '/etc/x' hors scope");
    expect(mapToolException("L'utilisateur a refusé l'accès")).toMatchObject({ kind: "path_consent_denied", outcome: { output: "L'utilisateur a refusé l'accès" } });
  });

  it("cuts a result to the call's budget", async () => {
    registerToolExecutor("big_probe", async () => ({ output: "z".repeat(30_000), isError: false }));
    const r = await executeTool({ id: "1", name: "big_probe", input: {} }, ctx);
    expect(r.largeOutputBlocked).toBe(true);
    expect(r.output).toMatch(/^\[big_probe · sortie coupée\] 30 000 caractères/);
  });

  it("gives up on a tool past its time limit and ignores its late result", async () => {
    vi.useFakeTimers();
    let release: (v: unknown) => void = () => {};
    shell.on("list_files_glob", () => new Promise((r) => (release = r)));
    const pending = executeToolWithTimeLimit({ id: "1", name: "list_files", input: { pattern: "*" } }, ctx);
    await vi.advanceTimersByTimeAsync(60_000);
    const r = await pending;
    expect(r).toMatchObject({ isError: true });
    expect(r.output).toMatch(/^Outil interrompu — « list_files » n'a rien rendu après 60 s/);
    expect(shell.callsOf("append_park_event").at(-1)!.args).toMatchObject({ entry: { event: "tool_exec_timeout", tool: "list_files", timeout_ms: 60_000 } });
    release([]);
  });
});

describe("session-state and image tools", () => {
  it("passes the session tools to their commands and their answers to the model", async () => {
    shell.on("session_state_update", (a) => ({ is_error: false, content: `ok ${a.op.operation}`, state: null }));
    const r = await executeTool({ id: "1", name: "session_state_update", input: { operation: "add_todo", text: "x" } }, { projectPath: "", convId: "c9" });
    expect(r).toEqual({ output: "ok add_todo", isError: false });
    expect(shell.callsOf("session_state_update")[0]!.args).toEqual({ convId: "c9", op: { operation: "add_todo", text: "x" } });
    expect(await executeTool({ id: "2", name: "session_state_update", input: {} }, ctx)).toMatchObject({ isError: true, output: expect.stringMatching(/^operation requis/) });
  });

  it("reads an image for the model and refuses other extensions", async () => {
    const png = btoa(String.fromCharCode(137, 80, 78, 71, 13, 10, 26, 10, 0, 73, 69, 78, 68));
    shell.on("read_file_scoped_b64", () => png);
    const img = await executeTool({ id: "1", name: "read_image", input: { path: "shot.PNG" } }, ctx);
    expect(img.images).toEqual([{ media_type: "image/png", data: png, name: "shot.PNG" }]);
    shell.on("read_file_scoped_b64", () => "AAAA");
    expect((await executeTool({ id: "3", name: "read_image", input: { path: "shot.png" } }, ctx)).output).toContain("image non envoyée au modèle");
    expect(shell.callsOf("read_file_scoped_b64")[0]!.args).toEqual({ projectPath: "/p", targetPath: "/p/shot.PNG" });
    const txt = await executeTool({ id: "2", name: "read_image", input: { path: "a.txt" } }, ctx);
    expect(txt.output).toBe("read_image supporte uniquement les images : .png, .jpg, .jpeg, .gif, .webp");
  });
});

describe("routing of offered tools", () => {
  it("reaches read_product_docs without a project", async () => {
    const r = await executeTool({ id: "1", name: "read_product_docs", input: {} }, { projectPath: "", convId: "c" });
    expect(r.isError).toBe(false);
    expect(r.output).toContain("Documentation Zentrova embarquée");
  });
});

describe("a tool loaded at its first call", () => {
  afterEach(() => {
    vi.doUnmock("./executors/connector");
    vi.doUnmock("./executors/builtins");
  });

  it("answers the built-in tools' clear error when their chunk cannot load, and loads them at the next call", async () => {
    // A dispatcher that has not loaded its built-in tools yet.
    vi.resetModules();
    const fresh = await import("./dispatcher");
    vi.doMock("./executors/builtins", () => {
      throw new Error("Importing a module script failed.");
    });
    const call = { id: "1", name: "read_product_docs", input: {} };
    const failed = await fresh.executeTool(call, ctx);
    expect(failed).toMatchObject({ isError: true });
    expect(failed.output).toMatch(/^Outils de l'agent : chargement impossible — /);

    vi.doUnmock("./executors/builtins");
    const loaded = await fresh.executeTool(call, ctx);
    expect(loaded.isError).toBe(false);
    expect(loaded.output).toMatch(/^Documentation Zentrova embarquée/);
  });

  it("answers with the part's clear error when its chunk cannot load, and loads it at the next call", async () => {
    // The connector's chunk cannot be fetched (an update replaced the page's files, say).
    vi.doMock("./executors/connector", () => {
      throw new Error("Importing a module script failed.");
    });
    const call = { id: "1", name: "connector", input: { action: "write", provider: "graph" } };
    const failed = await executeTool(call, ctx);
    expect(failed).toMatchObject({ isError: true });
    expect(failed.output).toMatch(/^Outil connector : chargement impossible — /);

    vi.doUnmock("./executors/connector");
    const loaded = await executeTool(call, ctx);
    expect(loaded.output).toContain("action : status | connect");
  });
});
