import { describe, expect, it } from "vitest";
import { buildPreflightCommand, readId8, readLaunchUuid, repositoryRoot } from "./command";
import { shellQuote } from "./shellQuote";

const WT = "D:\\work\\K.Elvra.Desktop\\.claude\\worktrees\\is-3-x-1a2b3c4d";
const ROOT = "/home/u/K.Elvra.Desktop";
const UUID = "0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D";

describe("the preflight command", () => {
  it.each([
    ["variant as its own word, lower-cased", "1A2B3C4D --variant B", ROOT, ROOT, null, `bash '${ROOT}/scripts/uifx-preflight.sh' 1a2b3c4d --variant b`],
    ["variant with =, park and a shared launch", `1a2b3c4d --variant=c --park --vs-context ${UUID}`, ROOT, ROOT, null,
      `bash '${ROOT}/scripts/uifx-preflight.sh' 1a2b3c4d --variant c --park --vs-context ${UUID.toLowerCase()}`],
    ["the caller's slot", "1a2b3c4d", ROOT, ROOT, 3, `KE_FIX_CALLER_SLOT=3 bash '${ROOT}/scripts/uifx-preflight.sh' 1a2b3c4d`],
    ["project and tool root in one worktree: --repo names the main checkout", "1a2b3c4d", WT, WT, null,
      "bash 'D:/work/K.Elvra.Desktop/.claude/worktrees/is-3-x-1a2b3c4d/scripts/uifx-preflight.sh' 1a2b3c4d --repo 'D:/work/K.Elvra.Desktop'"],
    ["tool root at the main checkout: its script, no --repo", "1a2b3c4d", WT, "D:/work/K.Elvra.Desktop", null,
      "bash 'D:/work/K.Elvra.Desktop/scripts/uifx-preflight.sh' 1a2b3c4d"],
    ["project a worktree, tool root elsewhere", "1a2b3c4d --park", WT, "/opt/app", null,
      "bash 'D:/work/K.Elvra.Desktop/.claude/worktrees/is-3-x-1a2b3c4d/scripts/uifx-preflight.sh' 1a2b3c4d --park --repo 'D:/work/K.Elvra.Desktop'"],
    ["project elsewhere, tool root in the repository", "1a2b3c4d", "/tmp/p", ROOT, null, `bash '${ROOT}/src/builtin-skills/skills/ke-fix/scripts/preflight.sh' 1a2b3c4d`],
    ["neither in the repository", "1a2b3c4d", "/tmp/p", "/tmp/p", null, "bash ~/.claude/skills/ke-fix/scripts/preflight.sh 1a2b3c4d"],
    ["a quote in a path is written '\\''", "1a2b3c4d", "/h/it's/K.Elvra.Desktop", "/h/it's/K.Elvra.Desktop", null, "bash '/h/it'\\''s/K.Elvra.Desktop/scripts/uifx-preflight.sh' 1a2b3c4d"],
  ])("%s", (_case, args, projectPath, toolRoot, callerSlot, command) => {
    expect(buildPreflightCommand({ args, projectPath, toolRoot, callerSlot })).toEqual({ command });
  });

  it.each([
    ["no id8", "--variant b", "/ke-fix exige un id8 réel déjà créé"],
    ["a variant that is not one letter", "1a2b3c4d --variant b;rm", "--variant exige une lettre de variante (a à z)."],
    ["a variant letter missing", "1a2b3c4d --variant", "--variant exige une lettre de variante (a à z)."],
    ["--vs-context without a UUID", "1a2b3c4d --variant b --vs-context", "--vs-context exige un UUID valide de lancement partagé."],
    ["--vs-context with a bad UUID", "1a2b3c4d --variant b --vs-context 1234", "--vs-context exige un UUID valide de lancement partagé."],
    ["a UUID without a variant", `1a2b3c4d --vs-context ${UUID}`, "--vs-context exige une variante VS."],
  ])("refuses %s", (_case, args, error) => {
    expect(buildPreflightCommand({ args, projectPath: ROOT, toolRoot: ROOT, callerSlot: null })).toEqual({ error });
  });

  it("reads its arguments and the repository of a path", () => {
    expect([readId8("--park 1A2B3C4D"), readId8("corrige 1a2b3c4d"), readLaunchUuid(`--vs-context ${UUID}`), readLaunchUuid("--vs-context x")]).toEqual([
      "1a2b3c4d", null, UUID.toLowerCase(), null,
    ]);
    expect([repositoryRoot(`${WT}\\`), repositoryRoot("/a/K.Elvra.Desktop/"), repositoryRoot("/a/K.Elvra.Desktop2")]).toEqual([
      "D:/work/K.Elvra.Desktop", "/a/K.Elvra.Desktop", null,
    ]);
    expect(shellQuote("a'b")).toBe("'a'\\''b'");
  });
});
