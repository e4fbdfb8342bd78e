import { afterEach, describe, expect, it, vi } from "vitest";
import { AGENTS_DISABLED_TEXT, AgentError } from "./agentErrors";
import { executeAgentTool } from "./agentTools";
import { reviewerToolRefusal, reviewVerdictValid, reviewerBudget, reviewerBudgetReason, reviewerFallbackVerdict, subAgentStopReminder } from "./reviewer";
import { AgentRuntime, REPORT_TAIL, agentReport, agentTitle, injectedReport, type AgentPorts, type AgentStore } from "./runtime";

const SNAP = "a".repeat(64);

function fakeStore(convId: string): AgentStore {
  return {
    convId,
    chatState: "idle",
    messages: [],
    pendingApproval: null,
    pendingEscalation: null,
    pendingUserChoice: null,
    queuedSends: [],
    selectedModel: "m1",
    availableModels: [{ id: "m1", ok_codex: true }, { id: "m2" }],
    codexEnabled: false,
    projectPath: "/p",
    trustMode: true,
    convTitle: "",
    convTitleSource: null,
    agentMission: null,
    pendingBashContext: [],
    inputText: "",
  };
}

/** Fake tabs: each spawn gets a tab whose send appends the message and starts a turn. */
function fakeTabs() {
  const tabs = new Map<string, AgentStore>([["tab-0", fakeStore("parent")]]);
  const wakes: Array<[string, string, number]> = [];
  let n = 0;
  let msgId = 100;
  const ports: AgentPorts = {
    now: () => Date.now(),
    randomBytes: () => new Uint8Array([0xde, 0xad, 0xbe, n]),
    storeOfConv: (convId) => [...tabs.values()].find((s) => s.convId === convId) ?? null,
    activeStore: () => tabs.get("tab-0")!,
    createBackgroundTab() {
      n += 1;
      const store = fakeStore(`conv-${n}`);
      tabs.set(`tab-${n}`, store);
      return { tabId: `tab-${n}`, store };
    },
    tabHolds: (tabId, convId) => tabs.get(tabId)?.convId === convId,
    tabCount: () => tabs.size,
    closeTab: (tabId) => void tabs.delete(tabId),
    openProject: async () => {},
    persistReviewerRole: async () => true,
    waitForSend: async (convId) => async (options) => {
      const store = ports.storeOfConv(convId)!;
      const m = { id: ++msgId, type: "user", content: store.inputText };
      store.messages.push(m);
      store.chatState = "streaming";
      (options.onUserAppended as (m: { id: number }) => void)(m);
    },
    abort: (convId) => void (ports.storeOfConv(convId)!.chatState = "idle"),
    scheduleWake: (convId, reason, delay) => void wakes.push([convId, reason, delay]),
    hasArmedWake: () => false,
  };
  return { ports, tabs, wakes };
}

const reviewer = (over: Record<string, unknown> = {}) => ({
  brief: "Relis le module",
  model: "m1",
  projectPath: "/p",
  parentConvId: "parent",
  codex: false,
  reviewerRole: "securite",
  reviewSnapshot: SNAP,
  ...over,
});

afterEach(() => vi.useRealTimers());

describe("the model's agent tools", () => {
  it("answers spawn_agent with the agents_disabled text, and agent_status with no agents", async () => {
    const rt = new AgentRuntime(fakeTabs().ports);
    const spawned = await executeAgentTool(rt, "spawn_agent", { brief: "Cherche", title: "t" }, "parent");
    expect(spawned).toEqual({
      output: `${AGENTS_DISABLED_TEXT} [agents_disabled] — continue toi-même ; utilise conversation_handover si une passation est nécessaire`,
      isError: true,
    });
    expect(rt.records).toHaveLength(0);
    expect(await executeAgentTool(rt, "agent_status", {}, "parent")).toEqual({ output: "Aucun sous-agent dans ce slot. `spawn_agent` en lance un.", isError: false });
    expect((await executeAgentTool(rt, "agent_status", { cancel: true }, "parent")).isError).toBe(true);
    expect((await executeAgentTool(rt, "agent_send", { agent_id: "ag_00000000", text: "x" }, "parent")).output).toContain("[agent_unknown]");
  });
});

describe("reviewer missions", () => {
  it("spawns in a background tab with trust off, sends the brief, and reports to the parent once it is done", async () => {
    const { ports, wakes } = fakeTabs();
    const rt = new AgentRuntime(ports);
    const record = await rt.spawn(reviewer());
    expect(record).toMatchObject({ agentId: "ag_deadbe01", status: "running", title: "Relis le module", codex: false });
    const store = ports.storeOfConv(record.convId)!;
    expect(store.trustMode).toBe(false);
    expect(store.messages[0]!.content).toMatch(/^Revue securite — snapshot a{64}\. Lecture seule/);
    rt.refresh(record.agentId);
    expect(record.status).toBe("running");
    store.messages.push({ id: 900, type: "assistant", content: "Rapport final : rien à signaler" });
    store.chatState = "idle";
    rt.refresh(record.agentId);
    rt.refresh(record.agentId);
    expect(record).toMatchObject({ status: "done", turns: 1, reportText: "Rapport final : rien à signaler" });
    expect(wakes).toEqual([["parent", "sous-agent « Relis le module » terminé", 1]]);
    expect(ports.storeOfConv("parent")!.pendingBashContext).toEqual([`[Agent ${record.agentId} « Relis le module » — done, 1 tour, 2 msgs]\nRapport final : rien à signaler`]);
  });

  it("reads the question its agent waits on, a gated one with its card, and answers it with agent_send", async () => {
    const { ports } = fakeTabs();
    const rt = new AgentRuntime(ports);
    const record = await rt.spawn(reviewer());
    const store = ports.storeOfConv(record.convId)!;
    let answered: unknown = null;
    const gate = {
      branch: "is/3-clics-perdus-1a2b3c4d",
      id8: "1a2b3c4d",
      version: "1.32.1",
      title: "Clics perdus",
      bug: "Clics perdus — le bouton ignore les clics rapides pendant le chargement",
      fix: "Clics gardés — la file garde chaque clic jusqu'à la fin du chargement",
    };
    store.pendingUserChoice = {
      toolCall: { id: "t9", input: { question: "Merger ?", options: ["Merger", { label: "Attendre" }], gate } },
      resolve: (a: unknown) => (answered = a),
    };
    rt.refresh(record.agentId);
    expect(record.status).toBe("awaiting_user");
    const status = await executeAgentTool(rt, "agent_status", { agent_id: record.agentId }, "parent");
    expect(status.output).toContain("question : Merger ?");
    expect(status.output).toContain("options : 1) Merger · 2) Attendre");
    const snapshot = await rt.pendingChoice(record.agentId);
    expect(snapshot).toMatchObject({ tool_id: "t9", gate: true });
    expect(snapshot!.gate_html).toContain("🚦 MERGER ?");
    expect((await executeAgentTool(rt, "agent_send", { agent_id: record.agentId, text: "Attendre" }, "parent")).isError).toBe(false);
    expect(answered).toEqual({ kind: "answered", answer: "Attendre" });
  });

  it.each([
    [{ reviewerRole: undefined }, "agents_disabled"],
    [{ codex: undefined }, "agent_model_unknown"],
    [{ model: undefined }, "agent_brief_empty"],
    [{ reviewSnapshot: "abc" }, "agent_brief_empty"],
    [{ brief: "   " }, "agent_brief_empty"],
    [{ model: "inconnu" }, "agent_model_unknown"],
  ])("refuses %o with %s", async (over, code) => {
    const rt = new AgentRuntime(fakeTabs().ports);
    await expect(rt.spawn(reviewer(over))).rejects.toMatchObject({ name: "AgentError", code });
  });

  it("refuses a fourth nested reviewer and a ninth live one", async () => {
    const rt = new AgentRuntime(fakeTabs().ports);
    const a = await rt.spawn(reviewer());
    const b = await rt.spawn(reviewer({ parentConvId: a.convId }));
    const c = await rt.spawn(reviewer({ parentConvId: b.convId }));
    await expect(rt.spawn(reviewer({ parentConvId: c.convId }))).rejects.toMatchObject({ code: "agent_depth_exceeded" });
    await expect(rt.spawn(reviewer({ parentConvId: c.convId }))).rejects.toThrow(`(chaîne : ${a.agentId} → ${b.agentId} → ${c.agentId})`);
    for (let i = 0; i < 5; i++) await rt.spawn(reviewer());
    expect(rt.liveCount()).toBe(8);
    await expect(rt.spawn(reviewer())).rejects.toMatchObject({ code: "agent_limit_reached" });
  });

  it("ends in error when the tab never mounts, and still tells the parent", async () => {
    const { ports } = fakeTabs();
    ports.waitForSend = async () => null;
    const rt = new AgentRuntime(ports);
    await expect(rt.spawn(reviewer())).rejects.toBeInstanceOf(AgentError);
    expect(rt.records[0]).toMatchObject({ status: "error", error: "onglet tab-1 non monté après 15000 ms" });
    expect(ports.storeOfConv("parent")!.pendingBashContext[0]).toContain("erreur : onglet tab-1 non monté");
  });

  it("releases a waiter when the agent finishes, and times out otherwise", async () => {
    vi.useFakeTimers();
    const { ports } = fakeTabs();
    const rt = new AgentRuntime(ports);
    const record = await rt.spawn(reviewer());
    const timedOut = rt.wait(record.agentId, 1000);
    await vi.advanceTimersByTimeAsync(1000);
    expect((await timedOut).timed_out).toBe(true);
    const waiting = rt.wait(record.agentId, 90_000);
    ports.storeOfConv(record.convId)!.chatState = "idle";
    rt.refresh(record.agentId);
    expect((await waiting).timed_out).toBe(false);
    expect(await rt.wait(record.agentId, 0)).toMatchObject({ timed_out: false });
  });

  it("closes a record whose tab no longer holds its conversation", async () => {
    const { ports, tabs } = fakeTabs();
    const rt = new AgentRuntime(ports);
    const record = await rt.spawn(reviewer());
    tabs.delete(record.tabId);
    rt.refresh(record.agentId);
    expect(record.status).toBe("closed");
  });
});

describe("reports", () => {
  it("keeps the last 16,000 characters of a long report, with the truncation note for the parent", () => {
    const long = "x".repeat(4000) + "y".repeat(REPORT_TAIL);
    const report = agentReport([{ id: 1, type: "user", content: "brief" }, { id: 2, type: "assistant", content: long }], 1)!;
    expect(report).toEqual({ text: "y".repeat(REPORT_TAIL), truncated: true, chars: 20_000 });
    expect(agentReport([{ id: 1, type: "assistant", content: "ancien" }, { id: 2, type: "user", content: "brief" }], 2)).toBeNull();
    const text = injectedReport({ agentId: "ag_1", title: "T", status: "done", turns: 2, error: null, reportText: report.text, reportTruncated: true, reportChars: 20_000, convId: "c" } as any, 4);
    expect(text.split("\n")[1]).toBe("(rapport tronqué : 20000 chars, 16000 derniers rendus — texte complet dans la conv c)");
  });

  it("titles an agent from its brief's first line, cut at 48 characters", () => {
    expect(agentTitle("\n  première ligne\nseconde")).toBe("première ligne");
    expect(agentTitle("z".repeat(60))).toBe("z".repeat(47) + "…");
    expect(agentTitle("brief", " Titre ")).toBe("Titre");
  });
});

describe("reviewer rules", () => {
  it("lets a reviewer read but not run commands, and keeps it out of the main checkout", () => {
    const wt = "/home/u/p/.claude/worktrees/fix-1";
    expect(reviewerToolRefusal(null, wt, { name: "run_bash", input: {} })).toBeNull();
    expect(reviewerToolRefusal("securite", wt, { name: "run_bash", input: {} })).toMatch(/^reviewer_read_only: le spécialiste securite ne peut pas appeler run_bash\./);
    expect(reviewerToolRefusal("inconnu", wt, { name: "read_file", input: {} })).toMatch(/^reviewer_read_only/);
    expect(reviewerToolRefusal("securite", wt, { name: "read_file", input: { path: "/home/u/p/src/a.ts" } })).toMatch(/^reviewer_wrong_tree: \/home\/u\/p\/src\/a\.ts est dans le checkout principal/);
    expect(reviewerToolRefusal("securite", wt, { name: "read_file", input: { path: `${wt}/src/a.ts` } })).toBeNull();
    expect(reviewerToolRefusal("securite", wt, { name: "read_file", input: { path: "src/a.ts" } })).toBeNull();
    expect(reviewerToolRefusal("securite", "/home/u/p", { name: "read_file", input: { path: "/home/u/p/a.ts" } })).toBeNull();
  });

  it.each([
    ["Rapport final : ok\n**REVIEW_VERDICT " + SNAP + " securite CONFORME**", "securite", true],
    ["Rapport final : ok\n`REVIEW_VERDICT " + SNAP + " securite CORRECTIONS`", "securite", true],
    ["rapport final\n__REVIEW_VERDICT " + SNAP + " generaliste INCOMPLET__", "generaliste", true],
    ["Rapport final\nREVIEW_VERDICT " + SNAP + " securite INCOMPLET", "securite", false],
    ["REVIEW_VERDICT " + SNAP + " securite CONFORME", "securite", false],
    ["Rapport finalement\nREVIEW_VERDICT " + SNAP + " securite CONFORME", "securite", false],
    ["Rapport final\nREVIEW_VERDICT " + SNAP + " fond CONFORME", "securite", false],
  ])("verdict %j for %s valid: %s", (text, role, valid) => {
    expect(reviewVerdictValid(text, role, SNAP)).toBe(valid);
  });

  it("asks for the report once, never after a valid verdict, a report, or three nudges", () => {
    const mission = { agentId: "ag_1", title: "Revue", reviewerRole: "securite", reviewSnapshot: SNAP };
    expect(subAgentStopReminder(mission, `Rapport final\n**REVIEW_VERDICT ${SNAP} securite CONFORME**`, 0)).toBeNull();
    expect(subAgentStopReminder(mission, "## — Rapport Final : fini", 0)).toBeNull();
    expect(subAgentStopReminder(mission, "Je vais regarder.", 4)).toBeNull();
    expect(subAgentStopReminder(mission, "Je vais regarder.", 1)).toMatch(/^<sys>Tu es le sous-agent « Revue »\./);
  });

  it("names the first budget limit reached and falls back to a CORRECTIONS verdict", () => {
    const budget = reviewerBudget({ reviewer_max_cost_cts: 50, reviewer_max_minutes: "2" });
    expect(budget).toMatchObject({ maxCostUsd: 0.5, maxMs: 120_000, maxRounds: 100 });
    expect(reviewerBudgetReason(budget, { costUsd: 0.6, contextTokens: 0, model: "x" }, 1, 0)).toBe("coût 60 cts ≥ 50 cts");
    expect(reviewerBudgetReason(budget, { costUsd: 0, contextTokens: 85_000, model: "claude-haiku-4" }, 1, 0)).toBe("contexte 85k tokens, plafond 100k");
    expect(reviewerBudgetReason(budget, { costUsd: 0, contextTokens: 0, model: "x" }, 1, 120_000)).toBe("durée ≥ 2 min");
    expect(reviewerBudgetReason(budget, { costUsd: 0, contextTokens: 0, model: "x" }, 100, 0)).toBe("100 messages");
    expect(reviewerBudgetReason(budget, { costUsd: 0.05, contextTokens: 0, model: "x" }, 1, 0)).toBeNull();
    expect(reviewerFallbackVerdict("securite", SNAP)).toMatch(new RegExp(`\\n\\nREVIEW_VERDICT ${SNAP} securite CORRECTIONS$`));
  });
});
