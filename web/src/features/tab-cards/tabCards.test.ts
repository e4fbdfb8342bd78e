import { describe, expect, it } from "vitest";
import { cardKind, cardLocation, cardStatus, dropPosition, nestTabs, subAgentCards, visibleTitle, tooltipTitle, type CardStore } from "./index";
import type { AgentRecord } from "$features/sub-agents";

const store = (over: Partial<CardStore> = {}): CardStore => ({
  convId: "c1",
  convTitle: "",
  convTitleSource: null,
  chatState: "idle",
  messages: [],
  pendingUserChoice: null,
  sendInFlight: false,
  thinkingActive: false,
  deepSleeping: false,
  deepSleepHadAssistant: false,
  deepSleepFallbackTitle: "",
  rehydrating: false,
  rehydrationError: null,
  projectPath: "",
  runBashCwd: null,
  sessionState: null,
  handoverGroupPage: null,
  handoverGroupTitle: null,
  ...over,
});
const env = { held: false, wakePending: false };
const answered = [{ type: "user", content: "q" }, { type: "assistant", content: "réponse" }];

describe("what a tab card shows", () => {
  it.each([
    ["a fresh tab", store(), env, "idle", "Prêt"],
    ["a held conversation", store({ chatState: "streaming" }), { ...env, held: true }, "action", "Réponse…"],
    ["a last turn ended on an error, back to idle", store({ messages: [...answered, { type: "error", content: "boom" }] }), env, "error", "Erreur"],
    ["an error answered since", store({ messages: [{ type: "error" }, ...answered] }), env, "done", "Terminé"],
    ["a pending choice", store({ pendingUserChoice: {} }), env, "action", "Validation"],
    ["a send in flight", store({ sendInFlight: true }), env, "streaming", "Réponse"],
    ["a pending self-wake", store(), { ...env, wakePending: true }, "waiting", "Attente…"],
    ["an open phase", store({ messages: answered, sessionState: { phase: "exploration" } }), env, "idle", "Prêt"],
    ["a sleeping tab that had answered", store({ deepSleeping: true, deepSleepHadAssistant: true }), env, "done", "En sommeil"],
    ["a tab waking up", store({ rehydrating: true }), env, "idle", "Réveil…"],
    ["a failed wake", store({ rehydrationError: "x" }), env, "idle", "Réveil impossible"],
    [
      "a streaming tab whose last tool waits for approval",
      store({ chatState: "streaming", messages: [{ type: "tool", toolEvent: { name: "run_bash", status: "pending_approval" } }] }),
      env,
      "streaming",
      "RUN BASH",
    ],
    ["a streaming tab thinking", store({ chatState: "streaming", thinkingActive: true }), env, "streaming", "Réflexion…"],
  ])("%s", (_, s, e, kind, status) => {
    expect(cardKind(s, e)).toBe(kind);
    expect(cardStatus(s, e)).toBe(status);
  });

  it.each([
    ["♻️ 3 - suivi des_tickets", "Suite 3 - suivi des tickets"],
    ["is-4 · corriger le parseur", "corriger le parseur"],
    ["⚙️ un deux trois quatre cinq six sept huit neuf dix onze", "un deux trois quatre cinq six sept huit neuf dix…"],
  ])("the title %s reads %s", (title, shown) => expect(visibleTitle(store({ convTitle: title }))).toBe(shown));

  it("a sleeping tab shows its fallback title; the tooltip prefers the first user message over an automatic title", () => {
    expect(visibleTitle(store({ deepSleeping: true, deepSleepFallbackTitle: "ancien sujet" }))).toBe("ancien sujet");
    const s = store({ convTitle: "auto", convTitleSource: "auto", messages: [{ type: "user", content: "/ke-fix **répare** le `build`" }] });
    expect(tooltipTitle(s)).toBe("répare le build");
    expect(tooltipTitle({ ...s, convTitleSource: "manual" })).toBe("auto");
  });

  it.each([
    [{ projectPath: "/w/K.Elvra.Desktop", runBashCwd: null, sessionState: null }, "Desktop"],
    [{ projectPath: "/w/app", runBashCwd: "/w/app/sub", sessionState: null }, "sub"],
    [{ projectPath: "/w/.wt/is-3-fix-1a2b3c4d", runBashCwd: null, sessionState: { nom: "is/3-fix-1a2b3c4d" } }, "is/3-fix-1a2b3c4d"],
    [{ projectPath: "/w/.wt/is-3-fix-1a2b3c4d", runBashCwd: null, sessionState: { nom: "autre" } }, "is-3-fix-1a2b3c4d"],
    [{ projectPath: "", runBashCwd: null, sessionState: { nom: "is/7-y-deadbeef" } }, "is/7-y-deadbeef"],
    [{ projectPath: "", runBashCwd: null, sessionState: { nom: "/x/is/7-y-deadbeef" } }, "7-y-deadbeef"],
  ])("the location of %j is %s", (s, label) => expect(cardLocation(s).label).toBe(label));

  it("the drop position follows the card's middle", () => {
    const rect = { left: 0, top: 100, width: 200, height: 40 };
    expect([dropPosition(rect, 10, 110, true), dropPosition(rect, 10, 130, true), dropPosition(rect, 150, 110, false)]).toEqual(["before", "after", "after"]);
  });

  it("nests sub-agents under their spawner, lists a cycle as roots, and every tab once", () => {
    const tab = (id: string) => ({ id, store: { convId: id } });
    const tabs = ["p", "x", "c", "a", "b"].map(tab);
    const records = [
      { convId: "c", parentConvId: "p", status: "running", title: "enfant", agent_id: "1" },
      { convId: "a", parentConvId: "b", status: "done", title: "", agent_id: "2" },
      { convId: "b", parentConvId: "a", status: "done", title: "", agent_id: "3" },
    ];
    expect(nestTabs(tabs, records).map((n) => `${n.tab.id}:${n.depth}`)).toEqual(["p:0", "c:1", "x:0", "a:0", "b:0"]);
  });

  it("nests the runtime's open sub-agents, not the closed ones nor the top-level conversations", () => {
    const record = (convId: string, parentConvId: string | null, status: string) => ({ agentId: `ag-${convId}`, convId, parentConvId, status, title: convId }) as unknown as AgentRecord;
    const cards = subAgentCards([record("c", "p", "running"), record("d", "p", "closed"), record("p", null, "running")]);
    expect(cards).toEqual([{ convId: "c", parentConvId: "p", status: "running", title: "c", agent_id: "ag-c" }]);
    const tabs = ["c", "p", "d"].map((id) => ({ id, store: { convId: id } }));
    expect(nestTabs(tabs, cards).map((n) => `${n.tab.id}:${n.depth}`)).toEqual(["p:0", "c:1", "d:0"]);
  });
});
