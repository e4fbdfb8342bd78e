// @vitest-environment happy-dom
import { describe, expect, it, vi } from "vitest";
import { runInSlices } from "$lib/ui";
import { displayTitle, groupHistory, groupingSteps, relativeDate, type HistoryEntry, type HistorySection } from "./historyModel";
import { clampGeometry, readGeometry, startsDrag } from "./historyWindow";
import { residentHits, searchHistory } from "./historySearch";
import { DEFAULT_HEIGHTS, DRAW_ALL_UP_TO, MARGIN_PX, indexRows, layoutRows, rowTop, rowsInView, type RowIndex } from "./historyRows";
import { FIRST_SCREEN, listedEntries, newestListed } from "./historyKeys";
import { groupRows } from "./historyGrouping";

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
  // The drawn rows' tops as the page lays them out, walking every row: what the layout must match.
  const walkedTops = (sections: HistorySection[], h = DEFAULT_HEIGHTS) => {
    const tops = new Map<string, number>();
    let y = 0;
    for (const s of sections) {
      y += h.head;
      for (const g of s.groups) {
        for (const e of g.entries) tops.set(e.convId, (y += h.row) - h.row);
        y += h.gap;
      }
    }
    return { tops, total: y };
  };

  it.each([
    { name: "10,000 singly", entries: () => Array.from({ length: 10_000 }, (_, i) => entry(`c${i}`, `Conversation ${i}`, i * 3)) },
    { name: "10,000 of which a third share a title, across both sections", entries: () => many(10_000) },
  ])("draws a screen of $name plus the margin, at the rows' own places, wherever the view is", ({ entries }) => {
    const sections = groupHistory(entries(), [], () => null, NOW);
    const heights = { row: 31, head: 27, gap: 12 };
    const layout = layoutRows(indexRows(sections), heights);
    const walked = walkedTops(sections, heights);
    expect(layout.total).toBe(walked.total);
    const screen = Math.ceil((600 + 2 * MARGIN_PX) / heights.row) + 2;
    for (const top of [0, 1234, layout.total / 2, layout.total - 600, layout.total]) {
      const shown = rowsInView(layout, top, 600);
      const ids = drawn(shown);
      expect(ids.length).toBeGreaterThan(0);
      expect(ids.length).toBeLessThanOrEqual(screen);
      // Every row meeting the view and its margin is drawn, none other, and the spacers stand for the rest.
      const meeting = [...walked.tops].filter(([, y]) => y + heights.row >= top - MARGIN_PX && y <= top + 600 + MARGIN_PX).map(([id]) => id);
      expect(ids).toEqual(meeting);
      for (const id of ids) expect(rowTop(layout, id)).toBe(walked.tops.get(id));
      expect(shown.above).toBeLessThanOrEqual(walked.tops.get(ids[0]!)!);
      expect(shown.above + shown.below).toBeLessThan(layout.total);
    }
  });

  it("lays out a hundred thousand conversations again for new heights without indexing them again", () => {
    const index = indexRows(groupHistory(Array.from({ length: 100_000 }, (_, i) => entry(`c${i}`, `Conversation ${i}`, i)), [], () => null, NOW));
    const a = layoutRows(index, DEFAULT_HEIGHTS);
    const b = layoutRows(index, { ...DEFAULT_HEIGHTS, row: 30 });
    expect(b.index).toBe(a.index);
    expect(b.total - a.total).toBe(100_000 * 4);
    expect(rowTop(b, "c99999")).toBe(b.total - 30 - DEFAULT_HEIGHTS.gap);
    expect(drawn(rowsInView(b, b.total - 300, 300)).at(-1)).toBe("c99999");
  });

  it("draws a short list whole, in its groups and sections (twin)", () => {
    const entries = many(DRAW_ALL_UP_TO);
    const sections = groupHistory(entries, [], () => null, NOW);
    const shown = rowsInView(layoutRows(indexRows(sections), DEFAULT_HEIGHTS), 0, 100);
    expect(drawn(shown).sort()).toEqual(entries.map((e) => e.convId).sort());
    expect(shown.sections.map((s) => [s.section.kind, s.head, s.groups.length, s.count])).toEqual(
      sections.map((s) => [s.kind, true, s.groups.length, s.groups.reduce((n, g) => n + g.entries.length, 0)]),
    );
    expect([shown.above, shown.below]).toEqual([0, 0]);
  });
});

describe("the grouping of a long history", () => {
  const many = Array.from({ length: 5000 }, (_, i) =>
    entry(`c${i}`, i % 7 === 0 ? `Suivi ${i % 70}` : `Conversation ${i}`, i % 11 === 0 ? 1 : i, { starred: i % 500 === 3 }),
  );
  const sessions = [{ conv_id: "c10", convgroup_participants: ["c20", "c10", "gone"], convgroup_title: "Migration" }];
  const parentOf = (id: string) => (id === "c31" ? "c30" : id === "c32" ? "c31" : null);

  it("gives in slices what it gives at once, the page free between the slices", async () => {
    const whole = groupHistory(many, sessions, parentOf, NOW);
    let slices = 0;
    const steps = groupingSteps(many, sessions, parentOf, NOW);
    const counted = (function* () {
      const value = yield* steps;
      return value;
    })();
    const sliced = await new Promise<HistorySection[]>((done) => {
      const next = counted.next.bind(counted);
      counted.next = (...args) => {
        const step = next(...args);
        if (!step.done) slices++;
        return step;
      };
      runInSlices(counted, done, 0);
    });
    expect(sliced).toEqual(whole);
    expect(slices).toBeGreaterThan(10);
    expect(whole.flatMap((s) => s.groups).find((g) => g.title === "Migration")!.entries.map((e) => e.convId)).toEqual(["c20", "c10"]);
    expect(whole.flatMap((s) => s.groups.flatMap((g) => g.entries)).find((e) => e.convId === "c32")!.agentDepth).toBe(2);
  });

  it("stops where it stands when asked, and never answers", async () => {
    const done = vi.fn();
    const stop = runInSlices(groupingSteps(many, sessions, parentOf, NOW), done, 0);
    stop();
    await new Promise((r) => setTimeout(r, 50));
    expect(done).not.toHaveBeenCalled();
  });

  it("shows a long list's first screen at once, uncounted, then the whole list counted; a short one whole at once (twin)", async () => {
    const shown: RowIndex[] = [];
    await new Promise<void>((done) => {
      groupRows(listedEntries(many, null, false), sessions, parentOf, NOW, (index) => {
        shown.push(index);
        if (index.whole) done();
      });
    });
    expect(shown.map((i) => [i.whole, i.entriesBefore.at(-1)])).toEqual([
      [false, FIRST_SCREEN],
      [true, many.length],
    ]);
    expect(rowsInView(layoutRows(shown[0]!, DEFAULT_HEIGHTS), 0, 600).sections.map((s) => s.count)).toEqual(shown[0]!.sections.map(() => null));
    const short: RowIndex[] = [];
    groupRows(many.slice(0, 7), [], () => null, NOW, (index) => short.push(index));
    expect(short.map((i) => [i.whole, i.entriesBefore.at(-1)])).toEqual([[true, 7]]);
    // Long enough that its first slice cannot end it.
    const longer = Array.from({ length: 60_000 }, (_, i) => entry(`l${i}`, `Conversation ${i}`, i));
    const stopped: RowIndex[] = [];
    groupRows(longer, [], () => null, NOW, (index) => stopped.push(index))();
    await new Promise((r) => setTimeout(r, 50));
    expect(stopped.map((i) => i.whole)).toEqual([false]);
  });

  it("takes the first screen from the most recent entries, the starred ones at their date", () => {
    const listed = listedEntries(many, null, false);
    const first = newestListed(listed, FIRST_SCREEN);
    const newest = [...many].sort((a, b) => b.lastMessageAt - a.lastMessageAt).slice(0, FIRST_SCREEN);
    expect(first.map((e) => e.lastMessageAt)).toEqual(newest.map((e) => e.lastMessageAt));
    expect(new Set(first).size).toBe(FIRST_SCREEN);
  });
});
