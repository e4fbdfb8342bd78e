// The composer's parts that run without a page: the round button's press, the microphone's state
// for the button, the dictation hooks of a tab behind another, the drops and the pickers' rows.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { ComposerDictationHooks, MicState } from "$lib/dictation";
import { ARMING_SHOWN_MS, activeOnlyHooks, pressActionButton, watchMicState } from "./tabComposer";
import { createComposerDrops } from "./composerAttachments";
import { mentionRow, modelRow, projectRow } from "./composerPickers";
import type { ActionButton } from "./composerView";

describe("the round button", () => {
  it("does what its form says", () => {
    const cases: [ActionButton, boolean, boolean, string[]][] = [
      ["stop", false, false, ["stop"]],
      ["listening", false, true, ["mic stop button"]],
      ["recovering", false, true, ["mic stop button"]],
      ["finalizing", true, false, ["send"]],
      ["finalizing", false, false, []],
      ["preparing", true, false, []],
      ["send", true, false, ["send"]],
      ["mic", false, false, ["mic start button"]],
      ["mic", false, true, ["mic stop button"]],
    ];
    for (const [button, hasContent, recording, expected] of cases) {
      const calls: string[] = [];
      const mic = { start: (o: string) => void calls.push(`mic start ${o}`), stop: (o?: string) => void calls.push(`mic stop ${o}`), isRecording: () => recording };
      pressActionButton(button, { mic, stop: () => void calls.push("stop"), send: () => void calls.push("send"), hasContent });
      expect([button, calls]).toEqual([button, expected]);
    }
  });
});

describe("the microphone's state for the button", () => {
  beforeEach(() => void vi.useFakeTimers());
  afterEach(() => void vi.useRealTimers());

  function mic(start: MicState) {
    let state = start;
    const listeners = new Set<() => void>();
    return {
      state: () => state,
      isRecording: () => state === "warm",
      subscribe: (cb: () => void) => (listeners.add(cb), () => listeners.delete(cb)),
      to(next: MicState) {
        state = next;
        for (const l of listeners) l();
      },
      listeners,
    };
  }

  it("shows the arming state only once it lasted, and never for a quick start", () => {
    const m = mic("idle");
    const seen: string[] = [];
    const stop = watchMicState(m, { set: (s, r) => void seen.push(`${s}${r ? "+rec" : ""}`), arming: (shown) => shown && seen.push("arming shown") });
    m.to("arming");
    vi.advanceTimersByTime(ARMING_SHOWN_MS - 1);
    m.to("warm");
    vi.advanceTimersByTime(ARMING_SHOWN_MS);
    expect(seen).toEqual(["idle", "arming", "warm+rec"]);
    m.to("warming");
    vi.advanceTimersByTime(ARMING_SHOWN_MS);
    expect(seen.at(-1)).toBe("arming shown");
    stop();
    expect(m.listeners.size).toBe(0);
  });
});

describe("a tab's dictation hooks", () => {
  it("answer only while the tab shows, but always take the dictation's id", () => {
    const calls: string[] = [];
    const hooks = new Proxy({} as ComposerDictationHooks, {
      get: (_, name) => (...args: unknown[]) => (calls.push(`${String(name)} ${args.join(",")}`), name === "picking" ? true : "final"),
    });
    let shown = false;
    const h = activeOnlyHooks(hooks, () => shown);
    h.handleVoxtralDictationId("d1");
    h.handleVoxtralDelta("bonjour");
    expect(h.handleVoxtralRealtimeFinal()).toBeNull();
    expect(h.picking?.()).toBe(false);
    expect(calls).toEqual(["handleVoxtralDictationId d1"]);
    shown = true;
    h.handleVoxtralDelta("bonjour");
    expect(h.handleVoxtralRealtimeFinal()).toBe("final");
    expect(h.picking?.()).toBe(true);
    expect(calls.slice(1)).toEqual(["handleVoxtralDelta bonjour", "handleVoxtralRealtimeFinal ", "picking "]);
  });
});

describe("the composer's drops", () => {
  const store = () => ({ convId: "c1", projectPath: "/p", attachedImages: [], attachedDocs: [] });

  it("shows the drop zone for the window's drags only where the composer may take them", () => {
    const over: boolean[] = [];
    let allowed = true;
    const drops = createComposerDrops(store(), { allowed: () => allowed, setDragOver: (v) => void over.push(v) });
    drops.shellDrop({ type: "enter" });
    drops.shellDrop({ type: "leave" });
    allowed = false;
    drops.shellDrop({ type: "over" });
    drops.shellDrop({ type: "drop", paths: ["/p/a.png"] });
    expect(over).toEqual([true, false, false, false]);
  });

  it("takes a page drag of files only, and ends the zone on leave", () => {
    const over: boolean[] = [];
    const drops = createComposerDrops(store(), { allowed: () => true, setDragOver: (v) => void over.push(v) });
    const drag = (type: string, types: string[]) => {
      const e = { type, dataTransfer: { types }, prevented: false, preventDefault: () => void (e.prevented = true) };
      drops.pageDrag(e as unknown as DragEvent);
      return e.prevented;
    };
    expect(drag("dragover", ["text/plain"])).toBe(false);
    expect(drag("dragover", ["Files"])).toBe(true);
    expect(drag("dragleave", ["Files"])).toBe(true);
    expect(over).toEqual([true, false]);
  });

  it("lets a paste without an image through to the field", async () => {
    const drops = createComposerDrops(store(), { allowed: () => true, setDragOver: () => {} });
    const e = { clipboardData: { items: [{ kind: "string", type: "text/plain" }] }, prevented: false, preventDefault: () => void (e.prevented = true) };
    await drops.paste(e as unknown as ClipboardEvent);
    expect(e.prevented).toBe(false);
  });
});

describe("the pickers' rows", () => {
  it("names the current model, a project's folder and a mention's base name", () => {
    expect(modelRow({ id: "m1", display_name: "Modèle 1" } as never, "m1")).toEqual({ key: "m1", label: "Modèle 1", subtitle: "m1", title: "m1", badge: "actuel" });
    expect(modelRow({ id: "m2" } as never, "m1")).toMatchObject({ label: "m2", subtitle: "", badge: "" });
    expect(projectRow({ path: "", label: "Parcourir…", subtitle: "" } as never)).toMatchObject({ key: "__pick__", title: "Ouvrir un dossier avec le sélecteur du système" });
    expect(mentionRow({ path: "src/lib/", kind: "folder" })).toEqual({ key: "src/lib/", label: "lib", tail: "/", subtitle: "src/lib/" });
    expect(mentionRow({ path: "a.txt" }).tail).toBe("");
  });
});
