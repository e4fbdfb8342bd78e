import { describe, expect, it } from "vitest";
import { buildResumeSummary, cut, durationText } from "./resumeSummary";

const section = (text: string, title: string): string[] => {
  const lines = text.split("\n");
  const at = lines.indexOf(`## ${title}`);
  if (at < 0) return [];
  const end = lines.findIndex((l, i) => i > at && l.startsWith("## "));
  return lines.slice(at + 1, end < 0 ? undefined : end).filter((l) => l !== "");
};

describe("buildResumeSummary", () => {
  it("without a document shows only what the messages, the parameters and the snapshot feed", () => {
    const r = buildResumeSummary({
      sourceConvId: "src-1",
      title: "Migration",
      model: "m1",
      projectPath: "/p",
      messages: [
        { type: "user", content: "Migre la base" },
        { type: "assistant", content: "C'est parti" },
        { type: "tool", toolEvent: { name: "exec_bash", status: "success", input: { command: "ls -la" } } },
        { type: "user", content: "non, plutôt la table users" },
      ],
      gitSnapshot: "cwd: /p\n## main",
    });
    expect(r.title).toBe("Reprise — Migration");
    expect(section(r.text, "État de travail")).toEqual([
      "- Sujet : Migration",
      "- Projet : /p",
      "- Modèle précédent : m1",
      "- Conversation source : src-1",
      "- Raison de la reprise : contexte dépassé",
    ]);
    expect(section(r.text, "Corrections utilisateur explicites")[0]).toBe("- non, plutôt la table users");
    expect(section(r.text, "Outils récents")).toEqual(["- exec_bash (success) — $ ls -la"]);
    expect(r.text).toContain("## État git/cwd (capturé automatiquement, pas par toi)\n```\ncwd: /p\n## main\n```");
    expect(r.text).toContain("L’état git/cwd plus bas est réel");
    expect(r.text).not.toContain("## TODO");
    expect(r.text).not.toContain("## Notes");
    expect(section(r.text, "Conversations de ce chantier (les plus anciennes d’abord)")[0]).toBe("- 1. `src-1`  ← celle qui vient de te passer la main");
    expect(r.text.endsWith("Continue depuis ce point, sans réinjecter l’ancienne conversation entière.")).toBe(true);
    expect(r.chars).toBe(r.text.length);
  });

  it("lists 12 of 15 open to-dos with the warning and the covering line", () => {
    const todo = Array.from({ length: 15 }, (_, i) => ({ text: `tâche ${i + 1}`, done: false }));
    const lines = section(buildResumeSummary({ sourceConvId: "s", sessionState: { todo } }).text, "TODO — NON FAITES (→ ton travail)");
    expect(lines.filter((l) => l.startsWith("- **O"))).toHaveLength(12);
    expect(lines[12]).toMatch(/^- ⚠️ 3 autres TODO non faites/);
    expect(lines[13]).toContain("couvrir O1 à O12, sans exception");
  });

  it("lists the last 10 of 12 group members with their positions", () => {
    const members = Array.from({ length: 12 }, (_, i) => `c${i + 1}`);
    const lines = section(buildResumeSummary({ sourceConvId: "c11", sessionState: { convgroup_members: members } }).text, "Conversations de ce chantier (les plus anciennes d’abord)");
    expect(lines[0]).toBe("- … 2 conversation(s) plus ancienne(s) non listée(s)");
    expect(lines[1]).toBe("- 3. `c3`");
    expect(lines[9]).toBe("- 11. `c11`  ← celle qui vient de te passer la main");
    expect(lines[10]).toBe("- 12. `c12`  ← toi");
  });

  it("drops exchanges first, then cuts with the truncation note", () => {
    const messages = Array.from({ length: 10 }, (_, i) => ({ type: i % 2 ? "assistant" : "user", content: `${i} ${"y".repeat(1200)}` }));
    const dropped = buildResumeSummary({ sourceConvId: "s", messages, maxChars: 9000 });
    expect(section(dropped.text, "Derniers échanges utiles").length).toBeLessThan(10);
    expect(dropped.text).not.toContain("[Résumé compact tronqué");

    const notes = Array.from({ length: 8 }, () => "n".repeat(220));
    const todo = Array.from({ length: 12 }, () => ({ text: "t".repeat(180) }));
    const cutOne = buildResumeSummary({ sourceConvId: "s", messages, sessionState: { notes, todo, sujet: "x".repeat(5000) } });
    expect(cutOne.text.endsWith("[Résumé compact tronqué automatiquement pour rester sous 10000 caractères.]")).toBe(true);
    expect(section(cutOne.text, "Derniers échanges utiles").length).toBeLessThanOrEqual(4);
    expect(cutOne.chars).toBeLessThanOrEqual(10_000);
  });

  it("cuts a 100-character title to 79 characters and an ellipsis", () => {
    const r = buildResumeSummary({ sourceConvId: "s", title: "t".repeat(100) });
    expect(r.title).toBe(`Reprise — ${"t".repeat(79)}…`);
  });

  it.each([
    [59_000, "59 s"],
    [61_000, "1 min"],
    [3_900_000, "1 h 05"],
  ])("writes %i ms as %s", (ms, text) => expect(durationText(ms)).toBe(text));

  it("lists chrono steps in natural order with the current one", () => {
    const r = buildResumeSummary({
      sourceConvId: "s",
      sessionState: { phase: "10", phase_elapsed_ms: { "10": 120_000, "2": 30_000, "3": 0 }, phase_active_ms: { "10": 60_000 } },
    });
    expect(section(r.text, "Étapes déjà parcourues (chrono)")).toEqual([
      "- 2 : 30 s",
      "- 10 : 2 min (dont 1 min actives)  ← étape courante",
      "- **Total mesuré : 3 min** (temps app-ouverte, Σ des étapes)",
    ]);
    expect(cut("  a\r\nb  ", 10)).toBe("a\nb");
  });
});
