// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from "vitest";
import { flushSync, mount, unmount } from "svelte";
import {
  alertSettings,
  badgeClasses,
  cacheSucceedStyle,
  contextDeltaStyle,
  contextLevel,
  formatDurationCompact,
  growthAttribution,
  showsGrowth,
  summaryLines,
  detailCardPosition,
} from "./metrics";
import { installEscapeLayers } from "$lib/ui";
import { PopoverController } from "./popover.svelte";
import { createHoverExpansion, EXPANDED_CLASS, registerSummary, resetRailExpansionForTests } from "./railExpansion";
import TokenSummary from "./TokenSummary.svelte";
import { tokenDetailCard } from "./detailCardPart";

const NB = "\u00a0";

describe("context level", () => {
  it.each([
    [150_000, 200_000, "warn", 75],
    [179_999, 200_000, "warn", 90],
    [180_000, 200_000, "danger", 90],
    [10_000, undefined, "ok", 5],
    [300_000, 200_000, "danger", 100],
    [5, 0, "danger", 100],
  ])("%d of %s is %s", (tokens, limit, level, pct) => expect(contextLevel(tokens, limit)).toMatchObject({ level, pct }));

  it.each([
    [{ ctx_alert_mode: "number" }, { mode: "remaining", warn: 0.75, danger: 0.9 }],
    [{ ctx_alert_mode: "remaining+number", ctx_warn_threshold: 95, ctx_danger_threshold: 60 }, { mode: "remaining+number", warn: 0.6, danger: 0.95 }],
    [{ ctx_warn_threshold: -5, ctx_danger_threshold: 150 }, { mode: "all", warn: 0, danger: 1 }],
  ])("reads the alert settings %j", (cfg, settings) => expect(alertSettings(cfg as any)).toEqual(settings));

  it("names the alert mode in the badge classes", () => {
    expect(badgeClasses("warn", "remaining+number", true)).toBe("context-badge compact level-warn alert-remaining alert-number");
    expect(badgeClasses("ok", "all", false)).toBe("context-badge level-ok alert-all");
  });
});

describe("colour scales", () => {
  it.each([
    [100, "color: #3B755F; opacity: 0.7"],
    [96, "color: #3B755F; opacity: 1"],
    [91, "color: var(--text-muted); opacity: 1"],
    [71, "color: var(--text); opacity: 1"],
    [51, "color: #d8a72e; opacity: 1"],
    [1, "color: #e8833a; opacity: 1"],
    [0, "color: #e5484d; opacity: 1"],
    [null, "color: var(--text-muted); opacity: 0.35"],
  ])("a cache share of %s", (pct, style) => expect(cacheSucceedStyle(pct)).toBe(style));

  it.each([
    [-12_000, "color: #3B755F; opacity: 1"],
    [1_000, "color: var(--text-muted); opacity: 0.55"],
    [9_999, "color: var(--text-muted); opacity: 1"],
    [15_000, "color: var(--text); opacity: 1"],
    [25_000, "color: #e8833a; opacity: 1"],
    [40_000, "color: #e5484d; opacity: 1"],
  ])("a growth of %d", (delta, style) => expect(contextDeltaStyle(delta)).toBe(style));
});

describe("compact duration", () => {
  it.each([
    [500, `${NB}${NB}${NB}.5s`],
    [75_000, `${NB}1m15`],
    [65_000, `${NB}1m05`],
    [119_600, `${NB}2m00`],
    [12_345, `${NB}12.3s`],
    [0, `${NB}${NB}${NB}${NB}-`],
    [undefined, `${NB}${NB}${NB}${NB}-`],
  ])("%s ms reads %j", (ms, text) => expect(formatDurationCompact(ms)).toBe(text));
});

const usage = (tok_in: number, tok_cr = 0) => ({ tok_in, tok_cr, tok_cw: 0, tok_out: 100 });

describe("summary lines and growth", () => {
  it("puts dictations first, drops rounds without tokens and shows growth only from 10k", () => {
    const lines = summaryLines(
      [
        { usage: usage(0, 0), durationMs: 5 } as any,
        { usage: usage(12_000, 100_000), durationMs: 2000, prevContext: 100_000, contextLimit: 200_000 },
        { usage: usage(1_000, 110_000), durationMs: 2000, prevContext: 109_000 },
      ].map((r) => (r.usage.tok_out = r.usage.tok_in ? 100 : 0, r)),
      [{ sources: [], totalMs: 900 }],
    );
    expect(lines.map((l) => l.noContext)).toEqual([true, false, false]);
    expect(lines[1]).toMatchObject({ ctx: 112_000, pct: 100, ctxDelta: 12_000 });
    expect(lines.map(showsGrowth)).toEqual([false, true, false]);
  });

  const breakdown = (user: number, toolResults: number, byTool: Record<string, number>) => ({
    chars: { system: 100, tools: 0, injected: 0, user, assistant: 0, toolUses: 0, toolResults, other: 0 },
    totalChars: 100 + user + toolResults,
    toolResultCharsByName: byTool,
    toolUseCharsByName: {},
    systemSplit: { baseChars: 100, contextFiles: {} },
  });

  it("attributes the growth of the latest round that has both breakdowns", () => {
    const prev = breakdown(100, 0, {});
    const cur = breakdown(135, 7000, { read_file: 7000 });
    const got = growthAttribution([{ breakdown: cur, prevBreakdown: prev }, { breakdown: cur }]);
    expect(got).toEqual({ categories: [{ label: "tR · résultats de tools", tokens: 2000 }, { label: "U · messages user", tokens: 10 }], tools: [{ label: "read_file", tokens: 2000 }] });
    expect(growthAttribution([{ breakdown: cur }])).toBeNull();
  });

  it("opens the card below a summary near the top, above it elsewhere", () => {
    expect(detailCardPosition({ top: 100, bottom: 120, left: 900 }, 1000)).toEqual({ top: 124, left: 714 });
    expect(detailCardPosition({ top: 500, bottom: 520, left: 2 }, 1000)).toEqual({ bottom: 496, left: 8 });
  });
});

describe("pinning and rail expansion", () => {
  afterEach(() => {
    resetRailExpansionForTests();
    document.body.innerHTML = "";
  });

  it("pins a card, closes it on a press outside or on Escape", () => {
    const summary = document.body.appendChild(document.createElement("div"));
    const outside = document.body.appendChild(document.createElement("div"));
    summary.getClientRects = () => [{}] as any;
    const popover = new PopoverController(() => [summary]);
    popover.pin();
    expect([popover.open, popover.pinned]).toEqual([true, true]);
    summary.dispatchEvent(new Event("pointerdown", { bubbles: true }));
    expect(popover.pinned).toBe(true);
    outside.dispatchEvent(new Event("pointerdown", { bubbles: true }));
    expect([popover.open, popover.pinned]).toEqual([false, false]);
    popover.pin();
    const removeEscape = installEscapeLayers();
    window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" }));
    removeEscape();
    expect(popover.open).toBe(false);
  });

  it("opens on hover after its delay, closes 500 ms after the pointer leaves unless pinned", () => {
    vi.useFakeTimers();
    const summary = document.body.appendChild(document.createElement("div"));
    const popover = new PopoverController(() => [summary], 200);
    popover.enter();
    vi.advanceTimersByTime(199);
    expect(popover.open).toBe(false);
    vi.advanceTimersByTime(1);
    expect(popover.open).toBe(true);
    popover.leave();
    vi.advanceTimersByTime(400);
    popover.enter();
    vi.advanceTimersByTime(500);
    expect(popover.open).toBe(true);
    popover.leave();
    vi.advanceTimersByTime(500);
    expect(popover.open).toBe(false);
    popover.pin();
    popover.leave();
    vi.advanceTimersByTime(1000);
    expect([popover.open, popover.pinned]).toEqual([true, true]);
    popover.close();
    expect([popover.open, popover.pinned]).toEqual([false, false]);
    const atOnce = new PopoverController(() => [summary]);
    atOnce.enter();
    expect(atOnce.open).toBe(true);
    vi.useRealTimers();
  });

  it("puts the copies of compact summaries back over them on every scroll while the rail is expanded", () => {
    const summary = document.body.appendChild(document.createElement("div"));
    summary.className = "tok-summary-compact";
    let top = 40;
    summary.getBoundingClientRect = () => ({ top, bottom: top + 10, left: 10, right: 60, width: 50, height: 10 }) as DOMRect;
    const unregister = registerSummary(summary);
    document.body.classList.add(EXPANDED_CLASS);
    document.dispatchEvent(new Event("scroll"));
    expect(document.querySelector<HTMLElement>(".tok-reveal-clone")?.style.top).toBe("40px");
    top = 15;
    document.dispatchEvent(new Event("scroll"));
    expect([...document.querySelectorAll<HTMLElement>(".tok-reveal-clone")].map((c) => c.style.top)).toEqual(["15px"]);
    unregister();
    expect(document.querySelector(".tok-reveal-clone")).toBeNull();
  });

  it("expands the rail only after 120 ms of hover, and one summary's leave undoes only its own", () => {
    vi.useFakeTimers();
    const a = createHoverExpansion();
    const b = createHoverExpansion();
    a.enter();
    vi.advanceTimersByTime(119);
    a.leave();
    vi.advanceTimersByTime(10);
    expect(document.body.classList.contains(EXPANDED_CLASS)).toBe(false);
    a.enter();
    b.enter();
    vi.advanceTimersByTime(120);
    a.leave();
    expect(document.body.classList.contains(EXPANDED_CLASS)).toBe(true);
    b.leave();
    b.leave();
    expect(document.body.classList.contains(EXPANDED_CLASS)).toBe(false);
    vi.useRealTimers();
  });

  it("shows a dictated message's summary with an empty context box and pins its dictation cards", async () => {
    // The card's chunk loads at its first opening; here before, so the click shows it at once.
    await tokenDetailCard.load();
    const target = document.body.appendChild(document.createElement("div"));
    const dictation = { sources: [{ name: "realtime", ms: 800, firstMs: 300, audioSec: 2.5, transcriptChars: 140, retained: true }], totalMs: 900, retainedName: "realtime", retainedChars: 140 };
    const app = mount(TokenSummary, { target, props: { rounds: [], dictations: [dictation] } });
    flushSync();
    const summary = target.querySelector<HTMLElement>(".tok-summary")!;
    expect(summary.classList.contains("tok-summary-hoverable")).toBe(true);
    expect(target.querySelector(".tok-ctx-empty")!.getAttribute("title")).toContain("Dictée : un moteur STT");
    expect(target.querySelector(".tok-ms")!.textContent).toBe(`${NB}${NB}${NB}.9s`);
    summary.click();
    flushSync();
    const card = document.body.querySelector(".tok-detail-card")!;
    expect(card.querySelector(".dict-head")!.textContent).toBe("STT — voies · 1ᵉʳ partiel › total · débit ≈");
    expect(card.querySelector(".dict-foot")!.textContent).toContain("audio 2.5s");
    summary.click();
    flushSync();
    expect(document.body.querySelector(".tok-detail-card")).toBeNull();
    unmount(app);
  });
});
