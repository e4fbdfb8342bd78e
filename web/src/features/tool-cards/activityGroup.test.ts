// @vitest-environment happy-dom
// An activity group as the transcript draws it: header or none, lines, call and output rows, and
// the expand levels of the conversation.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { flushSync, mount, unmount } from "svelte";
import { loadCfg, setCfgValue } from "$lib/tuning";
import { installFakeShell, type FakeShell } from "$lib/testing/fakeShell";
import ToolActivityGroup from "./ToolActivityGroup.svelte";
import SystemLine from "./SystemLine.svelte";
import ScrollBottomButton from "./ScrollBottomButton.svelte";
import { collapseAllTools, expandAllTools, toolViewState } from "./viewStates.svelte";
import type { ToolEvent } from "./toolView";

let apps: Record<string, unknown>[] = [];
let shell: FakeShell;
let conv = 0;

beforeEach(() => {
  document.body.innerHTML = "";
  shell = installFakeShell({});
  setCfgValue(loadCfg(), "tool_tg_min", 1);
});
afterEach(() => {
  for (const app of apps) unmount(app);
  apps = [];
  shell.uninstall();
});

const read: ToolEvent = { id: "t1", name: "read_file", status: "success", input: { path: "/p/a.txt", reason: "voir le fichier" }, result: "contenu lu", durationMs: 1200 };
const list: ToolEvent = { id: "t2", name: "list_files", status: "error", isError: true, input: { path: "/p" }, result: "introuvable" };

function group(props: Record<string, unknown>) {
  const convId = `conv-${++conv}`;
  const target = document.createElement("div");
  document.body.appendChild(target);
  apps.push(mount(ToolActivityGroup as any, { target, props: { groupKey: "pair:1", events: [read, list], layout: "table", viewState: toolViewState(convId), ...props } }));
  flushSync();
  const q = (sel: string) => [...target.querySelectorAll<HTMLElement>(sel)];
  return { convId, target, q, text: (sel: string) => q(sel).map((e) => e.textContent!.replace(/\s+/g, " ").trim()) };
}

const click = (el: HTMLElement) => {
  el.click();
  flushSync();
};

describe("activity group", () => {
  it.each([
    [1, true],
    [2, true],
    [3, false],
  ])("with tool_tg_min %i, two calls show a header: %s", (min, headed) => {
    setCfgValue(loadCfg(), "tool_tg_min", min);
    const g = group({});
    expect(g.q(".tool-group-head")).toHaveLength(headed ? 1 : 0);
    // A headed table group starts folded; without a header the lines show at once.
    expect(g.q(".tool-line")).toHaveLength(headed ? 0 : 2);
  });

  it("counts calls per tool in its header, marks the failed one, and unfolds on a click", () => {
    const g = group({ events: [read, list, { ...read, id: "t3" }] });
    expect(g.text(".chip")).toEqual(["READ ×2", "LIST"]);
    expect(g.q(".chip.error").map((c) => c.dataset.toolName)).toEqual(["list_files"]);
    click(g.q(".tool-group-head")[0]!);
    expect(g.q(".tool-line")).toHaveLength(3);
    expect(g.q(".tool-group-head")[0]!.title).toBe("Replier les outils · Maj+clic : régler le groupe");
  });

  it("opens the call and output rows of a line; the call row leaves out the reason the line already says", () => {
    const g = group({ orphan: true });
    expect(g.text(".tool-group-intentions")).toEqual(["voir le fichier"]);
    click(g.q(".tool-group-head")[0]!);
    click(g.q(".tool-line")[0]!);
    expect(g.text(".io-call .io-digest")).toEqual(["path=/p/a.txt"]);
    expect(g.text(".io-output .io-digest")).toEqual(["contenu lu"]);
    click(g.q(".tool-line")[1]!);
    expect(g.q(".io-output.failed")).toHaveLength(1);
    click(g.q(".io-call .io-toggle")[0]!);
    expect(g.text(".io-args dt")).toEqual(["path"]);
  });

  it("climbs the expand levels: groups, then call and output rows, then arguments and results; collapsing forgets the clicks", () => {
    const g = group({});
    const seen = () => ({ lines: g.q(".tool-line").length, io: g.q(".tool-io").length, args: g.q(".io-args").length, results: g.q(".tool-result-view").length });
    const step = (act: () => void) => {
      act();
      flushSync();
      return seen();
    };
    expect(seen()).toEqual({ lines: 0, io: 0, args: 0, results: 0 });
    expect(step(() => expandAllTools(g.convId))).toEqual({ lines: 2, io: 0, args: 0, results: 0 });
    expect(step(() => expandAllTools(g.convId))).toEqual({ lines: 2, io: 2, args: 0, results: 0 });
    expect(step(() => expandAllTools(g.convId))).toEqual({ lines: 2, io: 2, args: 2, results: 2 });
    click(g.q(".tool-line")[0]!);
    expect(seen().io).toBe(1);
    expect(step(() => collapseAllTools(g.convId))).toEqual({ lines: 2, io: 2, args: 0, results: 0 });
  });

  it("keeps the running call's card and lets nothing fold while it runs", () => {
    const live: ToolEvent = { id: "t9", name: "run_bash", status: "pending", input: { command: "sleep 9" }, startedAt: Date.now() };
    const g = group({ liveEvent: live });
    expect(g.q(".tool-group-head")).toHaveLength(1);
    expect(g.q("button.tool-line")).toHaveLength(0);
    expect(g.q("div.tool-line")).toHaveLength(2);
    expect(g.q('.tool-card[data-tool-id="t9"] .bg-promote')).toHaveLength(1);
  });

  it("draws only its header or only its lines when the list splits it around the sentence", () => {
    const head = group({ part: "tg" });
    expect([head.q(".tool-group-head").length, head.q(".tool-group-lines").length]).toEqual([1, 0]);
    const body = group({ part: "body", botWorking: true });
    expect([body.q(".tool-group-head").length, body.q(".tool-line").length]).toEqual([0, 2]);
  });

  it("draws a long group's lines a part per frame, a slice per press, and again in parts once folded and opened", async () => {
    const events: ToolEvent[] = Array.from({ length: 400 }, (_, i) => ({ id: `r${i}`, name: "read_file", status: "success", input: { path: `/p/f${i}.txt` }, result: "lu" }));
    const g = group({ events });
    const drawn = () => g.q(".tool-line-row").length;
    const more = () => g.text(".show-more");
    const settlesAt = (n: number) =>
      vi.waitFor(() => {
        flushSync();
        expect(drawn()).toBe(n);
      });
    click(g.q(".tool-group-head")[0]!);
    // The first part at once, the rest of the first slice in the frames after it.
    expect(drawn()).toBe(50);
    expect(more()).toEqual(["Afficher la suite · 250 appels restants"]);
    await settlesAt(150);
    click(g.q(".show-more")[0]!);
    expect(more()).toEqual(["Afficher la suite · 100 appels restants"]);
    await settlesAt(300);
    click(g.q(".show-more")[0]!);
    expect(more()).toEqual([]);
    await settlesAt(400);
    expect(g.q(".tool-line-row").at(-1)!.dataset.toolId).toBe("r399");
    click(g.q(".tool-group-head")[0]!);
    expect(drawn()).toBe(0);
    click(g.q(".tool-group-head")[0]!);
    expect(drawn()).toBe(50);
    await settlesAt(400);
  });
});

describe("system lines", () => {
  function line(props: Record<string, unknown>, action = vi.fn()) {
    const target = document.createElement("div");
    document.body.appendChild(target);
    apps.push(mount(SystemLine as any, { target, props: { id: 1, ...props }, context: new Map([["systemAction", action]]) }));
    flushSync();
    return target;
  }

  it("folds a wake-up notice to its kind and text, and unfolds it on a click", () => {
    const el = line({ content: "⏰ Réveil planifié — dans 3 min : relire le journal", card: "wake" });
    expect(el.querySelector(".wake-kind")!.textContent).toBe("⏰ Réveil planifié");
    expect(el.querySelector(".wake-text.folded")!.textContent).toBe("relire le journal");
    click(el.querySelector(".wake-toggle") as HTMLElement);
    expect(el.querySelector(".chevron")!.textContent).toBe("▾");
    expect(el.querySelector(".wake-text.folded")).toBeNull();
  });

  it.each([
    ["⚠️ Ouvre un projet pour utiliser /plan", "Ouvre un projet", "Ouvre un projet", true],
    ["Reprise prête.", undefined, "Ouvrir", false],
  ])("%j with label %j shows the button %j, inside the text: %s", (content, actionLabel, label, inText) => {
    const action = vi.fn();
    const el = line({ content, action: "open_project", actionLabel, actionTone: "warn" }, action);
    const button = el.querySelector(".system-action.warn") as HTMLElement;
    expect(button.textContent).toBe(label);
    expect(button.classList.contains("link")).toBe(inText);
    expect(el.textContent!.trim()).toBe(inText ? content : `${content} ${label}`);
    click(button);
    expect(action).toHaveBeenCalledWith("open_project");
  });
});

describe("scroll-to-bottom button", () => {
  it("shows as a hint on the follow-bottom event, fades after 35% of its time and hides at its end", () => {
    vi.useFakeTimers();
    try {
      const target = document.createElement("div");
      document.body.appendChild(target);
      const onClick = vi.fn();
      apps.push(mount(ScrollBottomButton as any, { target, props: { visible: false, onClick } }));
      flushSync();
      const button = () => target.querySelector<HTMLElement>(".jump-bottom");
      expect(button()).toBeNull();
      window.dispatchEvent(new CustomEvent("zentrova:hint-follow-bottom", { detail: { durationMs: 1000 } }));
      flushSync();
      expect(button()!.classList.contains("hint")).toBe(true);
      expect(button()!.classList.contains("fading")).toBe(false);
      vi.advanceTimersByTime(360);
      flushSync();
      expect(button()!.classList.contains("fading")).toBe(true);
      expect(button()!.style.transitionDuration).toBe("650ms");
      button()!.click();
      expect(onClick).toHaveBeenCalledOnce();
      vi.advanceTimersByTime(640);
      flushSync();
      expect(button()).toBeNull();
    } finally {
      vi.useRealTimers();
    }
  });
});
