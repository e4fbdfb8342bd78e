import { describe, expect, it } from "vitest";
import { CHAPTERS, TOUR_STEPS, scriptedReply, shownText, type ChapterId } from "./steps";
import {
  INITIAL_TOUR_STATE,
  chapterCardState,
  chapterStatus,
  gateDecision,
  goToChapterState,
  isSatisfied,
  keyAction,
  nextState,
  onlyThrowaway,
  placePopover,
  previousState,
  startState,
  unionRect,
  unusedNewTabs,
  watchProject,
  type TourState,
} from "./logic";

const ids = CHAPTERS.map((c) => c.id);
const indexOf = (id: string) => TOUR_STEPS.findIndex((s) => s.id === id);
const stepOf = (id: string) => TOUR_STEPS[indexOf(id)]!;
const at = (id: string, completed: ChapterId[] = []): TourState => ({ ...startState(INITIAL_TOUR_STATE), stepIndex: indexOf(id), completedChapters: completed });

describe("moving through the tour", () => {
  it("has seventeen steps in three chapters, each chapter opening on its card", () => {
    expect(TOUR_STEPS.length).toBe(17);
    expect(ids.map((c) => TOUR_STEPS.find((s) => s.chapter === c)?.card)).toEqual([true, true, true]);
  });

  it.each([
    ["intro", [], "composer", []],
    ["settings", [], "project", ["app"]],
    ["home-blank-project", ["app"], "velmora", ["app", "project"]],
    ["vm-checkout", ["app", "project"], "done", ["app", "project", "velmora"]],
    // A chapter entered out of order sends the user back to the first one left undone.
    ["vm-checkout", [], "intro", ["velmora"]],
    ["vm-checkout", ["app"], "project", ["app", "velmora"]],
    // A chapter already done is not completed twice: the next step follows.
    ["settings", ["app"], "project", ["app"]],
  ] as Array<[string, ChapterId[], string, ChapterId[]]>)("next from %s with %j goes to %s, chapters %j", (from, done, to, after) => {
    const { state, finished } = nextState(at(from, done), TOUR_STEPS, ids);
    expect([TOUR_STEPS[state.stepIndex]!.id, state.completedChapters, finished]).toEqual([to, after, false]);
  });

  it("finishes at the last step, completing its chapter, and counts every step change as a new visit", () => {
    const s = at("done", ["app", "project"]);
    const { state, finished } = nextState(s, TOUR_STEPS, ids);
    expect([finished, state.active, state.completedChapters, state.lastCompletedChapter]).toEqual([true, false, ["app", "project", "velmora"], "velmora"]);
    expect(nextState(at("intro"), TOUR_STEPS, ids).state.visitId).toBe(at("intro").visitId + 1);
  });

  it("goes back only from a step that is not a card, and to the card or a chapter's first anchored step", () => {
    expect(TOUR_STEPS[previousState(at("composer"), TOUR_STEPS).stepIndex]!.id).toBe("intro");
    expect(previousState(at("project"), TOUR_STEPS).stepIndex).toBe(indexOf("project"));
    expect(TOUR_STEPS[chapterCardState(at("vm-docs"), TOUR_STEPS).stepIndex]!.id).toBe("velmora");
    expect(TOUR_STEPS[goToChapterState(at("intro"), TOUR_STEPS, "project").stepIndex]!.id).toBe("project-folder");
  });

  it("tells each chapter's status, the closing card belonging to none", () => {
    const status = (s: TourState) => ids.map((c) => chapterStatus(s, TOUR_STEPS, c));
    expect(status(at("history"))).toEqual(["current", "todo", "todo"]);
    expect(status(at("vm-init", ["app"]))).toEqual(["done", "todo", "current"]);
    expect(status(at("done", ["app"]))).toEqual(["done", "todo", "todo"]);
  });

  it("starts over at step 0 with no chapter done and a new run", () => {
    const again = startState({ ...at("vm-docs", ["app"]), active: false });
    expect([again.active, again.stepIndex, again.completedChapters, again.runId]).toEqual([true, 0, [], at("vm-docs").runId + 1]);
  });
});

describe("when a step counts as done", () => {
  const none = { gesture: null, missingAnchor: null };
  it.each([
    ["intro", none, false, true],
    ["composer", none, false, false],
    ["composer", { gesture: "visit:1", missingAnchor: null }, false, true],
    ["composer", { gesture: "visit:0", missingAnchor: null }, false, false],
    ["composer", { gesture: null, missingAnchor: "visit:1" }, false, true],
    ["history", none, true, true],
    ["history", none, false, false],
    // The project step is done only by a real change of project, not by the menu being open.
    ["project-folder", none, true, false],
    ["project-folder", { gesture: "visit:1", missingAnchor: null }, false, true],
  ] as const)("%s with %j, view shown %s: %s", (id, grants, shown, expected) => {
    expect(isSatisfied(stepOf(id), "visit:1", grants, shown)).toBe(expected);
  });

  it("grants the project step on a new project, or on the menu closed again after it was seen open", () => {
    let w = watchProject(null, "visit:1", "/p", false);
    expect(w.grant).toBe(false);
    w = watchProject(w.watch, "visit:1", "/p", true);
    expect(w.grant).toBe(false);
    expect(watchProject(w.watch, "visit:1", "/p", false).grant).toBe(true);
    expect(watchProject(watchProject(null, "visit:2", "", false).watch, "visit:2", "/q", false).grant).toBe(true);
    // A new visit starts its own watch.
    expect(watchProject(w.watch, "visit:3", "/other", false).grant).toBe(false);
  });
});

describe("the send gate and the keys", () => {
  it.each([
    [false, "vm-init", "hello", false, "pass"],
    [true, "vm-init", "hello", false, "refused"],
    [true, "vm-init", "  /MEMORY", false, "scripted"],
    [true, "vm-init", "/memory", true, "refused"],
    [true, "composer", "bonjour", false, "scripted"],
    [true, "history", "bonjour", false, "refused-off-script"],
    [true, "intro", "bonjour", false, "refused-off-script"],
  ] as const)("active %s on %s, %j (done %s): %s", (active, id, text, done, expected) => {
    expect(gateDecision(active, stepOf(id), text, done)).toBe(expected);
  });

  it.each([
    ["intro", "Escape", false, "skip"],
    ["history", "Escape", false, "card"],
    ["intro", "Enter", false, "next"],
    ["history", "ArrowRight", false, "next"],
    ["history", "ArrowLeft", false, "previous"],
    // The composer keeps Enter on scripted steps.
    ["composer", "Enter", false, "none"],
    ["vm-init", "ArrowRight", false, "none"],
    ["home-apps", "Enter", false, "next"],
  ] as const)("%s, %s (shift %s): %s", (id, key, shift, expected) => {
    expect(keyAction(stepOf(id), key, shift)).toBe(expected);
  });

  it("types the step's text, its shortcut keys and its answer", () => {
    const keys = (action: string) => (action === "voiceToggle" ? "Ctrl+Espace" : "");
    expect(shownText(stepOf("dictation"), keys)).toBe("Zentrova transcrit ta voix en direct, ponctuation comprise. Tu peux aussi lancer ou arrêter la dictée avec Ctrl+Espace.");
    expect(scriptedReply(stepOf("vm-init"), keys)).toBe(
      "Zentrova explore ton projet et en écrit la mémoire vivante : à chaque session, il repart de tout ce qu'il sait déjà. Les fiches et l'index qu'il écrit vivent dans le dossier doc/ de ton projet, et grandissent avec lui.",
    );
  });
});

describe("the overlay's geometry", () => {
  const win = { width: 1000, height: 800 };
  const size = { width: 288, height: 130 };

  it("measures the union of the anchor's rectangles, empty ones ignored", () => {
    expect(unionRect([{ left: 10, top: 10, width: 0, height: 0 }])).toBeNull();
    expect(unionRect([{ left: 10, top: 20, width: 30, height: 10 }, { left: 50, top: 5, width: 10, height: 10 }, { left: 0, top: 0, width: 0, height: 0 }])).toEqual({ left: 10, top: 5, width: 50, height: 25 });
  });

  it.each([
    ["top, room above", { left: 400, top: 500, width: 200, height: 40 }, "top", { side: "top", left: 356, top: 356 }],
    ["top, flipped below near the top edge", { left: 400, top: 50, width: 200, height: 40 }, "top", { side: "bottom", left: 356, top: 104 }],
    ["right, flipped left near the right edge", { left: 800, top: 300, width: 100, height: 40 }, "right", { side: "left", left: 498, top: 255 }],
    ["bottom, clamped inside the left edge", { left: 0, top: 100, width: 40, height: 40 }, "bottom", { side: "bottom", left: 10, top: 154 }],
  ] as const)("%s", (_what, hl, preferred, expected) => {
    const p = placePopover(hl, preferred, size, win);
    expect({ side: p.side, left: p.left, top: p.top }).toEqual(expected);
    expect(p.arrow).toBeGreaterThanOrEqual(18);
    expect(p.arrow).toBeLessThanOrEqual(size.width - 18);
  });

  it("centres a card without anchor", () => {
    expect(placePopover(null, "top", size, win)).toEqual({ left: 356, top: 335, side: "center", arrow: 0 });
  });
});

describe("what the tour cleans up", () => {
  it("closes the tabs opened during a visit that hold nothing", () => {
    const tabs = [
      { id: "a", messageCount: 0 },
      { id: "b", messageCount: 0 },
      { id: "c", messageCount: 2 },
    ];
    expect(unusedNewTabs(new Set(["a"]), tabs)).toEqual(["b"]);
  });

  it("lets a welcome tab go only when its messages are all ephemeral or errors", () => {
    expect(onlyThrowaway([{ type: "user", ephemeral: true }, { type: "error" }])).toBe(true);
    expect(onlyThrowaway([{ type: "user", ephemeral: true }, { type: "assistant" }])).toBe(false);
  });
});
