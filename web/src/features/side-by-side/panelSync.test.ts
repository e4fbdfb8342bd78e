// @vitest-environment happy-dom
import { afterEach, describe, expect, it, vi } from "vitest";
import { LinkedPanels, linkOptions } from "./linkedPanels";
import { resumeLabel, storedPanelWidth, widthHandleLabel, holdButton } from "./panelControls";
import { scrollMoreValue } from "./scrollEdges";
import { PanelActivity, activityView, commonProject, panelTitle } from "./panelHeader";
import { alignGaps, alignedRows, followScroll, messagesSignature, panelEntries } from "./panelSync";

const GATE = "🚦 is/3-budget → DÉMARRAGE\nke-fix@1.2.3";

describe("the panels' steps", () => {
  it("reads cards, calls with their marked result lines, gates, users and system messages", () => {
    const entries = panelEntries([
      { id: 1, type: "user", content: "go" },
      { id: 2, type: "tool", toolEvent: { name: "ke_fix_gate", input: { mode: "report" } } },
      { id: 3, type: "tool", toolEvent: { name: "run_bash", input: { command: "make" }, result: "ok\n🔵 § build\n📍 jalon 2\nfin" } },
      { id: 4, type: "assistant", content: GATE },
      { id: 5, type: "assistant", content: "  " },
      { id: 6, type: "system", content: "x" },
    ]);
    expect(entries).toEqual([
      { key: "user", messageId: "1" },
      { key: "card:ke_fix_gate:report", messageId: "2" },
      { key: "call:run_bash:make", messageId: "3" },
      { key: "result:run_bash:🔵 § build\n📍 jalon 2", messageId: "3" },
      { key: "gate:gate-start", messageId: "4" },
      { key: "system", messageId: "6" },
    ]);
  });

  it("changes its signature only with what the alignment reads", () => {
    const a = { id: 1, type: "assistant", content: "abc" };
    const before = messagesSignature([a]);
    expect(messagesSignature([{ ...a, content: "xyz" }])).toBe(before);
    expect(messagesSignature([{ ...a, content: "" }])).not.toBe(before);
    expect(messagesSignature([{ id: 1, type: "tool", toolEvent: { name: "x", result: "r" } }])).not.toBe(messagesSignature([{ id: 1, type: "tool", toolEvent: { name: "x" } }]));
  });

  it("keeps rows naming at least two panels and blanks a panel's repeated message", () => {
    const left = [{ key: "user", messageId: "a1" }, { key: "call:x", messageId: "a2" }, { key: "result:x", messageId: "a2" }];
    const right = [{ key: "user", messageId: "b1" }, { key: "call:x", messageId: "b2" }, { key: "result:x", messageId: "b3" }];
    expect(alignedRows([left, right], [[0, 0], [1, 1], [2, 2], [null, 2]])).toEqual([
      ["a1", "b1"],
      ["a2", "b2"],
    ]);
  });

  it("pads the panel whose row comes earlier, carrying the gap down, and ignores tops going back up", () => {
    // A gate card reached after 3 turns in A (top 300) and after 5 turns in B (top 500).
    const { gaps, anchors } = alignGaps([
      [0, 0],
      [300, 500],
      [400, 450],
      [600, 620],
    ]);
    expect(gaps).toEqual([
      [0, 0],
      [200, 0],
      [null, null],
      [0, 180],
    ]);
    expect(anchors[1]).toEqual([500, 500]);
    expect(anchors[3]).toEqual([800, 800]);
  });

  it.each([
    ["past an anchor, the other panel keeps the same offset past its own row", [[0, 0], [100, 300]], 150, 140, [0, 0], [null, 350]],
    ["without anchors, the others move by the driver's movement", [], 150, 100, [150, 80], [null, 130]],
    ["never below 0", [], 0, 100, [0, 30], [null, 0]],
    ["a move under half a pixel is skipped", [], 100.3, 100, [100, 50], [null, null]],
  ] as const)("%s", (_name, anchors, position, last, current, expected) => {
    expect(followScroll(0, position, last, current, anchors as unknown as number[][])).toEqual(expected);
  });

  it("reads both options as on unless set to 0", () => {
    expect([linkOptions({}), linkOptions({ vs_scroll_link: 0, vs_align_steps: 1 })]).toEqual([
      { scrollLink: true, alignSteps: true },
      { scrollLink: false, alignSteps: true },
    ]);
  });
});

describe("linked scrolling on the page", () => {
  afterEach(() => {
    document.body.innerHTML = "";
    vi.unstubAllGlobals();
  });

  it("follows the panel that last received a wheel or a press", async () => {
    vi.stubGlobal("requestAnimationFrame", (fn: FrameRequestCallback) => setTimeout(() => fn(0), 0));
    document.body.innerHTML = ["a", "b"].map((id) => `<div class="tab-mount" data-tab-id="${id}"><div class="message-list"></div></div>`).join("");
    const [a, b] = Array.from(document.querySelectorAll<HTMLElement>(".message-list"));
    const linked = new LinkedPanels(document.body, () => ["a", "b"], () => [], () => ({ scrollLink: true, alignSteps: false }), () => null);
    linked.update();
    const scroll = async (el: HTMLElement, top: number) => {
      el.scrollTop = top;
      el.dispatchEvent(new Event("scroll"));
      await new Promise((r) => setTimeout(r, 5));
    };
    a!.dispatchEvent(new Event("wheel"));
    await scroll(a!, 120);
    expect([linked.driver, b!.scrollTop]).toEqual(["a", 120]);
    b!.dispatchEvent(new Event("pointerdown"));
    await scroll(b!, 200);
    expect([linked.driver, a!.scrollTop]).toEqual(["b", 200]);
    linked.destroy();
    await scroll(b!, 10);
    expect(a!.scrollTop).toBe(200);
  });
});

describe("the panel headers and the shared statusline", () => {
  const store = (over: Record<string, unknown> = {}) => ({
    convTitle: "",
    deepSleeping: false,
    rehydrating: false,
    deepSleepFallbackTitle: "",
    chatState: "idle",
    streamBuffer: "",
    thinkingText: "",
    messages: [{ type: "user", content: "a", receivedAt: 1000 }] as Array<{ type: string; content?: string; receivedAt?: number }>,
    ...over,
  });

  it.each([
    [{ convTitle: " Budget " }, "Budget"],
    [{ deepSleepFallbackTitle: "Endormie" }, "Endormie"],
    [{}, "Nouvelle conversation"],
  ])("titles %j as %s", (over, title) => expect(panelTitle(store(over))).toBe(title));

  it("starts from the newest message, then moves to the time of each change, shown active for 10 s", () => {
    const s = store();
    const activity = new PanelActivity();
    expect(activityView(activity, 0)).toEqual({ text: "", title: "Aucune activité relevée" });
    activity.observe(s, 50_000);
    expect(activity.at).toBe(1000);
    s.streamBuffer = "tok";
    activity.observe(s, 60_000);
    expect(activityView(activity, 65_000)).toMatchObject({ text: "active" });
    expect(activityView(activity, 75_000).text).not.toBe("active");
    expect(activityView(activity, 75_000).title).toMatch(/^Dernière activité : \d\d:\d\d:\d\d \(il y a 15 s\)$/);
    s.deepSleeping = true;
    s.streamBuffer = "more";
    activity.observe(s, 80_000);
    expect(activity.at).toBe(60_000);
  });

  it.each([
    [["/w/app", "/w/app/"], "app"],
    [["/w/app", "/w/other"], "2 dossiers"],
    [["", ""], ""],
  ])("names the common project of %j %s", (paths, label) => expect(commonProject(paths).label).toBe(label));

  it.each([
    ["off", 0, "⏸", "Pause : chaque panneau s’arrête à sa prochaine réponse, sans interrompre"],
    ["pause", 1, "▶ 1/3", "Pause : 1/3 arrêté(s) à leur prochaine réponse — ▶ relance tout"],
    ["step", 2, "▶ 2/3", "Pas à pas : 2/3 arrêté(s) — ⏭ pas suivant, ▶ relance tout"],
  ] as const)("shows the hold button in %s with %i held", (mode, held, text, title) => expect(holdButton(mode, held, 3)).toEqual({ text, title }));
});

describe("the resume button and the width handle", () => {
  it("counts the remembered panels and the held conversations", () => {
    expect([resumeLabel(3, 0), resumeLabel(2, 1)]).toEqual(["⇄ revenir au VS · 3 panneaux", "⇄ revenir au VS · 2 panneaux · ⏸ 1 en attente"]);
  });
  it.each([
    [null, "Redimensionner tous les panneaux VS — largeur automatique", 0],
    [404, "Redimensionner tous les panneaux VS — largeur commune 404 pixels", 400],
    [720, "Redimensionner tous les panneaux VS — largeur commune 720 pixels", 720],
  ] as const)("labels the width %s and stores it as %s", (width, label, stored) => expect([widthHandleLabel(width), storedPanelWidth(width)]).toEqual([label, stored]));
});

describe("scroll edges", () => {
  it.each([
    [0, 100, 100, null],
    [0, 300, 100, "bottom"],
    [200, 300, 100, "top"],
    [50, 300, 100, "both"],
    [1, 101.5, 100, null],
  ] as const)("at %i of %i seen through %i reads %s", (top, height, client, value) => expect(scrollMoreValue(top, height, client)).toBe(value));
});
