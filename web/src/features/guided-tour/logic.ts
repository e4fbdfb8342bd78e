// The tour's rules as plain functions: moving between steps and chapters, when a step counts as
// done, what a send becomes, what a key does and where the popover goes.
import type { ChapterId, TourStep } from "./steps";

export interface TourState {
  active: boolean;
  stepIndex: number;
  completedChapters: ChapterId[];
  lastCompletedChapter: ChapterId | null;
  runId: number;
  visitId: number;
}

export type ChapterStatus = "done" | "current" | "todo";

/** A chapter just completed turns its icon into a check after the delay, over the duration. */
export const JUST_DONE_DELAY_MS = 400;
export const JUST_DONE_MS = 420;
export const APPEAR_MS = 260;
export const MOVE_MS = 160;

export const INITIAL_TOUR_STATE: TourState = { active: false, stepIndex: 0, completedChapters: [], lastCompletedChapter: null, runId: 0, visitId: 0 };

export const visitKeyOf = (s: TourState): string => `visit:${s.visitId}`;

export function startState(s: TourState): TourState {
  return { active: true, stepIndex: 0, completedChapters: [], lastCompletedChapter: null, runId: s.runId + 1, visitId: s.visitId + 1 };
}

const moveTo = (s: TourState, stepIndex: number): TourState => ({ ...s, stepIndex, visitId: s.visitId + 1 });

export function chapterStatus(s: TourState, steps: readonly TourStep[], chapter: ChapterId): ChapterStatus {
  if (s.completedChapters.includes(chapter)) return "done";
  const step = steps[s.stepIndex];
  return step && !step.closing && step.chapter === chapter ? "current" : "todo";
}

const cardOf = (steps: readonly TourStep[], chapter: ChapterId) => steps.findIndex((st) => st.card && !st.closing && st.chapter === chapter);

/** Leaving the current step for `nextIndex` completes its chapter when the next step is elsewhere. */
function completeOnLeave(s: TourState, steps: readonly TourStep[], nextIndex: number): TourState {
  const here = steps[s.stepIndex];
  const next = steps[nextIndex];
  if (!here || s.completedChapters.includes(here.chapter)) return s;
  if (next && next.chapter === here.chapter && !next.closing) return s;
  return { ...s, completedChapters: [...s.completedChapters, here.chapter], lastCompletedChapter: here.chapter };
}

export type Advance = { state: TourState; finished: boolean };

export function nextState(s: TourState, steps: readonly TourStep[], chapters: readonly ChapterId[]): Advance {
  if (s.stepIndex >= steps.length - 1) return { state: finishState(s, steps), finished: true };
  const completed = completeOnLeave(s, steps, s.stepIndex + 1);
  if (completed.completedChapters.length === s.completedChapters.length) return { state: moveTo(completed, s.stepIndex + 1), finished: false };
  const open = chapters.find((c) => !completed.completedChapters.includes(c));
  const target = open ? cardOf(steps, open) : steps.findIndex((st) => st.closing);
  return { state: moveTo(completed, target >= 0 ? target : s.stepIndex + 1), finished: false };
}

export function previousState(s: TourState, steps: readonly TourStep[]): TourState {
  const step = steps[s.stepIndex];
  return step && !step.card && s.stepIndex > 0 ? moveTo(s, s.stepIndex - 1) : s;
}

export function chapterCardState(s: TourState, steps: readonly TourStep[]): TourState {
  const step = steps[s.stepIndex];
  const card = step ? cardOf(steps, step.chapter) : -1;
  return card >= 0 ? moveTo(s, card) : s;
}

export function goToChapterState(s: TourState, steps: readonly TourStep[], chapter: ChapterId): TourState {
  const first = steps.findIndex((st) => st.chapter === chapter && st.anchor !== null);
  return first >= 0 ? moveTo(s, first) : s;
}

export function finishState(s: TourState, steps: readonly TourStep[]): TourState {
  const here = steps[s.stepIndex];
  const completed = here && !s.completedChapters.includes(here.chapter) ? { ...s, completedChapters: [...s.completedChapters, here.chapter], lastCompletedChapter: here.chapter } : s;
  return { ...completed, active: false };
}

export const skipState = (s: TourState): TourState => ({ ...s, active: false });

/** Grants are kept per visit: a gesture done, or an anchor found missing, for one showing of one step. */
export interface Grants {
  gesture: string | null;
  missingAnchor: string | null;
}

export function isSatisfied(step: TourStep | undefined, visitKey: string, grants: Grants, demoShown: boolean): boolean {
  if (!step || (!step.demoView && !step.gesture)) return true;
  if (grants.gesture === visitKey || grants.missingAnchor === visitKey) return true;
  if (step.demoView === "project") return false;
  if (step.demoView) return demoShown;
  return false;
}

/** What a visit of the project step remembers to tell a real project change from the one it began with. */
export interface ProjectWatch {
  visitKey: string;
  startPath: string;
  menuSeenOpen: boolean;
}

export function watchProject(watch: ProjectWatch | null, visitKey: string, path: string, menuOpen: boolean): { watch: ProjectWatch; grant: boolean } {
  if (!watch || watch.visitKey !== visitKey) return { watch: { visitKey, startPath: path, menuSeenOpen: menuOpen }, grant: false };
  const seen = watch.menuSeenOpen || menuOpen;
  const next = seen === watch.menuSeenOpen ? watch : { ...watch, menuSeenOpen: seen };
  if (path && path !== watch.startPath) return { watch: next, grant: true };
  return { watch: next, grant: path === watch.startPath && seen && !menuOpen };
}

export type GateDecision = "pass" | "scripted" | "refused" | "refused-off-script";

/** What a send becomes while the tour runs. */
export function gateDecision(active: boolean, step: TourStep | undefined, text: string, satisfied: boolean): GateDecision {
  if (!active) return "pass";
  if (!step?.scriptedTurn) return "refused-off-script";
  if (satisfied) return "refused";
  if (step.expectCommand && !text.trimStart().toLowerCase().startsWith(step.expectCommand.toLowerCase())) return "refused";
  return "scripted";
}

export type KeyAction = "skip" | "card" | "next" | "previous" | "swallow" | "none";

const TYPING: ReadonlySet<string> = new Set(["send-message", "type-command", "dictation"]);

export function keyAction(step: TourStep | undefined, key: string, shift: boolean): KeyAction {
  if (!step) return "none";
  if (key === "Escape") return step.card ? "skip" : "card";
  const typing = step.scriptedTurn || (step.gesture !== undefined && TYPING.has(step.gesture));
  if (typing) return key === "Enter" && !shift && !step.scriptedTurn ? "swallow" : "none";
  if (key === "ArrowRight" || key === "Enter") return "next";
  if (key === "ArrowLeft") return "previous";
  return "none";
}

export interface Rect {
  left: number;
  top: number;
  width: number;
  height: number;
}

/** The union of the rectangles, empty ones ignored; null when none is left. */
export function unionRect(rects: readonly Rect[]): Rect | null {
  const real = rects.filter((r) => r.width > 0 || r.height > 0);
  if (!real.length) return null;
  const left = Math.min(...real.map((r) => r.left));
  const top = Math.min(...real.map((r) => r.top));
  const right = Math.max(...real.map((r) => r.left + r.width));
  const bottom = Math.max(...real.map((r) => r.top + r.height));
  return { left, top, width: right - left, height: bottom - top };
}

export const HIGHLIGHT_PAD = 6;
export const grow = (r: Rect, by = HIGHLIGHT_PAD): Rect => ({ left: r.left - by, top: r.top - by, width: r.width + 2 * by, height: r.height + 2 * by });

/** True when some coordinate moved by half a pixel or more. */
export const rectMoved = (a: Rect | null, b: Rect | null): boolean =>
  !a || !b ? a !== b : Math.abs(a.left - b.left) >= 0.5 || Math.abs(a.top - b.top) >= 0.5 || Math.abs(a.width - b.width) >= 0.5 || Math.abs(a.height - b.height) >= 0.5;

export const POPOVER_GAP = 14;
export const EDGE_MARGIN = 10;
export const ARROW_MIN = 18;
export const DEFAULT_POPOVER_SIZE = { width: 288, height: 130 };

export type Side = "top" | "bottom" | "left" | "right";
export interface PopoverPlace {
  left: number;
  top: number;
  side: Side | "center";
  arrow: number;
}

const FLIP: Record<Side, Side> = { top: "bottom", bottom: "top", left: "right", right: "left" };

/** The popover beside the highlight on its preferred side, flipped near an edge, kept inside the window. */
export function placePopover(hl: Rect | null, preferred: Side | "center", size: { width: number; height: number }, win: { width: number; height: number }): PopoverPlace {
  if (!hl || preferred === "center") {
    return { left: Math.max(EDGE_MARGIN, (win.width - size.width) / 2), top: Math.max(EDGE_MARGIN, (win.height - size.height) / 2), side: "center", arrow: 0 };
  }
  const at = (side: Side) => {
    switch (side) {
      case "top":
        return { left: hl.left + hl.width / 2 - size.width / 2, top: hl.top - POPOVER_GAP - size.height };
      case "bottom":
        return { left: hl.left + hl.width / 2 - size.width / 2, top: hl.top + hl.height + POPOVER_GAP };
      case "left":
        return { left: hl.left - POPOVER_GAP - size.width, top: hl.top + hl.height / 2 - size.height / 2 };
      case "right":
        return { left: hl.left + hl.width + POPOVER_GAP, top: hl.top + hl.height / 2 - size.height / 2 };
    }
  };
  const tooClose = (side: Side, p: { left: number; top: number }) =>
    side === "top" ? p.top < EDGE_MARGIN : side === "bottom" ? p.top + size.height > win.height - EDGE_MARGIN : side === "left" ? p.left < EDGE_MARGIN : p.left + size.width > win.width - EDGE_MARGIN;
  let side: Side = preferred;
  let p = at(side);
  if (tooClose(side, p)) {
    side = FLIP[side];
    p = at(side);
  }
  const clamp = (v: number, max: number) => Math.min(Math.max(v, EDGE_MARGIN), Math.max(EDGE_MARGIN, max - EDGE_MARGIN));
  const left = clamp(p.left, win.width - size.width);
  const top = clamp(p.top, win.height - size.height);
  const vertical = side === "top" || side === "bottom";
  const centre = vertical ? hl.left + hl.width / 2 - left : hl.top + hl.height / 2 - top;
  const length = vertical ? size.width : size.height;
  return { left, top, side, arrow: Math.min(Math.max(centre, ARROW_MIN), length - ARROW_MIN) };
}

/** Tabs opened during a visit that hold nothing worth keeping. */
export function unusedNewTabs(before: ReadonlySet<string>, tabs: ReadonlyArray<{ id: string; messageCount: number }>): string[] {
  return tabs.filter((t) => !before.has(t.id) && t.messageCount === 0).map((t) => t.id);
}

/** A tab made for the welcome screen may go when everything in it is ephemeral or an error. */
export const onlyThrowaway = (messages: ReadonlyArray<{ type: string; ephemeral?: unknown }>): boolean => messages.every((m) => m.ephemeral === true || m.type === "error");
