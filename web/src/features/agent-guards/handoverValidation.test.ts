import { describe, expect, it, vi } from "vitest";
import { createHandoverValidation, planSectionsOf } from "./handoverValidation";
import type { PendingVerdict, ValidationStore } from "./handoverValidationTypes";

type Msg = { type: string; content?: unknown; action?: string };

function tabStore(convId: string, over: Partial<ValidationStore> = {}): ValidationStore & { posted: Msg[] } {
  const posted: Msg[] = [];
  const s: ValidationStore & { posted: Msg[] } = {
    convId,
    convTitle: "",
    convTitleSource: null,
    messages: [],
    chatState: "idle",
    sendInFlight: false,
    deepSleeping: false,
    abortController: null,
    sessionState: null,
    queuedSends: [],
    pendingHandoffQueuedSends: [],
    pendingAutoHandoffText: null,
    autoHandoffBootstrapActive: false,
    handoverState: "none",
    autoContextHandoverStatus: "idle",
    handoverSourceConvId: null,
    handoverGroupTitle: null,
    handoverGroupPage: null,
    handoverValidationStatus: "idle",
    handoverValidationRequest: null,
    handoverValidationPendingVerdict: null,
    handoverValidationSubmissionId: null,
    handoverValidationLastVerdictId: null,
    handoverValidationInFlight: false,
    handoverValidationRevision: 0,
    handoverValidationPlanFormatRetries: 0,
    posted,
    appendSystemMessage(text, action) {
      posted.push({ type: "system", content: text, action: action?.id });
    },
    ...over,
  };
  return s;
}

/** A source "src" and its target "tgt" in two tabs, with the commands answered by `answer`. */
function pair(answer: (cmd: string, args: any) => unknown = () => ({ is_error: true, content: "document de passation absent" })) {
  const source = tabStore("src", { handoverState: "due", convTitle: "♻️ 1 - Refonte API", convTitleSource: "manual", handoverGroupTitle: "Refonte API", handoverGroupPage: 1 });
  const target = tabStore("tgt", { handoverSourceConvId: "src", handoverGroupTitle: "Refonte API", autoHandoffBootstrapActive: true, handoverValidationStatus: "planning" });
  const stores = new Map([
    ["src", source],
    ["tgt", target],
  ]);
  const calls: Array<[string, any]> = [];
  const sent = { src: [] as string[], tgt: [] as string[] };
  const ports = {
    storeOf: (id: string) => stores.get(id) ?? null,
    transferWakes: vi.fn(() => ["w1"]),
    cancelWakes: vi.fn(),
    closeTabOf: vi.fn(async (id: string) => void stores.delete(id)),
    rename: vi.fn(),
    stopAsUser: vi.fn(),
    emitParkEvent: vi.fn(),
    invoke: (async (cmd: string, args: any) => {
      calls.push([cmd, args]);
      return answer(cmd, args);
    }) as any,
  };
  const controller = (s: ValidationStore, key: "src" | "tgt") =>
    createHandoverValidation(s, { send: (t) => void sent[key].push(t), wakeBody: async () => true }, ports);
  return { source, target, ports, calls, sent, tgt: controller(target, "tgt"), src: controller(source, "src") };
}

const reply = (s: ValidationStore, text: string) => ((s.messages as Msg[]).push({ type: "assistant", content: text }), s);
const PLAN = "## Contexte compris\nRefonte de l'API\n## Déjà réalisé\nRoutes v1\n## À réaliser\nRoutes v2";
const verdict = (over: Partial<PendingVerdict> = {}): PendingVerdict => ({
  submissionId: "tgt#plan-v1",
  revision: 1,
  verdict: "validated",
  corrections: "",
  rereadAdvice: { decision: "inutile", reason: "plan complet", scope: "", fallback: false },
  ...over,
});

describe("handover plan validation", () => {
  it.each([
    [PLAN, { context: "Refonte de l'API", completed: "Routes v1", remaining: "Routes v2" }],
    ["Voici le plan :\n" + PLAN, null],
    ["## Contexte compris\nx\n## À réaliser\ny\n## Déjà réalisé\nz", null],
    ["## Contexte compris\nx\n## Déjà réalisé\n\n## À réaliser\ny", null],
  ])("reads a plan written in the chat: %j", (text, sections) => {
    expect(planSectionsOf(text)).toEqual(sections);
  });

  it("reminds a target without a plan once, then blocks with the two choices", async () => {
    const { target, tgt, sent } = pair();
    await tgt.onTurnComplete();
    expect(sent.tgt).toHaveLength(1);
    expect(sent.tgt[0]).toMatch(/^# Plan requis — aucun tool\n\n/);
    await tgt.onTurnComplete();
    expect(target.handoverValidationStatus).toBe("blocked_error");
    expect(target.posted).toEqual([
      { type: "system", content: "⚠️ Validation du plan bloquée — la cible n’a pas produit le plan structuré attendu après relance", action: undefined },
      { type: "system", content: "Reprendre ici transfère l’autorité à cette cible sans validation de la source.", action: "resume_blocked_handover" },
      { type: "system", content: "Annuler la passation restaure la source et ferme cette cible.", action: "cancel_blocked_handover" },
    ]);
  });

  it("stores a chat plan as revision 1, submits it, and the source's lower-case verdict frees the target once", async () => {
    let plan: any = null;
    const { source, target, tgt, src, sent, calls, ports } = pair((cmd, args) => {
      if (cmd === "handover_plan_update" && args.op.operation === "initialize") {
        plan = { plan_id: "tgt", revision: 1, sections: { context: args.op.context, completed: args.op.completed, remaining: args.op.remaining }, validation: null };
        return { is_error: false, content: "document de passation initialisé en v1", plan };
      }
      if (cmd === "handover_plan_update" && args.op.operation === "validate") {
        plan = { ...plan, validation: { revision: args.op.expected_revision } };
        return { is_error: false, plan };
      }
      return plan ? { is_error: false, plan } : { is_error: true };
    });
    target.pendingHandoffQueuedSends = [{ text: "suite" }];
    reply(target, PLAN);
    await tgt.onTurnComplete();
    expect(calls[0]).toEqual(["handover_plan_update", { convId: "tgt", op: { operation: "initialize", context: "Refonte de l'API", completed: "Routes v1", remaining: "Routes v2" } }]);
    expect(target).toMatchObject({ handoverValidationStatus: "awaiting_source", handoverValidationSubmissionId: "tgt#plan-v1", handoverValidationRevision: 1 });
    expect(source.handoverValidationRequest).toMatchObject({ targetConvId: "tgt", submissionId: "tgt#plan-v1", revision: 1, inFlight: false });

    await src.runDeferred();
    expect(sent.src[0]).toMatch(/^# Validation obligatoire du document de reprise v1\n/);
    expect(source.handoverValidationStatus).toBe("source_review");
    reply(source, "plan validé");
    await src.onTurnComplete();
    expect(source.handoverValidationRequest).toBeNull();
    const handed = target.handoverValidationPendingVerdict!;
    expect(handed).toMatchObject({ verdict: "validated", rereadAdvice: { fallback: true } });

    await tgt.applyVerdict(handed);
    await tgt.applyVerdict(handed);
    expect(source).toMatchObject({ handoverState: "done", autoContextHandoverStatus: "succeeded", handoverValidationStatus: "validated" });
    expect(target).toMatchObject({ handoverValidationStatus: "validated", autoHandoffBootstrapActive: false, queuedSends: [{ text: "suite" }], pendingHandoffQueuedSends: [] });
    expect(ports.emitParkEvent).toHaveBeenCalledWith("chat_queue", { action: "self_wake_transferred", from_conv: "src", to_conv: "tgt", count: 1 });
    expect(sent.tgt).toHaveLength(1);
    expect(sent.tgt[0]).toContain("Ce conseil est un fallback prudent");
    expect(sent.tgt[0]).not.toContain("Écart de validation");
    expect(target.posted.map((m) => m.content)).toContain("⏰ 1 réveil(s) repris de la conversation source — même échéance, même raison. La source n'en garde aucun.");
  });

  it("asks for corrections until revision 3, then blocks instead of a fourth round", async () => {
    const { target, tgt, sent } = pair();
    for (const [revision, status] of [
      [1, "reworking"],
      [3, "blocked_error"],
    ] as const) {
      target.handoverValidationRevision = revision;
      target.handoverValidationSubmissionId = `tgt#plan-v${revision}`;
      target.handoverValidationStatus = "awaiting_source";
      await tgt.applyVerdict(verdict({ submissionId: `tgt#plan-v${revision}`, revision, verdict: "corrections", corrections: "1. ajoute O3" }));
      expect(target.handoverValidationStatus).toBe(status);
    }
    expect(sent.tgt).toEqual([expect.stringMatching(/^# Document de passation à corriger — révision actuelle 2\n\n1\. ajoute O3\n\n/)]);
    expect(target.posted[0]!.content).toBe("⚠️ Validation du plan bloquée — plafond de 3 corrections atteint ; décision utilisateur requise");
  });

  it("cancels a blocked handover: the source gets its queue, title and state back, the target tab goes", async () => {
    const { source, target, tgt, ports, calls } = pair(() => ({ is_error: false, content: "passation annulée", state: { sujet: "API" } }));
    target.handoverValidationStatus = "blocked_error";
    target.pendingHandoffQueuedSends = [{ text: "a" }];
    target.queuedSends = [{ text: "b" }];
    source.queuedSends = [{ text: "c" }];
    await tgt.cancelBlockedHandover();
    expect(calls).toEqual([["session_state_cancel_handover", { sourceConvId: "src", targetConvId: "tgt" }]]);
    expect(source).toMatchObject({
      queuedSends: [{ text: "a" }, { text: "b" }, { text: "c" }],
      handoverState: "none",
      convTitle: "Refonte API",
      convTitleSource: "manual",
      handoverGroupPage: null,
      sessionState: { sujet: "API" },
    });
    expect(ports.rename).toHaveBeenCalledWith("src", "Refonte API");
    expect(ports.cancelWakes).toHaveBeenCalledWith("tgt");
    expect(ports.closeTabOf).toHaveBeenCalledWith("tgt");
  });

  it.each([
    [["src", "tgt", "autre"], "blocked_error"],
    [["src", "tgt"], "degraded"],
  ])("resumes without validation only while the chain ends source → target: %j", async (members, status) => {
    const { source, target, tgt, sent } = pair(() => ({ is_error: false, state: { convgroup_members: members } }));
    target.handoverValidationStatus = "blocked_error";
    await tgt.resumeBlockedHandover();
    expect(target.handoverValidationStatus).toBe(status);
    if (status === "blocked_error") {
      expect(target.posted[0]!.content).toBe("⚠️ Validation du plan bloquée — reprise refusée : la chaîne durable source → cible a changé");
      expect(source.handoverState).toBe("due");
    } else {
      expect(source).toMatchObject({ handoverState: "done", handoverValidationStatus: "degraded" });
      expect(sent.tgt[0]).toMatch(/^# Reprise dégradée explicitement autorisée/);
    }
  });
});
