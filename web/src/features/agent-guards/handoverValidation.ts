// The review of a handover plan between the two tabs of a handover: the target writes its plan
// into the group's shared document, the source reviews that exact revision, and only a
// validated plan frees the target and closes the source. When the exchange cannot finish, the
// user resumes in the target without validation or cancels the handover.
import { invoke as bridgeInvoke } from "$lib/bridge";
import { stripGroupPrefix } from "./handover";
import { handoverReleaseText, parseHandoverVerdict, shouldApplyVerdict } from "./handoverVerdict";
import {
  VALIDATION_ORIGIN,
  type HandoverPlan,
  type Invoke,
  type PendingVerdict,
  type ValidationDeps,
  type ValidationPorts,
  type ValidationRequest,
  type ValidationStore,
} from "./handoverValidationTypes";

export const MAX_CORRECTION_REVISION = 3;

interface PlanReply {
  is_error?: boolean;
  content?: string;
  plan?: HandoverPlan | null;
}

interface StateReply {
  is_error?: boolean;
  content?: string;
  state?: Record<string, any> | null;
}

const PLAN_REMINDER = [
  "# Plan requis — aucun tool",
  "",
  "Ta réponse précédente n’était pas un plan valide. Réponds immédiatement par le plan, sans annonce, sans tool et sans pseudo-commande.",
  "La PREMIÈRE ligne doit être exactement `## Contexte compris`, puis `## Déjà réalisé`, puis `## À réaliser`.",
  "Arrête ton tour juste après le plan. Aucun travail ne commence avant validation par la source.",
].join("\n");

const DEGRADED_TEXT =
  "# Reprise dégradée explicitement autorisée\n\nLa validation par la source était impossible. L’utilisateur a transféré l’autorité à cette cible. Exécute maintenant le plan affiché, en signalant toute incertitude au lieu de l’inventer.";

export function reviewText(revision: number): string {
  return [
    `# Validation obligatoire du document de reprise v${revision}`,
    "",
    "Tu es la conversation SOURCE. Le plan commun est accessible via `session_state_read` dans `handover_plan`.",
    "Relis ce document puis appelle le tool `session_state_update` opération `handover_plan_validate` avec `expected_revision` égal à sa révision si le plan est fidèle.",
    "Après succès du tool, réponds par `PLAN VALIDÉ`, puis donne ton conseil à la cible sous cette forme exacte :",
    "`RELECTURE: relire` ou `RELECTURE: inutile`",
    "`MOTIF: <raison explicite>`",
    "`PERIMETRE: <conversation, tranche ou sujet à rechercher>` — obligatoire pour `relire`, omis pour `inutile`.",
    "Sinon réponds par `CORRECTIONS REQUISES` suivi d’une liste numérotée précise.",
    "Ne recopie jamais le plan dans le chat. Une révision différente invalide toute validation antérieure.",
  ].join("\n");
}

function correctionText(revision: number, corrections: string): string {
  return [
    `# Document de passation à corriger — révision actuelle ${revision}`,
    "",
    corrections.trim() || "(corrections illisibles)",
    "",
    "Relis `handover_plan` via `session_state_read`, puis modifie uniquement chaque section concernée avec `handover_plan_update_section` et `expected_revision` courant.",
    "Ne recopie jamais le plan dans le chat. Chaque modification crée une nouvelle révision qui devra être validée par la source.",
  ].join("\n");
}

const HEADINGS = ["## Contexte compris", "## Déjà réalisé", "## À réaliser"] as const;

/** The three sections of a plan written in the chat, or null when the text is not one. */
export function planSectionsOf(text: string): HandoverPlan["sections"] | null {
  const t = text.trim();
  if (!t.startsWith(HEADINGS[0])) return null;
  const done = t.indexOf(HEADINGS[1], HEADINGS[0].length);
  if (done < 0) return null;
  const todo = t.indexOf(HEADINGS[2], done + HEADINGS[1].length);
  if (todo < 0) return null;
  const sections = {
    context: t.slice(HEADINGS[0].length, done).trim(),
    completed: t.slice(done + HEADINGS[1].length, todo).trim(),
    remaining: t.slice(todo + HEADINGS[2].length).trim(),
  };
  return sections.context && sections.completed && sections.remaining ? sections : null;
}

const assistantTexts = (store: ValidationStore, from = 0): string[] =>
  store.messages
    .slice(from)
    .filter((m) => m.type === "assistant" && typeof m.content === "string")
    .map((m) => m.content as string);

const lastAssistantText = (store: ValidationStore): string => [...assistantTexts(store)].reverse().find((t) => t.trim() !== "") ?? "";

const errorText = (err: unknown) => (err instanceof Error ? err.message : String(err));

const sameSections = (a: HandoverPlan["sections"], b: HandoverPlan["sections"]) =>
  a.context === b.context && a.completed === b.completed && a.remaining === b.remaining;

function clearExchange(s: ValidationStore): void {
  s.handoverValidationRequest = null;
  s.handoverValidationPendingVerdict = null;
  s.handoverValidationSubmissionId = null;
  s.handoverValidationInFlight = false;
}

/** One per chat view: plays the target or the source of a handover as the tab's fields say. */
export function createHandoverValidation(store: ValidationStore, deps: ValidationDeps, ports: ValidationPorts) {
  const invoke: Invoke = ports.invoke ?? bridgeInvoke;
  const idle = (s: ValidationStore) => s.chatState === "idle" && !s.sendInFlight;
  const send = (text: string) => {
    try {
      void Promise.resolve(deps.send(text)).catch(() => {});
    } catch {
      /* a refused send leaves the status as it is, for the user to act on */
    }
  };

  async function readPlan(): Promise<HandoverPlan | null> {
    try {
      const reply = await invoke<PlanReply>("handover_plan_read", { convId: store.convId });
      return reply && !reply.is_error && reply.plan ? reply.plan : null;
    } catch {
      return null;
    }
  }

  function block(reason: string): void {
    store.handoverValidationStatus = "blocked_error";
    store.appendSystemMessage(`⚠️ Validation du plan bloquée — ${reason}`);
    store.appendSystemMessage("Reprendre ici transfère l’autorité à cette cible sans validation de la source.", {
      id: "resume_blocked_handover",
      label: "Reprendre ici",
      tone: "warn",
    });
    store.appendSystemMessage("Annuler la passation restaure la source et ferme cette cible.", { id: "cancel_blocked_handover", label: "Annuler la passation" });
  }

  function submit(revision: number): void {
    const sourceId = store.handoverSourceConvId;
    if (!sourceId) return block("conversation source inconnue");
    const source = ports.storeOf(sourceId);
    if (!source) return block("onglet source absent ou fermé");
    const submissionId = `${store.convId}#plan-v${revision}`;
    store.handoverValidationRevision = revision;
    store.handoverValidationSubmissionId = submissionId;
    store.handoverValidationStatus = "awaiting_source";
    store.appendSystemMessage(`⏳ Document de passation v${revision} soumis à la conversation source. Consulte-le dans Session state.`);
    const held = source.handoverValidationRequest;
    if (held && held.submissionId !== submissionId) return block("la source traite déjà une autre validation");
    source.handoverValidationRequest = { targetConvId: store.convId, submissionId, revision, text: reviewText(revision), inFlight: false, sinceMsgIndex: 0 };
  }

  async function storePlan(sections: HandoverPlan["sections"]): Promise<HandoverPlan | null> {
    try {
      const reply = await invoke<PlanReply>("handover_plan_update", { convId: store.convId, op: { operation: "initialize", ...sections } });
      const plan = reply?.plan ?? null;
      if (reply && !reply.is_error) return plan;
      // The same plan already stored at revision 1 (the tool wrote it as well) is this plan.
      return plan && plan.revision === 1 && !plan.validation && sameSections(plan.sections, sections) ? plan : null;
    } catch {
      return null;
    }
  }

  async function endPlanningTurn(): Promise<void> {
    const sections = planSectionsOf(lastAssistantText(store));
    if (!sections) {
      const written = await readPlan();
      if (written) return submit(written.revision);
      if (store.handoverValidationPlanFormatRetries < 1) {
        store.handoverValidationPlanFormatRetries += 1;
        return send(PLAN_REMINDER);
      }
      return block("la cible n’a pas produit le plan structuré attendu après relance");
    }
    const stored = await storePlan(sections);
    if (!stored) return block("le document de passation partagé n’a pas pu être persisté");
    store.handoverValidationPlanFormatRetries = 0;
    submit(stored.revision);
  }

  async function endReworkTurn(): Promise<void> {
    const plan = await readPlan();
    if (!plan) return block("le document de passation partagé n’a pas pu être persisté");
    submit(plan.revision);
  }

  async function endReviewTurn(request: ValidationRequest): Promise<void> {
    const parsed = parseHandoverVerdict(assistantTexts(store, request.sinceMsgIndex));
    store.handoverValidationRequest = null;
    store.handoverValidationInFlight = false;
    store.handoverValidationLastVerdictId = request.submissionId;
    if (parsed.verdict === "validated") {
      try {
        await invoke("handover_plan_update", { convId: store.convId, op: { operation: "validate", expected_revision: request.revision } });
      } catch {
        /* the target notes a validation that did not persist */
      }
    }
    const target = ports.storeOf(request.targetConvId);
    if (!target) {
      store.handoverValidationStatus = "blocked_error";
      store.appendSystemMessage("⚠️ Cible absente après verdict : validation bloquée, aucune reprise automatique.");
      return;
    }
    target.handoverValidationPendingVerdict = { submissionId: request.submissionId, revision: request.revision, ...parsed };
  }

  function moveWakes(from: string | null, to: string): number {
    if (!from || !to || from === to) return 0;
    const count = ports.transferWakes(from, to).length;
    ports.emitParkEvent("chat_queue", { action: "self_wake_transferred", from_conv: from, to_conv: to, count });
    return count;
  }

  /** Frees the target: bootstrap over, the sends held for it back in its queue. */
  function release(): void {
    store.autoHandoffBootstrapActive = false;
    if (store.pendingHandoffQueuedSends.length) {
      store.queuedSends = [...store.queuedSends, ...store.pendingHandoffQueuedSends];
      store.pendingHandoffQueuedSends = [];
    }
  }

  /** Closes the source of this target; false when its tab is gone. */
  function closeSource(status: "validated" | "degraded"): boolean {
    const source = store.handoverSourceConvId ? ports.storeOf(store.handoverSourceConvId) : null;
    if (!source) return false;
    source.handoverState = "done";
    source.autoContextHandoverStatus = "succeeded";
    source.handoverValidationStatus = status;
    if (status === "degraded") clearExchange(source);
    return true;
  }

  async function validated(v: PendingVerdict): Promise<void> {
    const r = v.revision;
    let discrepancy: string | null = null;
    const plan = await readPlan();
    if (!plan) discrepancy = `le document partagé n’a pas pu être relu après le verdict v${r}`;
    else if (plan.revision !== r) discrepancy = `le document partagé est passé de v${r} à v${plan.revision}`;
    else if (plan.validation?.revision !== r) discrepancy = `le verdict v${r} n’est pas persisté dans le document partagé`;
    if (!closeSource("validated")) discrepancy ??= "la conversation source est absente au moment de clore le verdict";
    store.handoverValidationStatus = "validated";
    const moved = moveWakes(store.handoverSourceConvId, store.convId);
    release();
    store.appendSystemMessage("✅ Plan validé par la conversation source. La cible est maintenant libérée.");
    if (moved) store.appendSystemMessage(`⏰ ${moved} réveil(s) repris de la conversation source — même échéance, même raison. La source n'en garde aucun.`);
    send(handoverReleaseText(v.rereadAdvice, store.handoverSourceConvId ?? "", discrepancy));
  }

  function corrections(v: PendingVerdict): void {
    if (store.handoverValidationRevision >= MAX_CORRECTION_REVISION) return block("plafond de 3 corrections atteint ; décision utilisateur requise");
    store.handoverValidationRevision += 1;
    store.handoverValidationStatus = "reworking";
    send(correctionText(store.handoverValidationRevision, v.corrections));
  }

  return {
    /** The end of every turn of the tab. */
    async onTurnComplete(): Promise<void> {
      const request = store.handoverValidationRequest;
      if (request?.inFlight) return endReviewTurn(request);
      if (store.handoverValidationStatus === "planning") return endPlanningTurn();
      if (store.handoverValidationStatus === "reworking") return endReworkTurn();
    },

    /** The source starts reviewing a request once its tab is free. */
    async runDeferred(): Promise<void> {
      const request = store.handoverValidationRequest;
      if (!request || request.inFlight || !idle(store)) return;
      if (store.deepSleeping) {
        await deps.wakeBody();
        if (store.handoverValidationRequest !== request || !idle(store)) return;
      }
      store.handoverValidationRequest = { ...request, inFlight: true, sinceMsgIndex: store.messages.length };
      store.handoverValidationInFlight = true;
      store.handoverValidationStatus = "source_review";
      send(request.text);
    },

    receiveRequest(targetConvId: string, text: string, submissionId: string, revision: number): void {
      store.handoverValidationRequest = { targetConvId, submissionId, revision, text, inFlight: false, sinceMsgIndex: 0 };
    },

    async applyVerdict(v: PendingVerdict): Promise<void> {
      if (!shouldApplyVerdict(v, store.handoverValidationSubmissionId, store.handoverValidationLastVerdictId)) return;
      store.handoverValidationLastVerdictId = v.submissionId;
      if (v.verdict === "validated") return validated(v);
      if (v.verdict === "corrections") return corrections(v);
      block("verdict source illisible");
    },

    failBlocked: block,

    async resumeBlockedHandover(): Promise<void> {
      if (store.handoverValidationStatus !== "blocked_error") return;
      const sourceId = store.handoverSourceConvId;
      if (!sourceId) return block("reprise refusée : conversation source inconnue");
      let doc: Record<string, any> | null;
      try {
        const reply = await invoke<StateReply>("session_state_read", { convId: store.convId });
        if (reply?.is_error) throw new Error(reply.content || "session_state illisible");
        doc = reply?.state ?? null;
      } catch (err) {
        return block(`reprise refusée : lecture de l’autorité impossible (${errorText(err)})`);
      }
      const members: unknown[] = Array.isArray(doc?.convgroup_members) ? doc!.convgroup_members : [];
      const at = members.lastIndexOf(store.convId);
      if (at < 1 || at !== members.length - 1 || members[at - 1] !== sourceId) return block("reprise refusée : la chaîne durable source → cible a changé");
      store.sessionState = doc;
      closeSource("degraded");
      clearExchange(store);
      store.handoverValidationStatus = "degraded";
      const moved = moveWakes(sourceId, store.convId);
      release();
      store.appendSystemMessage("⚠️ Reprise dégradée autorisée : cette cible porte désormais seule le travail.");
      if (moved) store.appendSystemMessage(`⏰ ${moved} réveil(s) repris de la conversation source — même échéance, même raison.`);
      send(DEGRADED_TEXT);
    },

    async cancelBlockedHandover(): Promise<void> {
      if (store.handoverValidationStatus !== "blocked_error") return;
      const sourceId = store.handoverSourceConvId;
      if (!sourceId || !ports.storeOf(store.convId)) return block("annulation impossible : identité source ou cible absente");
      let reply: StateReply | null;
      try {
        reply = await invoke<StateReply>("session_state_cancel_handover", { sourceConvId: sourceId, targetConvId: store.convId });
      } catch (err) {
        return block(errorText(err) || "annulation native refusée");
      }
      if (!reply || reply.is_error) return block(reply?.content || "annulation native refusée");
      ports.cancelWakes(store.convId);
      const source = ports.storeOf(sourceId);
      const title = stripGroupPrefix(source?.convTitle || store.handoverGroupTitle || store.convTitle || "") || "Conversation";
      if (source) {
        source.queuedSends = [...store.pendingHandoffQueuedSends, ...store.queuedSends, ...source.queuedSends];
        source.pendingHandoffQueuedSends = [];
        clearExchange(source);
        source.handoverValidationLastVerdictId = null;
        source.handoverGroupTitle = null;
        source.handoverGroupPage = null;
        source.autoContextHandoverStatus = "idle";
        source.handoverValidationStatus = "idle";
        source.handoverState = "none";
        source.convTitle = title;
        source.convTitleSource = "manual";
        source.sessionState = reply.state ?? null;
        ports.stopAsUser(source);
      }
      ports.rename(sourceId, title);
      clearExchange(store);
      store.handoverValidationLastVerdictId = null;
      store.pendingAutoHandoffText = null;
      store.pendingHandoffQueuedSends = [];
      store.queuedSends = [];
      store.autoHandoffBootstrapActive = false;
      await ports.closeTabOf(store.convId);
    },
  };
}

