import { describe, expect, it } from "vitest";
import { displayWidth, fenceBoxTables, realignBoxTable } from "./boxTables";

describe("box tables", () => {
  it("pads the cells of consecutive lines to equal column widths and fences them as text", () => {
    const text = ["Résultat :", "│ nom │ valeur │", "│ longueur │ 3 │", "fin"].join("\n");
    expect(fenceBoxTables(text)).toBe(
      ["Résultat :", "```text", "│ nom      │ valeur │", "│ longueur │ 3      │", "```", "fin"].join("\n"),
    );
  });

  it("leaves a single line alone", () => {
    const text = "avant\n│ a │ bbb │\naprès";
    expect(fenceBoxTables(text)).toBe(text);
  });

  it("leaves lines inside a code fence alone", () => {
    const text = "```\n│ a │ bbb │\n│ cccc │ d │\n```";
    expect(fenceBoxTables(text)).toBe(text);
  });

  it("rebuilds borders whose junctions match the columns and keeps the others", () => {
    const run = ["  ╔═╦═╗", "  ║ 名前 ║ x ║", "  ║ a ║ yy ║", "  ╠══╣", "  ╚═╩═╝"];
    expect(realignBoxTable(run)).toEqual([
      "  ╔══════╦════╗",
      "  ║ 名前 ║ x  ║",
      "  ║ a    ║ yy ║",
      "  ╠══╣",
      "  ╚══════╩════╝",
    ]);
  });

  it("keeps data lines of another cell count and uses the most frequent bar", () => {
    const run = ["┃ a ┃ b ┃ c ┃", "┃ dd ┃ e ┃ f ┃", "┃ z ┃ │ │"];
    expect(realignBoxTable(run)).toEqual(["┃ a  ┃ b ┃ c ┃", "┃ dd ┃ e ┃ f ┃", "┃ z ┃ │ │"]);
  });

  it("leaves a run without vertical bars unchanged", () => {
    const run = ["────", "━━━━"];
    expect(realignBoxTable(run)).toEqual(run);
  });

  it.each([
    ["abc", 3],
    ["名前", 4],
    ["한글", 4],
    ["😀", 2],
    ["é", 1],
  ])("display width of %s is %i", (text, width) => {
    expect(displayWidth(text)).toBe(width);
  });
});
