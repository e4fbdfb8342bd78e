import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { defaultExitActions, parseExitActions, type ExitActions } from "$features/dictation";
import { DictationPopupState, actionLabel, type PopupControllerCallbacks, type PopupDeps, type PopupSink } from "./popup.svelte";

interface Rig {
  popup: DictationPopupState;
  calls: Array<[string, Record<string, unknown> | undefined]>;
  cb: () => PopupControllerCallbacks;
  ctl: { active: boolean; starts: number; stops: string[] };
  clipboard: { text: string | null };
  sinks: PopupSink[];
  brut: string[];
  quota: number;
  errors: Array<[string, string, string]>;
  clock: { t: number };
}

function rig(o: { actions?: ExitActions; invoke?: (cmd: string, args?: Record<string, unknown>) => Promise<unknown>; union?: boolean } = {}): Rig {
  const calls: Rig["calls"] = [];
  const ctl = { active: false, starts: 0, stops: [] as string[] };
  const clipboard = { text: "avant" as string | null };
  const sinks: PopupSink[] = [];
  const brut: string[] = [];
  const errors: Rig["errors"] = [];
  const clock = { t: 1_000 };
  let callbacks!: PopupControllerCallbacks;
  const r = { quota: 0 } as Rig;
  const deps: PopupDeps = {
    invoke: async (cmd, args) => {
      calls.push([cmd, args]);
      return o.invoke ? o.invoke(cmd, args) : null;
    },
    createController: (cb) => {
      callbacks = cb;
      return {
        start: () => {
          ctl.active = true;
          ctl.starts++;
        },
        stop: (reason) => {
          ctl.stops.push(reason);
          ctl.active = false;
        },
        isActive: () => ctl.active,
      };
    },
    createPipeline: (_id, sink) => {
      sinks.push(sink);
      return { onBrutFinal: (t) => brut.push(t), pushLocalFrame: () => {}, onClip: () => {}, onStallWindows: () => {}, dispose: () => {} };
    },
    readClipboard: async () => clipboard.text,
    writeClipboard: async (text) => void (clipboard.text = text),
    readActions: () => o.actions ?? defaultExitActions(),
    unionEnabled: () => o.union ?? true,
    reportError: (scope, message, code) => (errors.push([scope, message, code]), `⚠ ${message}`),
    requestQuotaRefresh: () => void r.quota++,
    windowModeOff: async () => true,
    isVisible: async () => true,
    glass: () => {},
    now: () => clock.t,
    nextFrame: (cb) => cb(),
    paintProvisional: () => {},
    paintHighlight: () => {},
    clearPaint: () => {},
    focusField: () => {},
    scrollFieldToEnd: () => {},
  };
  return Object.assign(r, { popup: new DictationPopupState(deps), calls, cb: () => callbacks, ctl, clipboard, sinks, brut, errors, clock });
}

const cmds = (r: Rig) => r.calls.map(([c]) => c);

/** One dictation from the shortcut: press, deltas, release after `heldMs`. */
async function dictate(r: Rig, words: string[], heldMs = 1_000): Promise<void> {
  await r.popup.pressed();
  r.cb().onDictationId(`d-${r.ctl.starts}`);
  for (const w of words) r.cb().onDelta(w);
  r.clock.t += heldMs;
  vi.advanceTimersByTime(heldMs);
  r.popup.released();
}

describe("the popup's press and release", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it.each([
    { name: "a short tap keeps dictating", taps: [200], stops: [] },
    { name: "a second short tap stops it", taps: [200, 200], stops: ["kbd_toggle"] },
    { name: "a press held 1 s stops on release", taps: [1_000], stops: ["kbd_ptt_release"] },
    { name: "a press of exactly 300 ms is push-to-talk", taps: [300], stops: ["kbd_ptt_release"] },
  ])("$name", async ({ taps, stops }) => {
    const r = rig();
    for (const held of taps) {
      await r.popup.pressed();
      r.clock.t += held;
      vi.advanceTimersByTime(held);
      r.popup.released();
      r.clock.t += 500;
    }
    expect(r.ctl.starts).toBe(1);
    expect(r.ctl.stops).toEqual(stops);
  });

  it("adopts the press target only when the press started a dictation", async () => {
    const r = rig();
    await r.popup.pressed();
    r.popup.released();
    await r.popup.pressed();
    r.popup.released();
    expect(cmds(r).filter((c) => c === "dictation_adopt_press_target")).toHaveLength(1);
  });

  it("swallows the held in-page key's repeats and releases on its key-up", () => {
    const r = rig();
    r.popup.edited("gardé ");
    r.popup.keyDown("Space", false);
    r.popup.keyDown("Space", true);
    r.popup.keyDown("Space", false);
    r.clock.t += 800;
    vi.advanceTimersByTime(800);
    expect(r.popup.keyUp("KeyA")).toBe(false);
    expect(r.popup.keyUp("Space")).toBe(true);
    expect(r.ctl.starts).toBe(1);
    expect(r.ctl.stops).toEqual(["kbd_ptt_release"]);
    expect(r.popup.text).toBe("gardé ");
    expect(cmds(r)).not.toContain("dictation_adopt_press_target");
  });

  it("hands the raw realtime text to the pipeline once and asks for the quota when the range is taken", async () => {
    const r = rig();
    await dictate(r, ["bonjour ", "à tous"]);
    r.cb().onRealtimeFinal();
    r.cb().onStop();
    expect(r.brut).toEqual(["bonjour à tous"]);
    const range = r.sinks[0]!.takeRange();
    expect(range).toEqual({ start: 0, end: 14, realtimeText: "bonjour à tous" });
    expect(r.sinks[0]!.takeRange()).toBeNull();
    expect(r.quota).toBe(1);
    r.cb().onDelta(" trop tard");
    expect(r.popup.text).toBe("bonjour à tous");
    expect(r.sinks[0]!.replaceRange(0, 14, "Bonjour à tous.")).toBe(true);
    expect(r.popup.text).toBe("Bonjour à tous.");
  });

  it("shows the reporter's text on the error line for 5 s, or the fallback", () => {
    const r = rig();
    r.cb().onError("socket fermé", "voxtral_ws_error");
    expect(r.errors).toEqual([["voxtral", "socket fermé", "voxtral_ws_error"]]);
    expect(r.popup.errorLine).toBe("⚠ socket fermé");
    vi.advanceTimersByTime(4_999);
    expect(r.popup.errorLine).not.toBeNull();
    vi.advanceTimersByTime(1);
    expect(r.popup.errorLine).toBeNull();
  });
});

describe("the popup's history", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("keeps the three most recent earlier texts after a fourth dictation, and browses them", async () => {
    const r = rig();
    for (const t of ["un", "deux", "trois", "quatre"]) await dictate(r, [t]);
    expect(r.popup.text).toBe("quatre");
    expect(r.popup.history).toEqual(["trois", "deux", "un"]);
    await dictate(r, ["cinq"]);
    expect(r.popup.history).toEqual(["quatre", "trois", "deux"]);
    r.popup.edited("cinq corrigé");
    r.popup.moveHistory(1);
    expect([r.popup.text, r.popup.historyLabel]).toEqual(["quatre", "N-1"]);
    r.popup.moveHistory(1);
    r.popup.moveHistory(1);
    r.popup.moveHistory(1);
    expect([r.popup.text, r.popup.historyLabel]).toEqual(["deux", "N-3"]);
    r.popup.moveHistory(-1);
    r.popup.moveHistory(-1);
    r.popup.moveHistory(-1);
    expect([r.popup.text, r.popup.historyLabel]).toEqual(["cinq corrigé", "current"]);
  });
});

describe("the popup's actions", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  const copyPaste: ExitActions = { base: { copy: true, paste: true, enter: false }, shift: { copy: false, paste: false, enter: false } };
  const pasteEnter: ExitActions = { base: { copy: false, paste: true, enter: true }, shift: { copy: true, paste: false, enter: false } };

  it.each([
    { stored: null, base: { copy: true, paste: false, enter: false }, shift: { copy: false, paste: false, enter: false } },
    { stored: '{"paste":true,"enter":true}', base: { copy: false, paste: true, enter: true }, shift: { copy: false, paste: false, enter: false } },
    { stored: '{"base":{"copy":true},"shift":{"paste":true}}', base: { copy: true, paste: false, enter: false }, shift: { copy: false, paste: true, enter: false } },
    { stored: "pas du json", base: { copy: true, paste: false, enter: false }, shift: { copy: false, paste: false, enter: false } },
    { stored: "[1,2]", base: { copy: true, paste: false, enter: false }, shift: { copy: false, paste: false, enter: false } },
  ])("reads the stored sets $stored", ({ stored, base, shift }) => {
    expect(parseExitActions(stored)).toEqual({ base, shift });
  });

  it.each([
    [{ copy: false, paste: false, enter: false }, "Revenir"],
    [{ copy: true, paste: false, enter: false }, "Copier"],
    [{ copy: true, paste: true, enter: true }, "Copier + Coller + Entrée"],
  ])("labels the main button for %o", (set, label) => expect(actionLabel(set)).toBe(label));

  it("disables the main button on an empty field when the set copies or pastes", () => {
    const r = rig({ actions: copyPaste });
    r.popup.actions = copyPaste;
    expect(r.popup.mainDisabled()).toBe(true);
    expect(r.popup.mainDisabled(true)).toBe(false);
    r.popup.edited("texte");
    expect(r.popup.mainDisabled()).toBe(false);
  });

  it("copies, returns, pastes and hides", async () => {
    const r = rig({ actions: copyPaste });
    r.popup.edited("Bonjour.");
    await r.popup.runActions(false);
    expect(cmds(r)).toEqual(["dictation_return_previous_app", "dictation_send_keystroke", "dictation_window_hide"]);
    expect(r.calls[1]![1]).toEqual({ kind: "paste" });
    expect(r.clipboard.text).toBe("Bonjour.");
    expect(r.popup.copiedAsAction).toBe(true);
  });

  it("retries twice with a return in between when the target is no longer in front, then shows the failure and stays", async () => {
    const r = rig({
      actions: copyPaste,
      invoke: async (cmd) => {
        if (cmd === "dictation_send_keystroke") throw new Error("la fenêtre cible n'est plus au premier plan");
      },
    });
    r.popup.edited("Bonjour.");
    await r.popup.runActions(false);
    expect(cmds(r)).toEqual([
      "dictation_return_previous_app",
      "dictation_send_keystroke",
      "dictation_return_previous_app",
      "dictation_send_keystroke",
      "dictation_return_previous_app",
      "dictation_send_keystroke",
    ]);
    expect(r.errors).toEqual([["app", "la fenêtre cible n'est plus au premier plan", "dictation_paste_failed"]]);
    expect(r.popup.errorLine).toContain("premier plan");
    expect(r.clipboard.text).toBe("Bonjour.");
  });

  it("succeeds on the second attempt and goes on with Enter", async () => {
    let refused = 1;
    const r = rig({
      actions: pasteEnter,
      invoke: async (cmd, args) => {
        if (cmd === "dictation_send_keystroke" && args?.kind === "paste" && refused-- > 0) throw new Error("cible hors premier plan");
      },
    });
    r.popup.edited("Salut");
    await r.popup.runActions(false);
    expect(r.calls.map(([c, a]) => (a?.kind ? `${c}:${a.kind}` : c))).toEqual([
      "dictation_return_previous_app",
      "dictation_send_keystroke:paste",
      "dictation_return_previous_app",
      "dictation_send_keystroke:paste",
      "dictation_send_keystroke:enter",
      "dictation_window_hide",
    ]);
  });

  it("pasting without copying holds the text during the paste and restores the clipboard 900 ms later", async () => {
    let duringPaste: string | null = null;
    const r = rig({ actions: pasteEnter, invoke: async (cmd) => void (cmd === "dictation_send_keystroke" && (duringPaste ??= r.clipboard.text)) });
    r.popup.edited("dicté");
    await r.popup.runActions(false);
    expect(duringPaste).toBe("dicté");
    expect(r.popup.copiedAsAction).toBe(false);
    await vi.advanceTimersByTimeAsync(899);
    expect(r.clipboard.text).toBe("dicté");
    await vi.advanceTimersByTimeAsync(1);
    expect(r.clipboard.text).toBe("avant");
  });

  it("leaves a copy the user made meanwhile in the clipboard", async () => {
    const r = rig({ actions: pasteEnter });
    r.popup.edited("dicté");
    await r.popup.runActions(false);
    r.clipboard.text = "copie de l'utilisateur";
    await vi.advanceTimersByTimeAsync(900);
    expect(r.clipboard.text).toBe("copie de l'utilisateur");
  });

  it("asks before pasting several lines, then pastes them as chosen, on one line, or not at all", async () => {
    const choices: Array<["keep" | "join" | "cancel", string | null, string[]]> = [
      ["keep", "ls\n  rm -rf x", ["dictation_return_previous_app", "dictation_send_keystroke:paste", "dictation_send_keystroke:enter", "dictation_window_hide"]],
      ["join", "ls rm -rf x", ["dictation_return_previous_app", "dictation_send_keystroke:paste", "dictation_send_keystroke:enter", "dictation_window_hide"]],
      ["cancel", "avant", []],
    ];
    for (const [choice, clipboard, calls] of choices) {
      const r = rig({ actions: pasteEnter });
      r.popup.edited(" ls\r\n  rm -rf x\u202e ");
      await r.popup.runActions(false);
      expect(r.calls).toEqual([]);
      expect(r.popup.multilinePaste).toEqual({ shift: false });
      await r.popup.chooseMultilinePaste(choice);
      expect(r.popup.multilinePaste).toBeNull();
      expect(r.clipboard.text?.trim() ?? null).toBe(clipboard);
      expect(r.calls.map(([c, a]) => (a?.kind ? `${c}:${a.kind}` : c))).toEqual(calls);
    }
  });

  it("copies several lines, or pastes one line, without asking", async () => {
    const copyOnly = { copy: true, paste: false, enter: false };
    const copier = rig({ actions: { base: copyOnly, shift: copyOnly } });
    copier.popup.edited("un\ndeux");
    await copier.popup.runActions(false);
    expect([copier.popup.multilinePaste, copier.clipboard.text]).toEqual([null, "un\ndeux"]);
    const paster = rig({ actions: pasteEnter });
    paster.popup.edited("une ligne\n");
    await paster.popup.runActions(false);
    expect(paster.popup.multilinePaste).toBeNull();
    expect(cmds(paster)).toContain("dictation_send_keystroke");
  });

  it("with an empty set only returns and hides", async () => {
    const none = { copy: false, paste: false, enter: false };
    const r = rig({ actions: { base: none, shift: none } });
    r.popup.edited("texte");
    await r.popup.runActions(false);
    expect(cmds(r)).toEqual(["dictation_return_previous_app", "dictation_window_hide"]);
    expect(r.clipboard.text).toBe("avant");
  });
});

describe("leaving the popup", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("Escape twice within 1,200 ms stops the dictation, then leaves", async () => {
    const r = rig();
    await r.popup.pressed();
    r.popup.released();
    r.popup.escape();
    expect(r.ctl.stops).toEqual(["escape"]);
    expect(cmds(r)).not.toContain("dictation_window_hide");
    r.ctl.active = true; // still finishing
    r.clock.t += 400;
    r.popup.escape();
    await vi.runAllTimersAsync();
    expect(r.ctl.stops).toEqual(["escape", "window_leave"]);
    expect(cmds(r).slice(-2)).toEqual(["dictation_return_previous_app", "dictation_window_hide"]);
  });

  it("Escape closes the action menu first; the menu's entry turns the window mode off and leaves", async () => {
    const r = rig();
    r.popup.menuOpen = true;
    r.popup.escape();
    expect(r.popup.menuOpen).toBe(false);
    expect(r.calls).toEqual([]);
    await r.popup.neverShowAgain();
    expect(cmds(r)).toEqual(["dictation_return_previous_app", "dictation_window_hide"]);
  });
});
