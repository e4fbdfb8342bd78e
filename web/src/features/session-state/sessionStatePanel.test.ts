// @vitest-environment happy-dom
// The session-state panel over a fake store and the fake shell: empty state, wake-ups, the plan
// block with and without a plan, a save refused for a stale revision, the rankings' cut at 10.
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { flushSync, mount, tick, unmount } from "svelte";
import { installFakeShell, type FakeShell } from "$lib/testing/fakeShell";
import { memoryStorage, setGuardStorage, wakeScheduler } from "$features/agent-guards";
import SessionStatePanel from "./SessionStatePanel.svelte";
import { formatDuration, formatUpdatedAt, heavyRankings, measuredCalls, wakeStatus } from "./panelView";

const PLAN = {
  plan_id: "grp-1",
  revision: 2,
  sections: { context: "On répare le menu.\nDeux lignes.", completed: "", remaining: "Tester" },
  validation: { revision: 2, source_conv_id: "c0", validated_at: "x" },
};
const doc = (over: Record<string, unknown> = {}) => ({
  conv_id: "conv-1",
  updated_at: "2026-12-15T10:05:00Z",
  sujet: "Menu cassé",
  nom: "",
  bug: "",
  fix: "",
  phase: "2",
  todo: [{ text: "écrire le test", done: true }, { text: "livrer", done: false }],
  references: [{ path: "src/menu.ts", note: "le bouton" }],
  step_metrics: [{ step: "1", context_tokens_start: 1200, context_tokens_end: 15000, duration_ms: 65000 }],
  commits: [{ hash: "0123456789abcdef", subject: "Répare le menu" }],
  notes: ["<b>pas du HTML</b>"],
  ...over,
});
const toolMessages = (n: number) =>
  Array.from({ length: n }, (_, i) => ({ id: i + 1, type: "tool", content: "", toolEvent: { id: `t${String(i).padStart(2, "0")}`, name: "read_file", result: "x".repeat(350 * (i + 1)), durationMs: 100 * (i + 1) } }));

describe("the session-state panel", () => {
  let shell: FakeShell;
  let app: ReturnType<typeof mount> | undefined;
  beforeEach(() => {
    document.body.innerHTML = "";
    setGuardStorage(memoryStorage());
    wakeScheduler().cancelAll();
    shell = installFakeShell({ "plugin:event|listen": () => 1, "plugin:event|unlisten": () => null });
  });
  afterEach(() => {
    if (app) unmount(app);
    app = undefined;
    shell.uninstall();
    wakeScheduler().cancelAll();
    setGuardStorage(null);
  });
  const show = async (store: Record<string, unknown>) => {
    const tabs = { createTab: () => "t2", tabs: [] };
    app = mount(SessionStatePanel, { target: document.body, props: { store: store as never, tabs: tabs as never } });
    for (let i = 0; i < 6; i++) await tick();
    await new Promise((r) => setTimeout(r, 0));
    flushSync();
  };
  const text = () => document.body.textContent ?? "";

  it("a tab without a document shows only the empty text and reads no plan", async () => {
    await show({ convId: "conv-1", sessionState: null, messages: [] });
    expect(document.querySelector(".session-state-panel")?.textContent?.trim()).toBe("Aucun session_state pour l’onglet actif.");
    expect(shell.callsOf("handover_plan_read")).toHaveLength(0);
  });

  it("shows the title, phase, fields and lists as text, without a plan block outside a group", async () => {
    wakeScheduler().scheduleDelay("conv-1", "relire la CI", 600);
    await show({ convId: "conv-1", sessionState: doc(), messages: [] });
    expect(document.querySelector(".title")?.textContent).toBe("Menu cassé");
    expect(document.querySelector(".phase-pill")?.textContent).toBe("Phase 2");
    const wakes = document.querySelector(".wakes")!;
    expect([wakes.textContent, wakes.getAttribute("title")]).toEqual(["⏰ 1 rappel actif", "relire la CI"]);
    expect(document.querySelector("[data-handover-plan]")).toBeNull();
    expect(text()).toContain("01234567 Répare le menu");
    expect(document.querySelectorAll(".session-state-panel b")).toHaveLength(0);
    expect(text()).toContain("<b>pas du HTML</b>");
    expect(text()).toContain("src/menu.ts — le bouton");
    expect(text()).toContain("Aucun tool call mesuré.");
  });

  it("a group without a plan yet says the target will write it", async () => {
    shell.on("handover_plan_read", () => ({ is_error: true, content: "document de passation absent" }));
    await show({ convId: "conv-1", sessionState: doc({ convgroup_id: "grp-1" }), messages: [] });
    expect(document.querySelector("[data-handover-plan]")?.getAttribute("data-handover-plan")).toBe("absent");
    expect(text()).toContain("Le document sera créé par la conversation cible.");
  });

  it("a save refused for a stale revision keeps the editor open with the back end's text", async () => {
    shell.on("handover_plan_read", () => ({ is_error: false, content: "v2", plan: PLAN }));
    shell.on("handover_plan_update", () => ({ is_error: true, content: "révision périmée : attendue 2, actuelle 3" }));
    await show({ convId: "conv-1", sessionState: doc({ convgroup_id: "grp-1" }), messages: [] });
    expect(document.querySelector("[data-handover-plan]")?.getAttribute("data-handover-plan")).toBe("v2");
    expect(document.querySelector(".badge")?.textContent).toBe("v2 · validé");
    (document.querySelector('[data-section="remaining"] button') as HTMLButtonElement).click();
    flushSync();
    const area = document.querySelector('textarea[aria-label="Modifier À réaliser"]') as HTMLTextAreaElement;
    expect(area.value).toBe("Tester");
    area.value = "Tester puis livrer";
    area.dispatchEvent(new Event("input"));
    [...document.querySelectorAll("button")].find((b) => b.textContent === "Enregistrer")!.click();
    for (let i = 0; i < 6; i++) await tick();
    flushSync();
    expect(shell.callsOf("handover_plan_update")[0]!.args).toEqual({
      convId: "conv-1",
      op: { operation: "update_section", section: "remaining", value: "Tester puis livrer", expected_revision: 2 },
    });
    expect(document.querySelector('[role="alert"]')?.textContent).toBe("révision périmée : attendue 2, actuelle 3");
    expect(document.querySelector('textarea[aria-label="Modifier À réaliser"]')).not.toBeNull();
  });

  it("15 measured calls list 10 in each ranking", async () => {
    await show({ convId: "conv-1", sessionState: doc(), messages: toolMessages(15) });
    expect(document.querySelectorAll('[data-ranking="tokens"] li')).toHaveLength(10);
    expect(document.querySelectorAll('[data-ranking="duration"] li')).toHaveLength(10);
    expect(document.querySelector('[data-ranking="tokens"] li')?.textContent).toContain("≈1\u202f500");
  });
});

describe("the panel's formats", () => {
  it("counts three wake-ups and lists their reasons", () => {
    expect(wakeStatus(["a", "b", "c"])).toEqual({ active: true, text: "⏰ 3 rappels actifs", tooltip: "a · b · c" });
    expect(wakeStatus([])).toEqual({ active: false, text: "○ Aucun rappel", tooltip: "Aucun rappel actif" });
  });

  it.each([
    [65_000, "1:05"],
    [3_725_000, "1:02:05"],
    [-5, "0:00"],
    [undefined, "—"],
  ])("duration %s → %s", (ms, shown) => expect(formatDuration(ms)).toBe(shown));

  it("dates in Paris time; empty and unparsable ones", () => {
    expect(formatUpdatedAt("2026-07-01T10:05:00Z")).toBe("01/07 12:05");
    expect(formatUpdatedAt("")).toBe("—");
    expect(formatUpdatedAt("hier")).toBe("hier");
  });

  it("ties rank by event id", () => {
    const calls = measuredCalls([
      { id: 1, type: "tool", toolEvent: { id: "b", name: "x", result: "abcdefg", durationMs: 5 } },
      { id: 2, type: "tool", toolEvent: { id: "a", name: "y", result: "abcdefg", durationMs: 5 } },
      { id: 3, type: "user" },
    ]);
    expect(heavyRankings(calls).byTokens.map((c) => c.eventId)).toEqual(["a", "b"]);
  });
});
