// The turn-by-turn timeline of dumps (rows, hashes, cache breaks, the sandboxed page) and the text
// report, under jsdom since the page's Markdown goes through the sanitizer.
// @vitest-environment jsdom
import { describe, expect, it } from "vitest";
import { dumpTimelineHtml, timelineScriptHash } from "./timelineHtml";
import { dumpTextReport } from "./textReport";
import { normalizeDump } from "./normalize";
import { cacheBreaks, hash4, prefixDiff, systemPieces, timelineRows, tokenFigure } from "./timelineRows";

const turn = (index: number, system: string, messages: Array<[string, string]>, response = "") => ({
  started_at: "2026-12-15T10:00:00Z",
  context: { provider: "anthropic", conv_id: "conv-abcdefgh", message_index: index, iteration: 1 },
  request: { call_params: { model: "claude-x", system, messages: messages.map(([role, content]) => ({ role, content })) } },
  response: response ? { text: response, usage: { input_tokens: 10, output_tokens: 2 } } : {},
});

const sys = Array.from({ length: 10 }, (_, i) => `ligne ${i}`).join("\n");

describe("the rows of a conversation's dumps", () => {
  it("cuts the system text around its context files", () => {
    const pieces = systemPieces('avant <context_file path="/p/docs/a.md">A</context_file> entre <context_file path="b.md">B</context_file>');
    expect(pieces.map((p) => [p.label, p.preview])).toEqual([["S", "avant"], ["S1", "docs/a.md"], ["S+", "entre"], ["S2", "b.md"]]);
  });

  it("gives one drift row with a cache-break diff when the last system line changes", () => {
    const turns = [turn(0, sys, [["user", "q1"]]), turn(1, sys.replace("ligne 9", "ligne neuf"), [["user", "q1"], ["assistant", "r1"]])].map(normalizeDump);
    const rows = timelineRows(turns);
    const s = rows.find((r) => r.key === "sys_0")!;
    expect(s.stability).toBe("drift");
    expect(cacheBreaks(s)).toEqual([{ row: "sys_0", from: 0, to: 1 }]);
    const diff = prefixDiff(s.cells[0]!.text, s.cells[1]!.text).lines;
    expect(diff).toEqual([
      { kind: "…", text: "… 6 lignes inchangées" },
      { kind: " ", text: "ligne 6" },
      { kind: " ", text: "ligne 7" },
      { kind: " ", text: "ligne 8" },
      { kind: "-", text: "ligne 9" },
      { kind: "+", text: "ligne neuf" },
    ]);
    expect(rows.find((r) => r.key === "msg_0")!.stability).toBe("stable");
    expect(rows.find((r) => r.key === "msg_1")!.stability).toBe("unique");
  });

  it("keeps a response row with an empty slot only when some turn has a response", () => {
    const none = timelineRows([turn(0, "s", [["user", "q"]]), turn(1, "s", [["user", "q"]])].map(normalizeDump));
    expect(none.some((r) => r.key === "Resp")).toBe(false);
    const one = timelineRows([turn(0, "s", [["user", "q"]]), turn(1, "s", [["user", "q"]], "fin")].map(normalizeDump));
    const resp = one.find((r) => r.key === "Resp")!;
    expect(resp.cells[0]).toMatchObject({ empty: true, preview: "(slot vide)" });
    expect(cacheBreaks(resp)).toEqual([]);
  });

  it("hashes and figures as the page shows them", () => {
    expect(hash4("")).toBe("811c");
    expect(hash4("a")).toBe("e40c");
    expect([0, 999, 1000, 20_500].map(tokenFigure)).toEqual(["-", "999", "1.0k", "20.5k"]);
  });
});

describe("the timeline page", () => {
  it("shows a model's script as text, and allows only its own script by hash", async () => {
    const page = await dumpTimelineHtml([turn(0, "s", [["user", "<script>alert(1)</script> et **gras**"]], "<img src=x onerror=alert(2)>")], { convId: "conv-abcdefgh" });
    expect(page).not.toMatch(/<script>alert/);
    expect(page).not.toMatch(/<img[^>]*onerror/);
    expect(page).toContain("DUMP conv-abc");
    const doc = new DOMParser().parseFromString(page, "text/html");
    expect(doc.querySelector('meta[http-equiv="Content-Security-Policy"]')?.getAttribute("content")).toContain(`script-src '${timelineScriptHash()}'`);
    expect(page.match(/<script>/g)).toHaveLength(1);
    expect(await dumpTimelineHtml([], { convId: "c" })).toContain("Aucun dump pour cette conv");
  });

  it("offers the diffs button when the prefix was rewritten", async () => {
    const page = await dumpTimelineHtml([turn(0, sys, [["user", "q"]]), turn(1, `${sys}!`, [["user", "q"]])], { convId: "c" });
    expect(page).toContain("Diffs (1)");
    expect(page).toContain("Préfixe réécrit sys_0 #0 → #1");
  });
});

describe("the text report", () => {
  it("lists no unexpected drift when the system prompt never changes", () => {
    const report = dumpTextReport([turn(0, sys, [["user", "q"]], "a"), turn(1, sys, [["user", "q"], ["assistant", "a"]], "b")], { convId: "conv-abcdefgh" });
    expect(report).toContain("### Inattendus (à investiguer — cause possible de cache miss)\n\n[aucun] ✅");
    expect(report).toContain("- resp changed (2 réponses cross-tours, drift par nature)");
    expect(report).toContain("- Sys : stable 79 ch sur 2 tours");
    expect(report.split("\n").at(-1)).toBe("Généré par K.Elvra.Desktop · format compact debug-IA · timeline détaillée=non · seuil preview=160c (head=80/tail=80)");
  });

  it("names the unexpected system drift and its middle with the diffs asked", () => {
    const report = dumpTextReport([turn(0, "abc", [["user", "q"]]), turn(1, "aXc", [["user", "q"]])], { convId: "c", includeUnexpectedDiffs: true });
    expect(report).toMatch(/- sys_0 \[drift\] ■■/);
    expect(report).toContain("  - tour 1: @1 len 1→1 : a«b» → «X»c");
  });
});
