// The step-diff rows' decisions over the two-variant fixture, without a DOM.
import { describe, expect, it } from "vitest";
import { rawText, type DiffEntry, type DiffSource } from "$features/variant-diff";
import fixture from "$features/variant-diff/fixtures/two-variants.json";
import { buildModel, rowKey } from "./view";
import { columnTexts, columnsStyle, holdCompleted, readerPending, readerSettled, roleCount, roleRowsOpen, rowsOpenAtStart, sameAsRef, sizeOf, badgeOf, toggleRole } from "./rows";
import { wheelPixels } from "./linkedPieces";

const variants = fixture as unknown as Record<"A" | "B", DiffEntry[]>;
const source = (label: string, entries: DiffEntry[]): DiffSource => ({ label, model: `m-${label}`, source: "dump", detail: "d.json", entries });
const model = buildModel([source("A", variants.A), source("B", variants.B)], 0, new Map());
const keysWhere = (pred: (role: string) => boolean) =>
  model.segments.flatMap((s) => s.rows.flatMap((row, i) => (pred((row.cells[s.refIndex]?.entry ?? row.cells.find((c) => c.entry)?.entry)?.role ?? "") ? [rowKey(s, i)] : [])));

describe("the step-diff rows", () => {
  it("opens at the start the rows whose reference entry has one of the host's roles, none without roles", () => {
    const open = rowsOpenAtStart(model, ["assistant"]);
    expect(Object.keys(open).length).toBe(variants.A.filter((e) => e.role === "assistant").length);
    expect(Object.values(open).every(Boolean)).toBe(true);
    expect(rowsOpenAtStart(model, [])).toEqual({});
  });

  it("a role button opens all its rows while one is closed, then closes them all; other rows keep their state", () => {
    const results = keysWhere((r) => r === "tool_result");
    const other = keysWhere((r) => r === "user")[0]!;
    const partly = { [results[0]!]: true, [other]: true };
    const opened = toggleRole(model, partly, "tool_result");
    expect(results.every((k) => opened[k])).toBe(true);
    expect(roleRowsOpen(model, opened, "tool_result")).toBe(true);
    expect(roleRowsOpen(model, opened, "all")).toBe(false);
    const closed = toggleRole(model, opened, "tool_result");
    expect(results.some((k) => closed[k])).toBe(false);
    expect(closed[other]).toBe(true);
    expect(roleRowsOpen(model, toggleRole(model, {}, "all"), "all")).toBe(true);
  });

  it("counts a role's rows by the reference entry, else the first column that has one (B's extra call counts)", () => {
    // A makes four calls, B five: the fifth row has no entry in the reference column A.
    expect(variants.A.filter((e) => e.role === "tool_use")).toHaveLength(4);
    expect([roleCount(model, "tool_use"), roleCount(model, "tool_result"), roleCount(model, "assistant"), roleCount(model, "user")]).toEqual([5, 5, 2, 1]);
    expect(roleCount(null, "user")).toBe(0);
  });

  it("gives each column its text: none when collapsed or empty, the full output once read, the raw form in raw mode", () => {
    const segment = model.segments.find((s) => s.rows.some((r) => r.cells.every((c) => c.entry)))!;
    const index = segment.rows.findIndex((r) => r.cells.every((c) => c.entry));
    const row = segment.rows[index]!;
    const key = rowKey(segment, index);
    const view = { collapsed: {}, fullText: {}, textMode: "formatted" as const, rawText };
    expect(columnTexts(row, key, view)).toEqual(row.cells.map((c) => c.entry!.text));
    expect(columnTexts(row, key, { ...view, collapsed: { 1: true } })[1]).toBeNull();
    expect(columnTexts(row, key, { ...view, fullText: { [`${key}:0`]: "tout" } })[0]).toBe("tout");
    expect(columnTexts(row, key, { ...view, textMode: "raw", rawText: () => "brut" })).toEqual(["brut", "brut"]);
  });

  it("writes the small labels of a card and a column's figures", () => {
    expect(sameAsRef("3 msg", 1, 0, ["3 msg", "3 msg"])).toBe("=");
    expect(sameAsRef("3 msg", 0, 0, ["3 msg", "3 msg"])).toBe("3 msg");
    expect(sameAsRef("4 msg", 1, 0, ["3 msg", "4 msg"])).toBe("4 msg");
    expect(sizeOf(999)).toBe("");
    expect(sizeOf(1500)).not.toBe("");
    expect(badgeOf({ role: "tool_use", text: "", toolName: "read_file" } as DiffEntry)).toBe("│ read_file");
    expect(badgeOf({ role: "tool_result", text: "" } as DiffEntry)).toBe("↳ ?");
    expect(columnsStyle(3, { 1: true })).toBe("grid-template-columns: 74px minmax(0, 1fr) 15px minmax(0, 1fr);");
  });

  it("polls the reader only while a reading is asked or running, and reloads once it ends or vanishes", () => {
    expect([null, "demande", "en cours", "fini", "erreur"].map((s) => readerPending(s ? { statut: s } : null))).toEqual([false, true, true, false, false]);
    expect([null, "demande", "en cours", "fini", "erreur"].map((s) => readerSettled(s ? { statut: s } : null))).toEqual([true, false, false, true, true]);
  });

  it("reads the requests again when the last panel comes to a stop, not on each tick after", () => {
    expect(holdCompleted(2, 1, 2)).toBe(true);
    expect(holdCompleted(2, 2, 2)).toBe(false);
    expect(holdCompleted(1, 0, 2)).toBe(false);
    expect(holdCompleted(0, 1, 0)).toBe(false);
  });

  it("turns a wheel step into pixels: lines of 16 px, pages of the piece's height", () => {
    expect([wheelPixels(3, 0, 200), wheelPixels(3, 1, 200), wheelPixels(1, 2, 200)]).toEqual([3, 48, 200]);
  });
});
