import { describe, expect, it } from "vitest";
import { isBuiltinSkillPath, listBuiltinCommands, listBuiltinSkills, loadBuiltinSkill } from "../index";

describe("built-in skill catalogue", () => {
  it("lists exactly the three skills under their builtin addresses", () => {
    const entries = listBuiltinSkills().map(({ name, path }) => ({ name, path }));
    expect(entries.sort((a, b) => a.name.localeCompare(b.name))).toEqual([
      { name: "rephrase", path: "builtin:skills/rephrase/SKILL.md" },
      { name: "short", path: "builtin:skills/short/SKILL.md" },
      { name: "why", path: "builtin:skills/why/SKILL.md" },
    ]);
    expect(listBuiltinCommands()).toEqual([]);
  });

  it("loads a skill's text by address and names a missing one", async () => {
    expect(await loadBuiltinSkill("builtin:skills/short/SKILL.md")).toMatch(/^---\nname: short\n/);
    await expect(loadBuiltinSkill("builtin:skills/missing/SKILL.md")).rejects.toThrow(
      "skill embarquée introuvable : builtin:skills/missing/SKILL.md",
    );
  });

  it.each([
    ["builtin:skills/why/SKILL.md", true],
    ["/home/u/.kelvra/skills/x/SKILL.md", false],
  ])("%s is a builtin address: %s", (path, expected) => {
    expect(isBuiltinSkillPath(path)).toBe(expected);
  });
});
