import { describe, expect, it } from "vitest";
import { cutSummary, finishedToolSummary, firstReason, toolDisplayName, toolIcon, toolSummary } from "./toolDisplay";
import { costCents, formatCents, formatDuration, formatTokens, tokenEstimate, tokenGauge, tokenGrade } from "./toolView";

describe("tool labels and icons", () => {
  it.each([
    ["read_file", "READ"],
    ["run_bash", "BASH"],
    ["edit_file", "EDIT"],
    ["ke_fix_finalize", "KE FIX FINAL"],
    ["search_conversations", "CV FIND"],
    ["tasklist_propose", "TLIST"],
    ["build", "BUILD"],
    ["generate_image", "GENERATE IMAGE"],
    ["dbexplore", "DBEXPLORE"],
  ])("%s reads %s", (tool, label) => expect(toolDisplayName(tool)).toBe(label));

  it("gives the named tools their own path and every other tool the wrench", () => {
    const own = ["read_file", "edit_file", "list_files", "search_files", "peek", "run_bash", "ask_user", "web_search"].map(toolIcon);
    expect(new Set(own).size).toBe(own.length);
    expect(toolIcon("schedule_wakeup")).toBe(toolIcon("dbexplore"));
    expect(own).not.toContain(toolIcon("dbexplore"));
    expect(toolIcon("peek")).toMatch(/^M[\d .A-Za-z-]+$/);
  });
});

describe("one-line summaries", () => {
  it.each([
    ["run_bash", { command: "npm test", reason: "lancer  les\n tests" }, "lancer les tests"],
    ["run_bash", { command: `echo ${"x".repeat(100)}` }, `echo ${"x".repeat(100)}`],
    ["read_file", { path: "/p/src/main.cpp" }, "main.cpp"],
    ["read_file", { path: "/home/u/welcome-project/a.md" }, "notes préparées"],
    ["read_file", { path: "/p/idees.md" }, "notes préparées"],
    ["edit_file", { path: "C:\\p\\x.ts", old_str: "a" }, "x.ts"],
    ["list_files", {}, "contenu du projet"],
    ["list_files", { pattern: "planning/*.md" }, "contenu du projet"],
    ["list_files", { pattern: "src/**/*.ts", path: "web" }, "src/**/*.ts @ web"],
    ["list_files", { pattern: "*.ts" }, "*.ts @ (cwd)"],
    ["search_files", { pattern: "TODO" }, "TODO @ (cwd)"],
    ["search_files", { glob: "*.md", path: "doc" }, "*.md @ doc"],
    ["peek", {}, "(projet)"],
    ["rename_conversation", {}, "renommage"],
    ["agent_send", { agent_id: "ag_1", text: "salut" }, "ag_1 · salut"],
    ["agent_status", { cancel: true }, "annuler tous les agents"],
    ["ask_user", { question: "## Contexte\n\n**Tu veux** `A` ou B ?\n", reason: "ignored" }, "Tu veux A ou B ?"],
    ["session_checkout", { reason: "ignored" }, "clôture"],
    ["calendar", { events: [{ title: "Réunion", start: "2026-07-14T09:30" }, { title: "b" }, { title: "c" }] }, "Réunion · 14/07 09:30 · +2"],
    ["calendar", { from: "2026-07-01", to: "2026-07-07" }, "agenda · 2026-07-01 → 2026-07-07"],
    ["ke_fix_gate", { branch: "fix/x" }, "fix/x"],
    ["ke_fix_finalize", {}, "finalisation"],
    ["session_state_update", { operation: "set_field", field: "goal", value: "ship" }, "set_field · goal = ship"],
    ["session_state_update", { operation: "add_note", note: "n1" }, "add_note · n1"],
    ["session_state_update", { operation: "remove", index: 2 }, "remove · #2"],
    ["session_state_read", {}, "lecture du state"],
    ["schedule_wakeup", { delay_seconds: 30 }, "30"],
  ])("%s %j → %s", (name, input, text) => expect(toolSummary({ name, input })).toBe(text));

  it("shortens to the limit with a trailing ellipsis", () => {
    expect(cutSummary("a".repeat(58))).toBe("a".repeat(58));
    expect(cutSummary(`${"a".repeat(56)} bcd`)).toBe(`${"a".repeat(56)}…`);
    expect(cutSummary(42)).toBe("");
    expect(firstReason([{ description: "d" }])).toBe("d");
  });

  it.each([
    [{ name: "read_file", input: { path: "/p/a.txt" }, result: "Erreur: fichier introuvable", isError: true }, "a.txt · fichier introuvable"],
    [{ name: "read_file", input: { path: "/p/a.txt" }, result: "contenu", status: "success" }, "a.txt"],
    [{ name: "bash_bg_status", input: {}, result: "error: aucun job", isError: true }, "appel sans argument · aucun job"],
    [{ name: "bash_bg_status", input: {}, result: "ok" }, ""],
    [{ name: "session_state_read", input: {}, result: "\n  boom", status: "error" }, "lecture du state · boom"],
  ])("finished %j → %s", (ev, text) => expect(finishedToolSummary(ev as never)).toBe(text));
});

describe("size gauges", () => {
  it.each([
    [999, "999", "subtle"],
    [1000, "1,0K", "normal"],
    [2500, "2,5K", "normal"],
    [10_400, "10K", "strong"],
    [0, "-", "none"],
  ])("%i tokens read %s (%s)", (n, text, grade) => {
    expect(formatTokens(n)).toBe(text);
    expect(tokenGrade(n)).toBe(grade);
  });

  it("estimates, prices and shows tokens", () => {
    expect(tokenEstimate(35)).toBe(10);
    expect(tokenEstimate(-7)).toBe(0);
    expect(tokenGauge(2500)).toBe("≈2,5K tok");
    expect(tokenGauge(0)).toBe("");
    expect(costCents(10_000, 3)).toBeCloseTo(3);
    expect(costCents(0, 3)).toBeNull();
    expect(costCents(10, null)).toBeNull();
    expect(formatCents(3)).toBe("3 cts");
    expect(formatCents(0.125)).toBe("0,13 cts");
    expect(formatDuration(Number.NaN)).toBe("");
  });
});
