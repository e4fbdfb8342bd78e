import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeShell, type FakeShell } from "$lib/testing/fakeShell";
import { recordImageSeen } from "$features/agent-loop";
import { createGatePipeline, OPTIONS_REQUIRED_TEXT, registerAppPostedGate, type GateCall, type GateStore } from "./pipeline";
import { resetBranchMemoryForTests } from "./gateRecord";
import { answerPendingChoice } from "./pendingAnswer";
import { pendingChoiceSnapshot } from "./pendingChoice";

const A = "a".repeat(64);
const B = "b".repeat(64);
const GATE = {
  branch: "is/3-clics-perdus-1a2b3c4d",
  id8: "1a2b3c4d",
  title: "Clics perdus",
  subject: "Les clics sont perdus",
  reformulation: Array.from({ length: 30 }, () => "mot").join(" "),
  bug: "Clics perdus — le bouton ignore les clics rapides pendant le chargement",
  fix: "Clics gardés — la file garde chaque clic jusqu'à la fin du chargement",
  proof_before_sha256: A,
  proof_sha256: B,
  proof_review: "conforme — geste: trois clics ; résultat: trois entrées",
};

const fixLog = (comment: string) => async (url: string) => {
  const status = new URL(url).searchParams.get("status");
  const items = status === "in_progress" ? [{ id8: "1a2b3c4d", comment }] : [];
  return { ok: true, status: 200, text: async () => JSON.stringify({ items, total: items.length }) };
};

function setup(answer: string, scratch = "gate_verdict:\n") {
  const files = new Map<string, string>([["/p/.uifx-scratch.md", scratch]]);
  const store: GateStore = { convId: "c1", projectPath: "/p", messages: [{ id: 1, type: "user", content: "répare", timestamp: 0 } as never], chatState: "streaming", sessionState: { phase: "4.1" } };
  const shown: GateCall[] = [];
  const ops: Record<string, unknown>[] = [];
  const stop = vi.fn();
  const pipeline = createGatePipeline({
    store,
    ask: async (call) => (shown.push(call), { answer }),
    apiKey: () => "zk-1",
    makerBase: () => "http://maker",
    skills: () => [],
    stop,
    sessionStateUpdate: async (_c, op) => void ops.push(op),
    fetcher: fixLog("Les clics sont perdus, vraiment"),
    verdictPorts: {
      read: async (_d, path) => {
        const body = files.get(path);
        if (body === undefined) throw new Error("absent");
        return body;
      },
      write: async (_d, path, body) => void files.set(path, body),
    },
  });
  return { store, shown, ops, stop, files, pipeline };
}

const call = (input: Record<string, unknown>, id = "toolu_1"): GateCall => ({ id, name: "ask_user", input });
const settle = () => new Promise((r) => setTimeout(r, 0));

describe("the ask_user gate pipeline", () => {
  let shell: FakeShell;
  beforeEach(() => {
    shell = installFakeShell({ append_park_event: () => null });
    resetBranchMemoryForTests();
    recordImageSeen("c1", A);
    recordImageSeen("c1", B);
    vi.spyOn(console, "warn").mockImplementation(() => {});
  });
  afterEach(() => {
    shell.uninstall();
    vi.restoreAllMocks();
  });

  it("draws a merge gate with its own buttons and writes the verdict of « Merger »", async () => {
    const t = setup("Merger");
    const out = await t.pipeline.requestUserChoice(call({ question: "On merge ?", gate: GATE, options: ["Oui"] }));
    expect(out).toEqual({ answer: "Merger" });
    const shown = t.shown[0]!.input;
    expect((shown.options as { label: string }[]).map((o) => o.label)).toEqual(["Merger", "Commit simple", "Modifier", "Annuler", "Garer"]);
    expect((shown.gate as Record<string, unknown>).request).toBe("Les clics sont perdus, vraiment");
    expect((shown.gate as Record<string, unknown>).version).toBe("1.32.1");
    expect(shown.gate_html).toContain("🚦 MERGER ?");
    expect(t.ops).toEqual([
      { operation: "gate_open", label: "On merge ?", kind: "ke_fix_merge" },
      { operation: "gate_close", choice: "Merger" },
    ]);
    const card = t.store.messages.at(-1)!;
    expect(card.displayOnly).toBe(true);
    expect(card.content).toContain("*Gate acceptée.*");
    await settle();
    expect(t.files.get("/p/.uifx-scratch.md")).toBe("gate_verdict: merger\n");
    expect(t.store.messages.at(-1)!.content).toMatch(/^⚠️ \*\*Verdict écrit hors branche\*\* — `\/p\/.uifx-scratch.md`/);
    expect(t.stop).not.toHaveBeenCalled();
    expect(shell.callsOf("append_park_event").map((c) => (c.args as { entry: { event: string } }).entry.event)).toEqual(["gate_answered", "gate_verdict_written"]);
  });

  it("ends the turn on Escape and writes « annuler »", async () => {
    const t = setup("");
    expect(await t.pipeline.requestUserChoice(call({ question: "On merge ?", gate: GATE }))).toEqual({ answer: "" });
    expect(t.stop).toHaveBeenCalled();
    expect(t.store.chatState).toBe("idle");
    expect(t.store.messages.at(-1)!.content).toContain("*Gate refusée par Échap — non mergée.*");
    await settle();
    expect(t.files.get("/p/.uifx-scratch.md")).toBe("gate_verdict: annuler\n");
  });

  it("returns every defect at once and shows no card", async () => {
    const t = setup("Merger");
    const out = await t.pipeline.requestUserChoice(call({ question: "?", gate: { ...GATE, subject: "", multi_commit_authorization: "user « jamais dit »" } }));
    expect(out.invalid_call).toMatch(/^ask_user\.gate REFUSÉ — 2 défauts, tous lisibles AU MÊME INSTANT\./);
    expect(out.invalid_call).toContain("compréhension du BR manquante : subject");
    expect(out.invalid_call).toContain("multi_commit_authorization refusée — la citation `user « … »`");
    expect(t.shown).toEqual([]);
    expect(t.ops).toEqual([]);
  });

  it("refuses a gate whose request is missing from the fix log", async () => {
    const t = setup("Merger");
    const out = await t.pipeline.requestUserChoice(call({ question: "?", gate: { ...GATE, id8: "ffffffff" } }));
    expect(out).toEqual({ invalid_call: "ask_user.gate invalide — demande initiale autoritaire indisponible : ui-issue:ffffffff introuvable dans le fixlog" });
  });

  it("takes a card the page posted as it is, without the seen checks", async () => {
    const t = setup("Annuler");
    registerAppPostedGate("kefix-resume-1");
    const out = await t.pipeline.requestUserChoice(call({ question: "?", gate: { ...GATE, version: "1.32.1", request: "telle quelle", proof_before_sha256: "c".repeat(64) } }, "kefix-resume-1"));
    expect(out).toEqual({ answer: "Annuler" });
    expect((t.shown[0]!.input.gate as Record<string, unknown>).request).toBe("telle quelle");
  });

  it("needs two options for a plain question, and never passes the agent's card HTML", async () => {
    const t = setup("Oui");
    expect(await t.pipeline.requestUserChoice(call({ question: "?", options: ["Oui"] }))).toEqual({ invalid_call: OPTIONS_REQUIRED_TEXT });
    expect(await t.pipeline.requestUserChoice(call({ question: "?", options: ["Oui", { label: "Non" }], gate_html: "<img src=x>" }))).toEqual({ answer: "Oui" });
    expect(t.shown[0]!.input.gate_html).toBeUndefined();
    expect(await t.pipeline.requestUserChoice(call({ question: "Bloqué", options: ["Abandonner"], stop_question: true }))).toEqual({ answer: "Oui" });
  });

  it("accepts a no-runtime fix read from the scratch without proof fields", async () => {
    const t = setup("Merger", "runtime: offline\ngate_verdict:\n");
    const out = await t.pipeline.requestUserChoice(call({ question: "?", gate: { ...GATE, proof_before_sha256: "", proof_sha256: "", proof_review: "" } }));
    expect(out).toEqual({ answer: "Merger" });
    expect(t.shown[0]!.input.gate_html).toContain("🚫 Rien à montrer");
  });
});

describe("pending-choice answers", () => {
  const pending = (options: unknown[], gate: object | null = null) => {
    const resolve = vi.fn();
    return { store: { messages: [], pendingUserChoice: { callId: "t1", toolCall: { id: "t1", input: { question: "Q ?", options, gate } }, resolve } }, resolve };
  };

  it.each<[Record<string, unknown>, object]>([
    [{ option_index: 1 }, { ok: true, answer: "Vert" }],
    [{ text: "  bleu  " }, { ok: true, answer: "bleu" }],
    [{ option_index: 1, text: "x" }, { ok: false, error: "exactly one of option_index | text (non-empty) required" }],
    [{ text: "  " }, { ok: false, error: "exactly one of option_index | text (non-empty) required" }],
    [{ option_index: 3 }, { ok: false, error: "option_index 3 out of range (0-2)" }],
    [{ tool_id: "t2", text: "x" }, { ok: false, error: "tool_id t2 not pending (current: t1)" }],
  ])("answers %j", (a, expected) => {
    const { store, resolve } = pending(["Rouge", { label: "Vert" }, "", { label: "Jaune" }]);
    expect(answerPendingChoice(store, a)).toEqual(expected);
    expect(resolve).toHaveBeenCalledTimes((expected as { ok: boolean }).ok ? 1 : 0);
  });

  it("answers nothing without a pending card", () => {
    expect(answerPendingChoice({ messages: [], pendingUserChoice: null }, { text: "x" })).toEqual({ ok: false, error: "no ask_user card pending" });
    expect(pendingChoiceSnapshot({ messages: [], pendingUserChoice: null })).toBeNull();
  });

  it("snapshots the options and draws a gate", () => {
    const many = Array.from({ length: 12 }, (_, i) => ({ label: ` o${i} `, description: i === 0 ? " d " : "" }));
    const snap = pendingChoiceSnapshot(pending(many).store)!;
    expect(snap.options).toHaveLength(9);
    expect(snap.options[0]).toEqual({ label: "o0", description: "d" });
    expect(snap.options[1]).toEqual({ label: "o1" });
    expect(snap).toMatchObject({ tool_id: "t1", question: "Q ?", gate: false, gate_html: null });
    const gated = pendingChoiceSnapshot(pending(["Merger"], { ...GATE, version: "1.32.1" }).store)!;
    expect(gated.gate).toBe(true);
    expect(gated.gate_html).toContain("🚦 MERGER ?");
  });
});
