import { describe, expect, it } from "vitest";
import { fileTreeText, overviewAlreadyRead, projectOverviewText, searchContextNote, searchListingText, type ProjectOverview } from "./projectTexts";

const overview: ProjectOverview = {
  project_root: "/p",
  memory_file: { path: "AGENTS.md", content: "\nBe brief.\n" },
  refs: [{ path: "doc/ref/api.md", subject: "API" }],
  recent_logs: [],
  git: { status_short: "", commits: [{ hash: "abc1234", subject: "init" }] },
};
const fresh = { memoryAlreadyRead: false, docsAlreadyRead: false, logsAlreadyRead: false, forceRead: false };

describe("project overview", () => {
  it("writes every section of a first overview", () => {
    expect(projectOverviewText(overview, fresh)).toBe(
      [
        "# Projet : /p",
        "",
        "## Fichier de mémoire générale",
        "path: AGENTS.md",
        "```md",
        "Be brief.",
        "```",
        "",
        "## Références",
        "- doc/ref/api.md — API",
        "",
        "## Derniers logs",
        "- Aucun log récent dans `doc/_INDEX.md`.",
        "",
        "## Git",
        "### Status",
        "```",
        "(clean)",
        "```",
        "### 5 derniers commits",
        "- abc1234 init",
      ].join("\n"),
    );
    expect(projectOverviewText({ ...overview, memory_file: null, git: null, refs: [] }, fresh)).toContain(
      "- Aucun `AGENTS.md` ou `CLAUDE.md` trouvé à la racine du projet.\n\n## Références\n- Aucune référence dans `doc/_INDEX.md`.",
    );
    expect(projectOverviewText({ ...overview, git: null }, fresh).endsWith("## Git\n- Git indisponible pour ce projet.")).toBe(true);
  });

  it("points at the earlier read on a second peek, and prints the file again with force_read", () => {
    const first = projectOverviewText(overview, fresh);
    const seen = overviewAlreadyRead([{ content: "" , toolEvent: { result: first } }], "AGENTS.md");
    expect(seen).toEqual({ memoryAlreadyRead: true, docsAlreadyRead: true, logsAlreadyRead: false });
    const second = projectOverviewText(overview, { ...seen, forceRead: false });
    expect(second).toContain("- Déjà injecté/lu plus tôt dans cette conversation : AGENTS.md. Relancer avec `force_read:true` pour relire.");
    expect(second).toContain("## Références\n- Déjà injecté/lu plus tôt dans cette conversation : liste des références `doc/`.");
    expect(second).not.toContain("Be brief.");
    expect(projectOverviewText(overview, { ...seen, forceRead: true })).toBe(first);
  });

  it.each([
    [[{ contextFiles: [{ name: "/else/AGENTS.md" }] }], true, false, false],
    [[{ content: "🧠 Contexte injecté : …" }], true, false, false],
    [[{ content: "<context_file path='AGENTS.md'>" }], true, false, false],
    [[{ content: "📚 Catalogue doc listé" }], false, true, true],
    [[{ content: "## Derniers logs\r\n- doc/log/2026.md" }], false, false, true],
    [[{ content: ["## Références\n- doc/x"] }], false, false, false],
  ])("reads %j as already seen: memory %s, docs %s, logs %s", (messages, memory, docs, logs) => {
    expect(overviewAlreadyRead(messages as never, "AGENTS.md")).toEqual({ memoryAlreadyRead: memory, docsAlreadyRead: docs, logsAlreadyRead: logs });
  });
});

describe("search listing", () => {
  const note = searchContextNote(100);
  it("puts whole-file hits first, marks gaps, and counts what was left out", () => {
    const text = searchListingText(
      {
        hits: [
          { path: "src/a.ts", line: 10, content: "ten" },
          { path: "notes.md", line: 0, content: "" },
          { path: "src/a.ts", line: 11, content: "eleven" },
          { path: "src/a.ts", line: 20, content: "twenty" },
        ],
        totalMatches: 5,
        timedOut: false,
      },
      "/p",
      note,
    );
    expect(text).toBe(
      [
        `3 affiché(s) sur 5 trouvé(s) — recherche dans : /p. ${note}`,
        "",
        "notes.md",
        "",
        "src/a.ts:",
        "10: ten",
        "11: eleven",
        "…",
        "20: twenty",
        "",
        "+2 résultat(s) trouvé(s), non injecté(s). Besoin de plus : relancer avec pattern/glob/max_results plus ciblés.",
      ].join("\n"),
    );
  });

  it("says a timed-out total is partial", () => {
    const text = searchListingText({ hits: [{ path: "a", line: 1, content: "x" }], totalMatches: 40, timedOut: true }, "/p", note);
    expect(text.split("\n")[0]).toBe(`1 affiché(s) sur au moins 40 trouvé(s) avant timeout — recherche dans : /p. ${note}`);
    expect(text.split("\n").at(-1)).toBe(
      "+39 résultat(s) trouvé(s), non injecté(s). Recherche interrompue par timeout : total partiel, affine pattern/glob. Besoin de plus : relancer avec pattern/glob/max_results plus ciblés.",
    );
  });
});

describe("file tree", () => {
  it.each([
    [[{ path: "a/b/c.txt", is_dir: false }, { path: "a/d", is_dir: true }], "a/\n  b/\n    f c.txt\n  d d/"],
    [[{ path: "src\\x.ts", is_dir: false }, { path: "README.md", is_dir: false }, { path: "src/y.ts", is_dir: false }], "src/\n  f x.ts\n  f y.ts\nf README.md"],
    [[{ path: "//lib//", is_dir: true }], "d lib/"],
    [[], ""],
  ])("%j", (entries, text) => expect(fileTreeText(entries)).toBe(text));
});
