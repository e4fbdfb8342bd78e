// The phase guard of a repair session: which shell commands write, and what each phase refuses.
import { describe, expect, it } from "vitest";
import { phaseWriteGuard, writingSegments } from "$features/agent-loop/writeGuards";

const writes = (command: string): boolean => writingSegments(command).length > 0;

describe("shell commands that write", () => {
  it.each([
    ["echo x > f", true],
    ["echo x >> f", true],
    ["echo x>f", true],
    ["cat f", false],
    ["echo x > /dev/null", false],
    ["ls 2>&1", false],
    ["grep -r foo . >&2", false],
    ["cat f && rm f", true],
    ["cat f || ls", false],
    ["ls; mkdir d", true],
    ["ls\ntouch x", true],
    ["cat f | tee out", true],
    ["sed -n 1,5p f", false],
    ["sed -i s/a/b/ f", true],
    ["git status", false],
    ["git -C wt log --oneline", false],
    ["git worktree list", false],
    ["git worktree add ../x", true],
    ["git commit -m 'a > b'", true],
    ["echo 'a > b'", false],
    ["npm run check", false],
    ["npm install", true],
    ["python3 scripts/ke-fix-step.py next", false],
    ["python3 scripts/ke-fix-step.py done", true],
    ["node tool.js --help", false],
    ["FOO=1 /bin/rm -rf d", true],
    ["curl http://x", false],
    ["cat <<EOF\nrm -rf /\nEOF", false],
    ["cat > f <<'EOF'\nhello\nEOF", true],
    ["python3 - <<-EOF\n\tprint(1)\n\tEOF\nls", true],
    ["cat <<EOF\nx\nEOF\nrm f", true],
  ])("%j writes: %s", (command, expected) => expect(writes(command)).toBe(expected));
});

const files = (scratch: string | "absent" | "unknown", witness: string | "absent" | "unknown") => async (path: string) =>
  path.endsWith(".uifx-scratch.md") ? scratch : witness;
const REFS = [{ path: "doc/ref/a.md", note: "n" }];
const first = (text: string | null) => (text === null ? null : text.split("\n")[0]);

describe("phase guard", () => {
  it.each([
    ["outside a session", "run_bash", { command: "rm f" }, { phase: "" }, null],
    ["finished", "write_file", { path: "a" }, { phase: "🏁 terminé" }, null],
    ["phase 1.2", "write_file", { path: "a" }, { phase: "1.2" }, null],
    ["phase 5", "write_file", { path: "a" }, { phase: "5" }, null],
    ["3.1 without reference, writing shell", "run_bash", { command: "echo x > f" }, { phase: "3.1" }, "🛑 Doc-selection BLOQUANTE — modification refusée avant sélection des références."],
    ["3.1 without reference, reading shell", "run_bash", { command: "cat f" }, { phase: "3.1" }, null],
    ["3.1 with a blank reference", "edit_file", { path: "a" }, { phase: "3.1", references: [{ path: " " }] }, "🛑 Doc-selection BLOQUANTE — modification refusée avant sélection des références."],
    ["3.1 with a reference", "edit_file", { path: "a" }, { phase: "3.1", references: REFS }, null],
    ["read_file is never guarded", "read_file", { path: "a" }, { phase: "3.1" }, null],
  ] as const)("%s", async (_name, toolName, input, sessionState, expected) => {
    const out = await phaseWriteGuard({ toolName, input: { ...input }, sessionState, projectPath: "/p", read: files("absent", "absent") });
    expect(first(out)).toBe(expected);
  });

  const START = { phase: "2.0", references: REFS };
  it.each([
    ["card presented", "write_file", { path: "a" }, "understanding_presented: yes — carte HTML de démarrage rendue\n", "absent", null],
    ["scratch edit before the card", "edit_file", { path: "wt/.uifx-scratch.md" }, "understanding_presented:\n", "absent", null],
    ["bootstrap continue", "run_bash", { command: "python3 scripts/ke-fix-bootstrap.py continue --presented" }, "understanding_presented: -\n", "absent", null],
    ["empty quoted value, continued", "write_file", { path: "a" }, 'understanding_presented: ""\n', '{"continued_at":"10:00"}', "🛑 Carte de démarrage manquante — mutation refusée en §2.0."],
    ["not continued", "create_file", { path: "a" }, "understanding_presented:\n", '{"continued_at":""}', "🛑 Bootstrap ke-fix obligatoire — mutation refusée en §2.0."],
    ["no witness", "run_bash", { command: "touch x" }, "absent", "absent", "🛑 Bootstrap ke-fix obligatoire — mutation refusée en §2.0."],
    ["both unreadable", "write_file", { path: "a" }, "unknown", "unknown", "🛑 §2.0 — mutation refusée : état du bootstrap NON RELU."],
    ["a witness that is not JSON", "write_file", { path: "a" }, "understanding_presented:\n", "{oops", "🛑 Bootstrap ke-fix obligatoire — mutation refusée en §2.0."],
  ] as const)("2.0, %s", async (_name, toolName, input, scratch, witness, expected) => {
    const out = await phaseWriteGuard({ toolName, input: { ...input }, sessionState: START, projectPath: "/p/", read: files(scratch, witness) });
    expect(first(out)).toBe(expected);
  });

  it("gives the whole doc-selection text and the start card's due steps", async () => {
    const doc = await phaseWriteGuard({ toolName: "write_file", input: {}, sessionState: { phase: "2.3" }, projectPath: "/p", read: files("absent", "absent") });
    expect(doc?.split("\n")).toEqual([
      "🛑 Doc-selection BLOQUANTE — modification refusée avant sélection des références.",
      "Phase courante : §2.3.",
      "La session ke-fix n’a aucune sélection documentaire fournie dans `session_state.references`.",
      "Avant TOUTE modification, tu dois :",
      "  1. annoncer `Docs reliés : ...`",
      '  2. enregistrer chaque doc via `session_state_update {operation:"add_reference", path:"...", note:"..."}`',
      "  3. relire ces docs, puis seulement modifier des fichiers / lancer une commande mutante.",
      "But : transformer §2.0 en garde DUR, pas en simple consigne prose.",
    ]);
    const read: string[] = [];
    const card = await phaseWriteGuard({
      toolName: "write_file",
      input: {},
      sessionState: START,
      projectPath: "/p/",
      read: async (path) => (read.push(path), path.endsWith(".json") ? '{"continued_at":"t"}' : "understanding_presented:\n"),
    });
    expect(read.sort()).toEqual(["/p/.uifx-bootstrap-continued.json", "/p/.uifx-scratch.md"]);
    expect(card).toContain("Gestes dus, dans cet ordre :");
    expect(card).toContain("« understanding_presented: yes — carte HTML de démarrage rendue »");
  });
});
