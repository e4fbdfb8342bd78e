import { describe, expect, it } from "vitest";
import { moreText, nextSlice } from "./slices";

describe("a list drawn in slices", () => {
  it.each([
    { shown: 200, total: 5000, slice: 250, next: 450 },
    { shown: 4900, total: 5000, slice: 250, next: 5000 },
    { shown: 3, total: 3, slice: 250, next: 3 },
  ])("after $shown of $total, one more slice shows $next", ({ shown, total, slice, next }) => {
    expect(nextSlice(shown, total, slice)).toBe(next);
  });

  it("counts what is left in the page's French", () => {
    expect(moreText(4800, "todo")).toBe(`Afficher la suite · ${(4800).toLocaleString("fr-FR")} todos restants`);
    expect(moreText(1, "appel")).toBe("Afficher la suite · 1 appel restant");
  });
});
