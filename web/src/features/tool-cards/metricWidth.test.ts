// @vitest-environment jsdom
// Shift+click on a figure cell opens the width setting of its column; the setting writes the
// tuning entry, and a plain click stays the caller's (a group header still folds).
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { flushSync } from "svelte";
import { CSS_CONFIG_KEY, loadCfg, setCfgValue } from "$lib/tuning";
import { settings } from "$lib/settings";
import { installFakeShell, MemoryStorage, type FakeShell } from "$lib/testing/fakeShell";
import { mountKit } from "$lib/testing/mountKit";
import ToolCard from "./ToolCard.svelte";
import ToolActivityGroup from "./ToolActivityGroup.svelte";
import { toolViewState } from "./viewStates.svelte";
import TokenSummary from "$features/context-metrics/TokenSummary.svelte";
import { tokenDetailCard } from "$features/context-metrics/detailCardPart";
import { numericSetting, valueWithin } from "$lib/ui/numericSetting";
import type { ToolEvent } from "./toolView";

const { show, unmountAll } = mountKit();
let shell: FakeShell;
let conv = 0;
const read: ToolEvent = { id: "t1", name: "read_file", status: "success", input: { path: "/p/a.txt" }, result: "contenu lu", durationMs: 1200 };
const list: ToolEvent = { id: "t2", name: "list_files", status: "success", input: { path: "/p" }, result: "a\nb", durationMs: 300 };

beforeEach(() => {
  vi.stubGlobal("localStorage", new MemoryStorage());
  settings.removeItem(CSS_CONFIG_KEY);
  document.body.innerHTML = "";
  shell = installFakeShell({});
});
afterEach(() => {
  document.body.dispatchEvent(new PointerEvent("pointerdown", { bubbles: true }));
  unmountAll();
  shell.uninstall();
  vi.unstubAllGlobals();
});

const shiftClick = (el: Element, shiftKey = true) => {
  el.dispatchEvent(new MouseEvent("click", { bubbles: true, cancelable: true, shiftKey }));
  flushSync();
};
const setting = () => vi.waitFor(() => document.querySelector<HTMLElement>(".numeric-setting") ?? Promise.reject(new Error("not open")));

describe("the width setting of a figure column", () => {
  it.each([
    ["tokens", ".metric.tokens", "tool_metric_tokens_em", "Colonne tokens · largeur", "4.5 em", "--tool-metric-tokens-w"],
    ["duration", ".metric.duration", "tool_metric_duration_em", "Colonne durée · largeur", "4 em", "--tool-metric-duration-w"],
  ])("Shift+click on a card's %s cell opens it, and moving it writes the entry", async (_, cell, key, label, shown, cssVar) => {
    const card = show(ToolCard, { event: read, viewState: toolViewState(`c${++conv}`) });
    const before = card.querySelector(".tool-card")?.classList.contains("open");
    shiftClick(card.querySelector(cell)!);
    const dialog = await setting();
    expect(dialog.dataset.settingKey).toBe(key);
    expect(dialog.getAttribute("aria-label")).toBe(label);
    expect(dialog.querySelector("output")!.textContent).toBe(shown);
    const input = dialog.querySelector("input")!;
    input.value = "6";
    input.dispatchEvent(new Event("input", { bubbles: true }));
    flushSync();
    expect(loadCfg()[key]).toBe(6);
    expect(document.documentElement.style.getPropertyValue(cssVar)).toBe("6em");
    expect(dialog.querySelector("output")!.textContent).toBe("6 em");
    // The click opened the setting only: the card did not toggle.
    expect(card.querySelector(".tool-card")?.classList.contains("open")).toBe(before);
    // A press inside keeps it; one outside closes it.
    input.dispatchEvent(new PointerEvent("pointerdown", { bubbles: true }));
    expect(document.querySelector(".numeric-setting")).not.toBeNull();
    document.body.dispatchEvent(new PointerEvent("pointerdown", { bubbles: true }));
    flushSync();
    await vi.waitFor(() => expect(document.querySelector(".numeric-setting")).toBeNull());
  });

  it("in a group's header, Shift+click opens the durations' setting without folding; a plain click folds", async () => {
    setCfgValue(loadCfg(), "tool_tg_min", 1);
    const g = show(ToolActivityGroup, { groupKey: "pair:1", events: [read, list], layout: "table", viewState: toolViewState(`c${++conv}`) });
    const head = g.querySelector<HTMLElement>(".tool-group-head")!;
    const open = head.getAttribute("aria-expanded");
    shiftClick(head.querySelector(".metric.duration")!);
    expect((await setting()).dataset.settingKey).toBe("tool_metric_duration_em");
    expect(head.getAttribute("aria-expanded")).toBe(open);
    shiftClick(head.querySelector(".metric.duration")!, false);
    expect(head.getAttribute("aria-expanded")).not.toBe(open);
  });

  it("Shift+click on the token rail opens its width instead of pinning the detail card", async () => {
    const dictation = { sources: [{ name: "realtime", ms: 800, firstMs: 300, audioSec: 2.5, transcriptChars: 140, retained: true }], totalMs: 900, retainedName: "realtime", retainedChars: 140 };
    const rail = show(TokenSummary, { rounds: [], dictations: [dictation] });
    shiftClick(rail.querySelector(".tok-summary")!);
    expect((await setting()).dataset.settingKey).toBe("tok_summary_side_w");
    await tokenDetailCard.load();
    flushSync();
    expect(document.querySelector(".tok-detail-card")).toBeNull();
    shiftClick(rail.querySelector(".tok-summary")!, false);
    await vi.waitFor(() => expect(document.querySelector(".tok-detail-card")).not.toBeNull());
  });

  it("reads a stored value on the entry's steps and bounds", () => {
    const s = numericSetting("tool_metric_tokens_em");
    expect([s.min, s.max, s.step]).toEqual([2, 10, 0.5]);
    expect([12, 1, 3.3, 3.2, "5", "abc", null].map((v) => valueWithin(s, v))).toEqual([10, 2, 3.5, 3, 5, 4.5, 4.5]);
  });
});
