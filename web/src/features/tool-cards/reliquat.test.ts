// @vitest-environment jsdom
// The gate card's reliquat line, read from the scratch of the gate branch's own worktree whether
// the tab holds the repository or that worktree; none for an empty value or an unreadable file.
import { afterEach, describe, expect, it, vi } from "vitest";
import { installFakeShell, type FakeShell } from "$lib/testing/fakeShell";
import { mountKit, settle } from "$lib/testing/mountKit";
import AskUserCard from "./AskUserCard.svelte";

const { show, unmountAll } = mountKit();
const BRANCH = "is/12-fix-login-0a1b2c3d";
const WORKTREE = "/repo/.claude/worktrees/is-12-fix-login-0a1b2c3d";
const SCRATCH = `${WORKTREE}/.uifx-scratch.md`;
let shell: FakeShell | undefined;
afterEach(() => {
  unmountAll();
  shell?.uninstall();
  document.body.innerHTML = "";
});

async function card(projectPath: string, scratch: string | null, gate: Record<string, unknown> = { title: "Merge ?", branch: BRANCH }, readExpected = true) {
  const reads: string[] = [];
  shell = installFakeShell({
    "plugin:fs|read_text_file": ({ path }: { path: string }) => {
      reads.push(path);
      if (path !== SCRATCH || scratch === null) throw new Error(`introuvable : ${path}`);
      return scratch;
    },
  });
  const toolCall = { id: "ask-1", name: "ask_user", input: { question: "Merger ?", gate, options: ["Merger", "Annuler"] } };
  const el = show(AskUserCard, { toolCall, onDecide: () => {}, inline: true }, new Map([["chatStore", { projectPath }]]));
  await settle();
  if (readExpected) await vi.waitFor(() => expect(reads).toHaveLength(1));
  await settle();
  return { line: el.querySelector(".ask-user-reliquat")?.textContent ?? null, reads };
}

describe("the gate card's reliquat line", () => {
  it.each([
    ["the repository open, a plain value and its comment", "/repo", "gate_verdict:\nreliquat: export CSV cassé # vu au test\n", "↪ Reliquat → nouveau BR au merge : export CSV cassé"],
    ["the worktree itself open, a quoted value", `${WORKTREE}/`, 'reliquat: "Halo # décalé"\n', "↪ Reliquat → nouveau BR au merge : Halo # décalé"],
    ["a value holding a direction override, shown as its mark", "/repo", "reliquat: export \u202eCSV cassé\n", "↪ Reliquat → nouveau BR au merge : export ⟨RLO⟩CSV cassé"],
    ["a dash", "/repo", "reliquat: -\n", null],
    ["an em dash", "/repo", "reliquat: —\n", null],
    ["a report number only", "/repo", "reliquat: #214\n", null],
    ["no reliquat key", "/repo", "reliquats: x\n", null],
    ["an unreadable scratch", "/repo", null, null],
  ])("%s", async (_, project, scratch, expected) => {
    const { line, reads } = await card(project, scratch);
    expect(reads).toEqual([SCRATCH]);
    expect(line).toBe(expected);
  });

  it("reads nothing for a gate without a fix branch", async () => {
    const { line, reads } = await card("/repo", "reliquat: x\n", { title: "Merge ?", branch: "main" }, false);
    expect([line, reads]).toEqual([null, []]);
  });
});
