// The message list's parts that run without a page: its settings and classes, the turns'
// virtualisation, the chrome's fold on the wheel, the copy button, the error actions and the
// rows' helpers.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { TranscriptMessage } from "$features/chat";
import { listClassName, readListSettings } from "./listSettings";
import { measureTurns, nextInView, type ObservedTurn } from "./turnObservers";
import { CHROME_EASE_MS, CHROME_REST_MS, createChromeWheel } from "./chromeWheel";
import { COPY_FEEDBACK_MS, MessageCopy } from "./messageCopy.svelte";
import { MIC_SETTINGS_URL, runErrorAction } from "./errorActions";
import { roundAnchor, roundOf, toggled, imagesOf, injectedFiles } from "./messageRows";

describe("the list's settings", () => {
  it("reads the switches, the durations shown unless set off, and draws the classes", () => {
    const values: Record<string, unknown> = { snap_user_to_top: "1", user_msg_left: 1, tool_hide_names: "0" };
    const s = readListSettings((k) => values[k], (k) => k === "perf_markdown_memo");
    expect(s).toMatchObject({ snapUserToTop: true, userMsgLeft: true, hideNames: false, showDurations: true, memo: true, virtualization: false });
    expect(readListSettings((k) => (k === "tool_tg_show_durations" ? 0 : undefined), () => false).showDurations).toBe(false);
    expect(listClassName(s, true)).toBe(
      "message-list msgs-align-left chat-rails tool-hide-duration tool-tg-show-durations tool-tg-hide-volumes tool-tg-hide-names",
    );
  });
});

const turn = (key: number, height: number, bottom: number, placeholder = false): ObservedTurn => ({
  dataset: { turnKey: String(key) },
  offsetHeight: height,
  classList: { contains: (n) => placeholder && n === "turn-placeholder" },
  getBoundingClientRect: () => ({ bottom }),
});

describe("the turns' virtualisation", () => {
  it("tracks the turns in view", () => {
    const seen = nextInView(new Set([1, 2]), [
      { target: turn(2, 0, 0), isIntersecting: false },
      { target: turn(5, 0, 0), isIntersecting: true },
    ]);
    expect([...seen].sort()).toEqual([1, 5]);
  });

  it("scrolls by the growth of turns above the view only, and follows the tail", () => {
    const heights = new Map([
      [1, 100],
      [2, 100],
      [3, 100],
    ]);
    const entries = [turn(1, 150, -10), turn(2, 130, 400), turn(3, 90, 50)].map((target) => ({ target }));
    // Turn 1 is above the view (bottom −10 ≤ top 0) and grew by 50; turn 2 is in view; turn 3 is the tail.
    expect(measureTurns(entries, heights, { tailKey: 3, viewTop: 0, mayShift: true })).toEqual({ shift: 50, tailChanged: true });
    expect(heights.get(1)).toBe(150);
    expect(entries[0]!.target.dataset.h).toBe("150");
    // Locked, dragging or snapping: the heights are kept, nothing moves.
    expect(measureTurns([{ target: turn(1, 200, -10) }], heights, { tailKey: null, viewTop: 0, mayShift: false }).shift).toBe(0);
    expect(heights.get(1)).toBe(200);
  });

  it("keeps a placeholder's height out of the record", () => {
    const heights = new Map([[4, 321]]);
    measureTurns([{ target: turn(4, 200, -10, true) }], heights, { tailKey: null, viewTop: 0, mayShift: true });
    expect(heights.get(4)).toBe(321);
  });
});

describe("the chrome's fold on the wheel", () => {
  beforeEach(() => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "performance"] });
    vi.stubGlobal("requestAnimationFrame", (step: () => void) => setTimeout(step, 16));
    vi.stubGlobal("cancelAnimationFrame", (h: ReturnType<typeof setTimeout>) => clearTimeout(h));
  });
  afterEach(() => {
    vi.useRealTimers();
    vi.unstubAllGlobals();
  });

  it("folds by the wheel's distance, then eases to the nearer end once the wheel rests", () => {
    const seen: number[] = [];
    const wheel = createChromeWheel((p) => void seen.push(p));
    wheel.wheel(144);
    expect(seen.at(-1)).toBeCloseTo(0.6);
    wheel.wheel(-600);
    expect(seen.at(-1)).toBe(0);
    wheel.wheel(150);
    vi.advanceTimersByTime(CHROME_REST_MS + CHROME_EASE_MS + 100);
    expect(seen.at(-1)).toBe(1);
    wheel.wheel(-48);
    vi.advanceTimersByTime(CHROME_REST_MS - 1);
    // A wheel before the rest starts the wait again.
    wheel.wheel(-48);
    vi.advanceTimersByTime(CHROME_REST_MS + CHROME_EASE_MS + 100);
    expect(seen.at(-1)).toBe(1);
    wheel.reset();
    expect(seen.at(-1)).toBe(0);
    wheel.dispose();
  });
});

describe("the copy button", () => {
  beforeEach(() => void vi.useFakeTimers());
  afterEach(() => void vi.useRealTimers());
  const m = { id: 7, content: "**gras**" } as TranscriptMessage;

  it("copies what the message shows, else its settled rendering, and says so for a moment", async () => {
    const writes: unknown[] = [];
    const drawn = new Map<number, unknown>([[7, "shown-7"]]);
    const copy = new MessageCopy({
      shown: (id) => drawn.get(id) ?? null,
      render: async (c) => `rendered:${c}`,
      write: async (shown, text) => void writes.push([shown, text]),
      text: (c) => `text:${c}`,
    });
    expect(copy.text(7)).toBe("Copier");
    await copy.copy(m);
    drawn.clear();
    await copy.copy(m);
    expect(writes).toEqual([
      ["shown-7", "text:**gras**"],
      ["rendered:**gras**", "text:**gras**"],
    ]);
    expect([copy.text(7), copy.label(7)]).toEqual(["Copié", "Message copié"]);
    vi.advanceTimersByTime(COPY_FEEDBACK_MS);
    expect(copy.label(7)).toBe("Copier le message");
  });

  it("says when the copy failed", async () => {
    const copy = new MessageCopy({ shown: () => null, render: async () => null, write: () => Promise.reject(new Error("refusé")), text: String });
    await copy.copy(m);
    expect([copy.text(7), copy.label(7)]).toEqual(["Échec", "Échec de la copie"]);
    copy.dispose();
  });

  it("takes a thumb back on a second press and moves it on the other", () => {
    const copy = new MessageCopy({ shown: () => null, render: async () => null, write: async () => {}, text: String });
    copy.toggleThumb(1, "up");
    expect(copy.thumbs.get(1)).toBe("up");
    copy.toggleThumb(1, "down");
    expect(copy.thumbs.get(1)).toBe("down");
    copy.toggleThumb(1, "down");
    expect(copy.thumbs.has(1)).toBe(false);
  });
});

describe("the error actions", () => {
  const ports = (fail: string[], windows: boolean) => {
    const calls: string[] = [];
    const messages: TranscriptMessage[] = [];
    return {
      calls,
      messages,
      ports: {
        windows,
        dispatch: (name: string) => void calls.push(`event ${name}`),
        invoke: async (command: string, args: Record<string, unknown>) => {
          calls.push(`${command} ${args.url}`);
          if (fail.includes(command)) throw new Error(`${command} absent`);
        },
        messages,
      },
    };
  };

  it("signs in through the page's event", async () => {
    const p = ports([], false);
    await runErrorAction("login", p.ports);
    expect(p.calls).toEqual(["event zentrova:account-login"]);
  });

  it("opens the microphone settings, through the second opener on Windows, and says when neither works", async () => {
    const ok = ports([], false);
    await runErrorAction("mic-settings", ok.ports);
    expect(ok.calls).toEqual([`open_os_settings_url ${MIC_SETTINGS_URL}`]);
    const fallback = ports(["open_os_settings_url"], true);
    await runErrorAction("mic-settings", fallback.ports);
    expect(fallback.calls).toEqual([`open_os_settings_url ${MIC_SETTINGS_URL}`, `plugin:opener|open_url ${MIC_SETTINGS_URL}`]);
    expect(fallback.messages).toEqual([]);
    for (const [fail, windows] of [[["open_os_settings_url"], false], [["open_os_settings_url", "plugin:opener|open_url"], true]] as const) {
      const failed = ports([...fail], windows);
      await runErrorAction("mic-settings", failed.ports);
      expect(failed.messages).toHaveLength(1);
      expect(failed.messages[0]!.content).toBe(`Action impossible : ${fail.at(-1)} absent. Ouvre les Réglages manuellement.`);
    }
  });
});

describe("the rows' helpers", () => {
  const msg = (id: number, extra: Record<string, unknown> = {}) => ({ id, type: "tool", content: "", ...extra }) as unknown as TranscriptMessage;
  const t = { msgIdToRoundIdx: new Map([[2, 0]]), rounds: [{ latency: null }] } as never;

  it("draws a round without text at its first tool, else its live row", () => {
    expect(roundAnchor(t, msg(2), [msg(3)], null).id).toBe(2);
    expect(roundAnchor(t, msg(1), [msg(3)], msg(4)).id).toBe(3);
    expect(roundAnchor(t, msg(1), [], msg(4)).id).toBe(4);
    expect(roundAnchor(t, msg(1), [], null).id).toBe(1);
    expect(roundOf(t, msg(2))?.index).toBe(0);
    expect(roundOf(t, msg(1))).toBeNull();
    expect(roundOf(t, null)).toBeNull();
  });

  it("reads only lists as attachments, and folds by toggling", () => {
    expect(imagesOf(msg(1, { images: [] }))).toBeNull();
    expect(imagesOf(msg(1, { images: [{ a: 1 }] }))).toHaveLength(1);
    expect(injectedFiles(msg(1, { contextFiles: "x" }))).toEqual([]);
    const open = toggled(new Set([1]), 2);
    expect([...open]).toEqual([1, 2]);
    expect([...toggled(open, 1)]).toEqual([2]);
  });
});
