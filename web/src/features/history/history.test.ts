// @vitest-environment happy-dom
import { describe, expect, it, vi } from "vitest";
import { displayTitle, groupHistory, relativeDate, type HistoryEntry } from "./historyModel";
import { clampGeometry, readGeometry, startsDrag } from "./historyWindow";
import { residentHits, searchHistory } from "./historySearch";
import { DEFAULT_HEIGHTS, DRAW_ALL_UP_TO, MARGIN_PX, layoutRows, rowsInView } from "./historyRows";

const NOW = Date.UTC(2026, 11, 15, 12, 0, 0);
const entry = (convId: string, title: string, minutesAgo: number, over: Partial<HistoryEntry> = {}): HistoryEntry => ({
  convId,
  title,
  messageCount: 10,
  savedAt: NOW - minutesAgo * 60_000,
  lastMessageAt: NOW - minutesAgo * 60_000,
  starred: false,
  archived: false,
  ...over,
});

describe("the history list", () => {
  it("links same titles (trimmed, case-folded) with the most recent first, never the default title", () => {
    const sections = groupHistory(
      [entry("a", "Budget", 60), entry("b", "budget ", 2), entry("c", "Nouvelle conversation", 3), entry("d", "nouvelle conversation", 4)],
      [],
      () => null,
      NOW,
    );
    expect(sections.map((s) => [s.title, s.groups.map((g) => g.entries.map((e) => e.convId))])).toEqual([
      ["Actives maintenant", [["b", "a"], ["c"], ["d"]]],
    ]);
    expect(sections[0]!.groups[0]!.linked).toBe(true);
  });

  it("puts a sub-agent under its listed parent, indented and subdued, and splits at 5 minutes", () => {
    const sections = groupHistory([entry("p", "Parent", 10), entry("k", "Enfant", 4)], [], (id) => (id === "k" ? "p" : null), NOW);
    const group = sections[0]!.groups[0]!;
    expect([sections[0]!.kind, group.entries.map((e) => [e.convId, e.agentDepth, e.isAgent, e.isSubdued])]).toEqual([
      "recent",
      [
        ["p", 0, false, true],
        ["k", 1, true, true],
      ],
    ]);
    expect(groupHistory([entry("o", "Vieux", 6)], [], () => null, NOW).map((s) => s.title)).toEqual(["Plus anciennes"]);
  });

  it("joins a conversation group in its participants' order under the group title", () => {
    const sections = groupHistory(
      [entry("x", "Page 2", 20), entry("y", "Page 1", 30), entry("z", "Autre", 40)],
      [{ conv_id: "x", convgroup_participants: ["y", "x"], convgroup_title: " Migration " }],
      () => null,
      NOW,
    );
    expect(sections[0]!.groups.map((g) => [g.title, g.entries.map((e) => e.convId)])).toEqual([
      ["Migration", ["y", "x"]],
      ["Autre", ["z"]],
    ]);
  });

  it.each([
    [NOW - 30_000, "à l’instant"],
    [NOW - 12 * 60_000, "il y a 12 min"],
    [NOW - 5 * 3_600_000, "il y a 5 h"],
    [Date.UTC(2026, 2, 3, 8, 5), "03/03 09:05"],
    [Date.UTC(2025, 6, 1, 20, 0), "01/07/2025 22:00"],
  ])("a date %d reads %s", (at, text) => expect(relativeDate(at, NOW)).toBe(text));

  it("shows a recycled title as a continuation and drops a gear", () => {
    expect([displayTitle("♻️ 2 - suite"), displayTitle("⚙️ réglages")]).toEqual(["Suite 2 - suite", "réglages"]);
  });
});

describe("the history search", () => {
  const bodies = [
    { convId: "a", title: "Budget", messages: [{ content: "rien" }] },
    { convId: "b", title: "Autre", messages: [{ content: "le budget de mars" }] },
    { convId: "c", title: "Budget archivé", archived: true, messages: [] },
  ];

  it("asks the index with the panel's arguments", async () => {
    const index = vi.fn(async () => ({ results: [{ convId: "b", matchedIn: "body", snippet: "…budget…" }] }));
    const hits = await searchHistory(" budget ", { regex: false, includeArchived: false, currentConvId: "cur" }, { index, resident: () => [] });
    expect(index).toHaveBeenCalledWith({ query: "budget", mode: "tokens", scope: "all", maxResults: 50, includeCurrent: true, includeArchived: false, currentConvId: "cur" });
    expect(hits.map((h) => h.convId)).toEqual(["b"]);
  });

  it("falls back to the bodies in memory when the index fails, and a bad regex throws", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const ports = {
      index: async () => {
        throw new Error("index absent");
      },
      resident: (q: string, mode: "tokens" | "regex", arch: boolean) => residentHits(q, mode, arch, () => bodies as never),
    };
    expect((await searchHistory("budget", { regex: false, includeArchived: false, currentConvId: "" }, ports)).map((h) => h.convId)).toEqual(["a", "b"]);
    expect(warn.mock.calls[0]![0]).toBe("[history] FTS indispo, fallback JS (corps résidents seulement):");
    await expect(searchHistory("(", { regex: true, includeArchived: false, currentConvId: "" }, ports)).rejects.toThrow();
    expect((await searchHistory("arch", { regex: true, includeArchived: true, currentConvId: "" }, ports)).map((h) => h.convId)).toEqual(["c"]);
    warn.mockRestore();
  });
});

describe("the history window", () => {
  it.each([
    ['{"x":10,"y":20,"w":600,"h":400}', { x: 10, y: 20, w: 600, h: 400 }],
    ['{"x":10,"y":20,"w":0,"h":400}', null],
    ['{"x":"a","y":20,"w":600,"h":400}', null],
    ["not json", null],
    [null, null],
  ])("reads %s as %j", (raw, geometry) => expect(readGeometry(raw)).toEqual(geometry));

  it.each([
    [{ x: 10, y: 20, w: 600, h: 400 }, { x: 10, y: 20, w: 600, h: 400 }],
    [{ x: 900, y: 700, w: 600, h: 400 }, { x: 400, y: 400, w: 600, h: 400 }],
    [{ x: -50, y: -5, w: 1400, h: 900 }, { x: 0, y: 0, w: 1000, h: 800 }],
  ])("keeps %j inside a 1000×800 window as %j", (g, kept) => expect(clampGeometry(g, 1000, 800)).toEqual(kept));

  it("drags by the header but not from its controls", () => {
    const header = document.createElement("header");
    header.innerHTML = "<h2>t</h2><label><input type=checkbox></label><button>×</button>";
    expect([...header.children].map((el) => startsDrag(el.querySelector("input") ?? el))).toEqual([true, false, false]);
  });
});

describe("the rows a long history draws", () => {
  const many = (n: number) => Array.from({ length: n }, (_, i) => entry(`c${i}`, `Conversation ${i % 3 === 0 ? "Budget" : i}`, i * 3));
  const drawn = (shown: ReturnType<typeof rowsInView>) => shown.sections.flatMap((s) => s.groups.flatMap((g) => g.entries.map((e) => e.convId)));

  it("draws a screen of 10,000 conversations plus the margin, with spacers for the rest, wherever the view is", () => {
    const sections = groupHistory(many(10_000), [], () => null, NOW);
    const layout = layoutRows(sections, DEFAULT_HEIGHTS);
    const screen = Math.ceil((600 + 2 * MARGIN_PX) / DEFAULT_HEIGHTS.row) + 2;
    for (const top of [0, layout.total / 2, layout.total - 600]) {
      const shown = rowsInView(sections, layout, top, 600, 10_000);
      const ids = drawn(shown);
      expect(ids.length).toBeGreaterThan(600 / DEFAULT_HEIGHTS.row - 2);
      expect(ids.length).toBeLessThanOrEqual(screen);
      // The rows drawn are the ones at that place, and the spacers stand for the others.
      const firstTop = layout.byConv.get(ids[0]!)!;
      expect(firstTop).toBeGreaterThanOrEqual(top - MARGIN_PX - DEFAULT_HEIGHTS.row);
      expect(shown.above).toBeLessThanOrEqual(firstTop);
      expect(shown.above + shown.below).toBeLessThan(layout.total);
    }
  });

  it("draws a short list whole, in its groups and sections (twin)", () => {
    const entries = many(DRAW_ALL_UP_TO);
    const sections = groupHistory(entries, [], () => null, NOW);
    const shown = rowsInView(sections, layoutRows(sections, DEFAULT_HEIGHTS), 0, 100, entries.length);
    expect(drawn(shown).sort()).toEqual(entries.map((e) => e.convId).sort());
    expect(shown.sections.map((s) => [s.section.kind, s.head, s.groups.length])).toEqual(sections.map((s) => [s.kind, true, s.groups.length]));
    expect([shown.above, shown.below]).toEqual([0, 0]);
  });
});
