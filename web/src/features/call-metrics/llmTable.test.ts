import { describe, expect, it } from "vitest";
import { defaultCfg } from "$lib/tuning";
import { llmTableCell, llmTableColumns, llmTableNegative, llmTableWidth, type LlmColumn } from "./llmTable";

const F = "\u2007";
const ids = (cols: LlmColumn[]) => cols.map((c) => c.id);

describe("columns of the dictation calls table", () => {
  it("shows the duration and cost by default", () => {
    const cols = llmTableColumns(defaultCfg());
    expect(cols.map((c) => [c.id, c.format, c.width])).toEqual([
      ["duree", "1.32s", 34],
      ["cout", ".47", 24],
    ]);
    expect(llmTableWidth(cols)).toBe(34 + 5 + 24 + 5);
  });

  it("reads formats and positions, falling back on unknown values", () => {
    const cfg = { ...defaultCfg(), llmtab_cr_fmt: "12 %", llmtab_in_fmt: "bogus", llmtab_cr_pos: 0, llmtab_duree_fmt: "masquée" };
    const cols = llmTableColumns(cfg);
    expect(ids(cols)).toEqual(["cr", "cout"]);
    expect(cols[0]!.position).toBe(6);
  });

  it("puts a column moved onto a taken position before the one at home there", () => {
    const cfg = { ...defaultCfg(), llmtab_delta_fmt: "+1.3s", llmtab_cout_pos: 2, llmtab_in_fmt: "2900", llmtab_in_pos: 1 };
    expect(ids(llmTableColumns(cfg))).toEqual(["in", "delta", "cout", "duree"]);
  });
});

describe("cells", () => {
  const col = (id: LlmColumn["id"], format: string): LlmColumn => ({ id, format, label: id, title: "", width: 0, position: 1, defaultPosition: 1 });
  const values = {
    offsetMs: 1320,
    durationMs: 1320,
    ttfcMs: 1000,
    tokPerSec: 216,
    tokPerSecOverall: 53.4,
    inputTokens: 2900,
    cachedTokens: 348,
    cachedRatio: 0.12,
    costEur: 0.0047,
  };

  it.each([
    ["delta", "+1320ms", "+1320ms"],
    ["delta", "+1.3s", "+1.32s"],
    ["duree", "1320ms", "1320ms"],
    ["duree", "1.32s", "1.32s"],
    ["duree", "1.00›1.32s", "1.00›1.32s"],
    ["debit", "216/s", "216/s"],
    ["debit", "216/s (53/s)", "216/s (53.4/s)"],
    ["in", "2900", "2900"],
    ["in", "2.9k", "2.9k"],
    ["cache", "2.9k", "348"],
    ["cr", "12 %", "12 %"],
    ["cout", ".47", `${F}.47`],
    ["cout", "0.0047 €", "0.0047 €"],
  ] as const)("%s as %s", (id, format, text) => expect(llmTableCell(col(id, format), values)).toBe(text));

  it("leaves not-applicable cells empty and marks negative durations, rates and costs", () => {
    expect(llmTableCell(col("cout", ".47"), { ...values, notApplicable: ["cout"] })).toBe("");
    expect(llmTableCell(col("cr", "12 %"), { cachedRatio: 0.001 })).toBe("-");
    expect(llmTableNegative(col("duree", "1.32s"), { durationMs: -5 })).toBe(true);
    expect(llmTableNegative(col("debit", "216/s"), { tokPerSec: -1 })).toBe(true);
    expect(llmTableNegative(col("cout", ".47"), { costEur: -0.01 })).toBe(true);
    expect(llmTableNegative(col("delta", "+1.3s"), { offsetMs: -5 })).toBe(false);
    expect(llmTableNegative(col("cout", ".47"), values)).toBe(false);
  });
});
