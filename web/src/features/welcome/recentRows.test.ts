import { describe, expect, it } from "vitest";
import { recentRows, sinceText } from "./recentRows";

const at = (y: number, mo: number, d: number, h = 12, mi = 0) => new Date(y, mo - 1, d, h, mi).getTime();

describe("the recent projects of the welcome screen", () => {
  const now = at(2026, 12, 15, 15, 30);
  it.each([
    [now - 20_000, "À l’instant"],
    [now - 7 * 60_000, "Il y a 7 min"],
    [at(2026, 12, 15, 8), "Aujourd’hui"],
    [at(2026, 12, 14, 23), "Hier"],
    [at(2026, 3, 2), "2 mars"],
    [at(2025, 11, 20), "20 nov. 2025"],
  ])("opened at %d reads %s", (then, text) => {
    expect(sinceText(then, now)).toBe(text);
  });

  it("puts the tab's project first when the list lacks it, newest first otherwise", () => {
    const rows = recentRows(
      [
        { path: "/h/old", lastOpened: now - 3 * 86_400_000 },
        { path: "/h/site/.claude/worktrees/fix-1", lastOpened: now - 600_000 },
      ],
      "/h/current/",
      now,
    );
    expect(rows.map((r) => [r.path, r.label, r.since])).toEqual([
      ["/h/current", "current", "À l’instant"],
      ["/h/site/.claude/worktrees/fix-1", "site · fix-1", "Il y a 10 min"],
      ["/h/old", "old", "12 déc."],
    ]);
    expect(recentRows([{ path: "/h/current", lastOpened: now - 600_000 }], "/h/current", now)).toHaveLength(1);
  });
});
