// The history list's order and keys, decided without a DOM.
import { describe, expect, it } from "vitest";
import type { HistoryEntry } from "./historyModel";
import { DEFAULT_HEIGHTS } from "./historyRows";
import { changedHeights, listKeyAction, listedEntries, sessionRows } from "./historyKeys";

const entry = (convId: string, lastMessageAt: number, over: Partial<HistoryEntry> = {}): HistoryEntry => ({
  convId,
  title: convId,
  messageCount: 1,
  savedAt: lastMessageAt,
  lastMessageAt,
  starred: false,
  archived: false,
  ...over,
});

describe("the history list's order", () => {
  const all = [entry("old", 1), entry("new", 3), entry("star", 0, { starred: true }), entry("arch", 5, { archived: true })];

  it("lists starred first, then newest, hiding the archived unless asked", () => {
    expect(listedEntries(all, null, false).map((e) => e.convId)).toEqual(["star", "new", "old"]);
    expect(listedEntries(all, null, true).map((e) => e.convId)).toEqual(["star", "arch", "new", "old"]);
  });

  it("follows the hits' order once, and drops hits on hidden or unknown conversations", () => {
    const hits = [{ convId: "old" }, { convId: "arch" }, { convId: "old" }, { convId: "gone" }, { convId: "new" }];
    expect(listedEntries(all, hits, false).map((e) => e.convId)).toEqual(["old", "new"]);
    expect(listedEntries(all, hits, true).map((e) => e.convId)).toEqual(["old", "arch", "new"]);
    expect(listedEntries(all, [], false)).toEqual([]);
  });
});

describe("the history list's keys", () => {
  it.each([
    ["ArrowDown", false, -1, { focus: 0 }],
    ["ArrowDown", false, 2, { focus: 0 }],
    ["ArrowUp", false, -1, { focus: 2 }],
    ["ArrowUp", false, 0, { focus: 2 }],
    ["ArrowDown", true, 0, { focus: 2 }],
    ["ArrowUp", true, 2, { focus: 0 }],
    ["Home", false, 1, { focus: 0 }],
    ["End", false, 1, { focus: 2 }],
    ["Enter", false, 1, { act: "open", index: 1 }],
    ["F2", false, 1, { act: "rename", index: 1 }],
    ["Delete", false, 1, { act: "remove", index: 1 }],
    ["Backspace", false, 0, { act: "remove", index: 0 }],
    ["Enter", false, -1, null],
    ["a", false, 1, null],
  ] as const)("%s (mod %s) from %i over three rows", (key, mod, from, expected) => {
    expect(listKeyAction(key, mod, 3, from)).toEqual(expected);
  });

  it("does nothing on an empty list", () => {
    expect(listKeyAction("ArrowDown", false, 0, -1)).toBeNull();
  });
});

describe("the history list's measures", () => {
  it("keeps the held heights within half a pixel and takes the measured ones beyond", () => {
    expect(changedHeights(DEFAULT_HEIGHTS, { ...DEFAULT_HEIGHTS, row: DEFAULT_HEIGHTS.row + 0.4 })).toBeNull();
    expect(changedHeights(DEFAULT_HEIGHTS, { ...DEFAULT_HEIGHTS, gap: DEFAULT_HEIGHTS.gap + 1 })).toEqual({ ...DEFAULT_HEIGHTS, gap: DEFAULT_HEIGHTS.gap + 1 });
  });

  it("reads session states bare or wrapped in a doc, and anything else as none", () => {
    const row = { conv_id: "a" };
    expect(sessionRows([row, { doc: row }])).toEqual([row, row]);
    expect(sessionRows(null)).toEqual([]);
  });
});
