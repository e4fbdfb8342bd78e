// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { flushSync, mount, unmount } from "svelte";
import ChapterHighlights from "./ChapterHighlights.svelte";
import { CHAPTERS, type ChapterId } from "./steps";
import type { ChapterStatus } from "./logic";

describe("the chapter highlights of a tour card", () => {
  let app: ReturnType<typeof mount> | undefined;
  const props = $state<{ lastCompletedChapter: ChapterId | null; done: ChapterId[]; cleared: number; went: ChapterId[] }>({ lastCompletedChapter: null, done: [], cleared: 0, went: [] });

  function show(reducedMotion: boolean) {
    Object.assign(props, { lastCompletedChapter: null, done: [], cleared: 0, went: [] });
    app = mount(ChapterHighlights, {
      target: document.body,
      props: {
        highlights: CHAPTERS.map((c) => ({ icon: c.icon, label: c.label, goToChapter: c.id })),
        status: (c: ChapterId): ChapterStatus => (props.done.includes(c) ? "done" : c === "project" ? "current" : "todo"),
        get lastCompletedChapter() {
          return props.lastCompletedChapter;
        },
        reducedMotion,
        onGo: (c: ChapterId) => props.went.push(c),
        onAnimationDone: () => {
          props.cleared++;
          props.lastCompletedChapter = null;
        },
      },
    });
    flushSync();
  }
  const statuses = () => [...document.querySelectorAll(".tour-highlight")].map((b) => `${b.getAttribute("data-chapter")}:${b.getAttribute("data-status")}${b.classList.contains("just-done") ? "+anim" : ""}`);
  const complete = (c: ChapterId) => {
    props.done = [...props.done, c];
    props.lastCompletedChapter = c;
    flushSync();
  };

  beforeEach(() => {
    vi.useFakeTimers();
    document.body.innerHTML = "";
  });
  afterEach(() => {
    if (app) unmount(app);
    vi.useRealTimers();
  });

  it("links each chapter by name, marks the current one, and goes there on a click", () => {
    show(false);
    const buttons = [...document.querySelectorAll<HTMLButtonElement>(".tour-highlight")];
    expect(buttons.map((b) => [b.getAttribute("aria-label"), b.getAttribute("aria-current")])).toEqual([
      ["Aller au chapitre : Interface Zentrova", null],
      ["Aller au chapitre : Gestion de projet", "step"],
      ["Aller au chapitre : Mémoire vivante Velmora", null],
    ]);
    buttons[2]!.click();
    expect(props.went).toEqual(["velmora"]);
  });

  it("holds a just-completed chapter's icon for 400 ms, animates it for 420 ms, then clears", () => {
    show(false);
    complete("app");
    expect(statuses()[0]).toBe("app:todo");
    vi.advanceTimersByTime(400);
    flushSync();
    expect(statuses()[0]).toBe("app:done+anim");
    vi.advanceTimersByTime(420);
    flushSync();
    expect([statuses()[0], props.cleared]).toEqual(["app:done", 1]);
  });

  it("shows the check at once with reduced motion", () => {
    show(true);
    complete("app");
    expect([statuses()[0], props.cleared]).toEqual(["app:done", 1]);
  });

  it("restarts the timing for a chapter completed while another animates", () => {
    show(false);
    complete("app");
    vi.advanceTimersByTime(500);
    complete("project");
    flushSync();
    expect(statuses().slice(0, 2)).toEqual(["app:done", "project:todo"]);
    vi.advanceTimersByTime(400);
    flushSync();
    expect(statuses()[1]).toBe("project:done+anim");
    vi.advanceTimersByTime(420);
    flushSync();
    expect(props.cleared).toBe(1);
  });
});
