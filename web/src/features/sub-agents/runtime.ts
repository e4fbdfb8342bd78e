// The sub-agent runtime of one window: records of the agents it launched in background tabs,
// their status read from their tab, their report given to the parent, and the parent's wake.
import { answerPendingChoice, pendingChoiceSnapshot, type PendingChoiceSnapshot } from "$features/fix-gates";
import { AGENTS_DISABLED_TEXT, AgentError } from "./agentErrors";
import { isReviewerRole, reviewSnapshotFromText, reviewerTransportRefusal, type AgentMission } from "./reviewer";

export const MAX_DEPTH = 3;
export const MAX_LIVE = 8;
export const TAB_MOUNT_WAIT_MS = 15_000;
export const WAIT_DEFAULT_MS = 30_000;
export const WAIT_MAX_MS = 60_000;
export const REPORT_TAIL = 16_000;
export const TITLE_MAX = 48;

export type AgentStatus = "starting" | "running" | "waiting" | "awaiting_user" | "awaiting_approval" | "done" | "error" | "cancelled" | "closed";
const LIVE: ReadonlySet<AgentStatus> = new Set(["starting", "running", "waiting", "awaiting_user", "awaiting_approval"]);

export interface AgentRecord {
  agentId: string;
  tabId: string;
  convId: string;
  parentConvId: string | null;
  wakeParent: boolean;
  reviewerRole: string;
  reviewSnapshot: string;
  title: string;
  model: string;
  projectPath: string | null;
  trust: boolean;
  codex: boolean;
  status: AgentStatus;
  turns: number;
  startedAtMs: number;
  finishedAtMs: number | null;
  lastMessageId: number | null;
  reportText: string | null;
  reportTruncated: boolean;
  reportChars: number;
  error: string | null;
  seenBusy: boolean;
}

/** What the runtime reads and writes of an agent's (or a parent's) chat store. */
export interface AgentStore {
  convId: string;
  chatState: string;
  messages: Array<{ id: number; type: string; content: string; [k: string]: unknown }>;
  pendingApproval: unknown;
  pendingEscalation: unknown;
  pendingUserChoice: unknown;
  queuedSends: unknown[];
  selectedModel: string;
  availableModels: readonly any[];
  codexEnabled: boolean;
  projectPath: string;
  trustMode: boolean;
  convTitle: string;
  convTitleSource: string | null;
  agentMission: unknown;
  pendingBashContext: string[];
  inputText: string;
}

export interface AgentPorts {
  now(): number;
  randomBytes?(n: number): Uint8Array | null;
  storeOfConv(convId: string): AgentStore | null;
  activeStore(): AgentStore | null;
  /** A new background tab; null when none could be made. */
  createBackgroundTab(): { tabId: string; store: AgentStore } | null;
  tabHolds(tabId: string, convId: string): boolean;
  tabCount(): number;
  closeTab(tabId: string): void;
  openProject(store: AgentStore, projectPath: string, reference: AgentStore): Promise<void>;
  /** Saves the empty conversation with its reviewer role; true when the metadata reports the role. */
  persistReviewerRole(store: AgentStore, role: string): Promise<boolean>;
  /** The tab's send once registered, or null after the wait. */
  waitForSend(convId: string, ms: number): Promise<((options: Record<string, unknown>) => Promise<unknown>) | null>;
  abort(convId: string, reason: string): void;
  scheduleWake(convId: string, reason: string, delaySeconds: number): void;
  hasArmedWake(convId: string): boolean;
}

export interface SpawnRequest {
  brief: string;
  title?: string;
  model?: string;
  projectPath?: string;
  parentConvId?: string;
  wakeParent?: boolean;
  codex?: boolean;
  reviewerRole?: string;
  reviewSnapshot?: string;
}

export function newAgentId(randomBytes?: (n: number) => Uint8Array | null): string {
  const bytes = randomBytes?.(4) ?? null;
  const hex = bytes ? [...bytes].map((b) => b.toString(16).padStart(2, "0")).join("") : Array.from({ length: 8 }, () => Math.floor(Math.random() * 16).toString(16)).join("");
  return `ag_${hex}`;
}

/** The given title, else the brief's first non-blank line, cut to 47 characters and "…". */
export function agentTitle(brief: string, title?: string): string {
  if (title?.trim()) return title.trim();
  const line = brief.split("\n").map((l) => l.trim()).find(Boolean) ?? "";
  return line.length > TITLE_MAX ? `${line.slice(0, TITLE_MAX - 1)}…` : line;
}

/** The newest assistant text after the message the runtime appended; the last 16,000 characters of a longer one. */
export function agentReport(messages: AgentStore["messages"], lastMessageId: number | null): { text: string; truncated: boolean; chars: number } | null {
  for (let i = messages.length - 1; i >= 0; i--) {
    const m = messages[i]!;
    if (lastMessageId !== null && m.id === lastMessageId) break;
    if (m.type === "assistant" && typeof m.content === "string" && m.content.trim()) {
      const chars = m.content.length;
      return chars > REPORT_TAIL ? { text: m.content.slice(-REPORT_TAIL), truncated: true, chars } : { text: m.content, truncated: false, chars };
    }
  }
  return null;
}

const busyOf = (s: AgentStore) => s.chatState !== "idle" || !!s.pendingApproval || !!s.pendingEscalation || !!s.pendingUserChoice;

/** The status a live record takes from its tab (closed and cancelled records never change). */
export function derivedStatus(record: AgentRecord, store: AgentStore | null, tabHolds: boolean, waits: boolean): AgentStatus {
  if (record.status === "closed" || record.status === "cancelled") return record.status;
  if (!store || !tabHolds) return LIVE.has(record.status) ? "closed" : record.status;
  if (record.status === "starting") return store.chatState === "error" ? "error" : "starting";
  if (store.chatState === "error") return "error";
  if (store.pendingUserChoice) return "awaiting_user";
  if (store.pendingApproval || store.pendingEscalation) return "awaiting_approval";
  const idle = store.chatState === "idle" && !busyOf(store) && store.queuedSends.length === 0 && record.seenBusy;
  if (idle) return waits ? "waiting" : "done";
  return record.status === "done" || record.status === "error" ? record.status : "running";
}

const plural = (n: number, word: string) => `${n} ${word}${n > 1 ? "s" : ""}`;

export class AgentRuntime {
  readonly records: AgentRecord[] = [];
  #chain: Promise<unknown> = Promise.resolve();
  #waiters = new Map<string, Array<() => void>>();

  constructor(private readonly ports: AgentPorts) {}

  liveCount(): number {
    return this.records.filter((r) => LIVE.has(r.status)).length;
  }

  get(agentId: string): AgentRecord | null {
    return this.records.find((r) => r.agentId === agentId) ?? null;
  }

  isActiveConv(convId: string): boolean {
    return this.records.some((r) => r.convId === convId && r.status !== "closed");
  }

  /** Spawns are chained: one starts only after the previous one settled. */
  spawn(request: SpawnRequest): Promise<AgentRecord> {
    const run = this.#chain.then(() => this.#spawn(request));
    this.#chain = run.catch(() => {});
    return run;
  }

  async #spawn(req: SpawnRequest): Promise<AgentRecord> {
    if (!isReviewerRole(req.reviewerRole)) throw new AgentError("agents_disabled", AGENTS_DISABLED_TEXT);
    const transport = reviewerTransportRefusal(req.reviewerRole, req.codex);
    if (transport) throw new AgentError("agent_model_unknown", transport);
    if (!req.projectPath || !req.model)
      throw new AgentError("agent_brief_empty", "Reviewer : projectPath et model explicites requis, aucun héritage de l’onglet actif.");
    if (!/^[0-9a-fA-F]{64}$/.test(req.reviewSnapshot ?? ""))
      throw new AgentError("agent_brief_empty", "reviewSnapshot SHA-256 requis pour une revue");
    const brief = req.brief.trim();
    if (!brief) throw new AgentError("agent_brief_empty", "brief vide : rien à donner à faire à l’agent");
    const chain = this.ancestorChain(req.parentConvId ?? null);
    if (chain.length + 1 > MAX_DEPTH)
      throw new AgentError("agent_depth_exceeded", `profondeur d’imbrication max ${MAX_DEPTH} atteinte (chaîne : ${chain.join(" → ")})`);
    if (this.liveCount() >= MAX_LIVE)
      throw new AgentError("agent_limit_reached", `${MAX_LIVE} agents vivants max par slot — fermer ou attendre un agent avant d’en lancer un autre`);
    const reference = (req.parentConvId ? this.ports.storeOfConv(req.parentConvId) : null) ?? this.ports.activeStore();
    const catalogue = reference?.availableModels ?? [];
    const entry = catalogue.find((m) => m?.id === req.model);
    if (catalogue.length && !entry) throw new AgentError("agent_model_unknown", `modèle '${req.model}' absent du catalogue`);
    const before = this.ports.tabCount();
    const tab = this.ports.createBackgroundTab();
    if (!tab || this.ports.tabCount() <= before) throw new AgentError("agent_tab_limit", "plafond d’onglets du slot atteint — fermer un onglet");
    const store = tab.store;
    if (reference) await this.ports.openProject(store, req.projectPath, reference);
    store.selectedModel = req.model;
    store.trustMode = false;
    store.codexEnabled = entry?.ok_codex === true && req.codex === true;
    const title = agentTitle(brief, req.title);
    store.convTitle = title;
    store.convTitleSource = "manual";
    const record: AgentRecord = {
      agentId: newAgentId(this.ports.randomBytes),
      tabId: tab.tabId,
      convId: store.convId,
      parentConvId: req.parentConvId ?? null,
      wakeParent: req.wakeParent !== false,
      reviewerRole: req.reviewerRole,
      reviewSnapshot: req.reviewSnapshot!.toLowerCase(),
      title,
      model: req.model,
      projectPath: req.projectPath,
      trust: false,
      codex: store.codexEnabled,
      status: "starting",
      turns: 0,
      startedAtMs: this.ports.now(),
      finishedAtMs: null,
      lastMessageId: null,
      reportText: null,
      reportTruncated: false,
      reportChars: 0,
      error: null,
      seenBusy: false,
    };
    this.records.push(record);
    const mission: AgentMission = { agentId: record.agentId, title, reviewerRole: record.reviewerRole, reviewSnapshot: record.reviewSnapshot };
    store.agentMission = mission;
    try {
      if (!(await this.ports.persistReviewerRole(store, record.reviewerRole))) throw new Error("reviewer_permission_not_persisted");
    } catch (err) {
      this.fail(record, `Permission reviewer non persistée : ${err instanceof Error ? err.message : String(err)}`);
      throw err;
    }
    const send = await this.ports.waitForSend(store.convId, TAB_MOUNT_WAIT_MS);
    if (!send) {
      this.fail(record, `onglet ${tab.tabId} non monté après ${TAB_MOUNT_WAIT_MS} ms`);
      throw new AgentError("agent_tab_not_mounted", `onglet de l’agent ${record.agentId} non monté après ${TAB_MOUNT_WAIT_MS} ms`);
    }
    const text = `Revue ${record.reviewerRole} — snapshot ${record.reviewSnapshot}. Lecture seule : consulter les pièces, signaler les défauts ; ne jamais écrire ni demander/autoriser une gate.\n\n${brief}`;
    const id = await this.#sendInto(record, store, send, text, "agent:brief", briefPreamble(record.agentId, title));
    if (id === null) {
      this.fail(record, "brief non appendu — le tour a été refusé par le store cible");
      throw new AgentError("agent_busy", `brief de l’agent ${record.agentId} non appendu (store cible occupé)`);
    }
    return record;
  }

  async #sendInto(record: AgentRecord, store: AgentStore, send: (o: Record<string, unknown>) => Promise<unknown>, text: string, origin: string, preamble?: string): Promise<number | null> {
    let appended: number | null = null;
    store.inputText = text;
    await send({
      origin,
      syntheticSystemPrefix: preamble,
      onUserAppended: (m: { id: number }) => {
        appended = m.id;
        record.lastMessageId = m.id;
        record.finishedAtMs = null;
        record.error = null;
        record.status = "running";
        record.seenBusy = busyOf(store) || record.seenBusy;
      },
    });
    return appended;
  }

  /** Agent ids from the parent conversation up through the agents that launched it. */
  ancestorChain(parentConvId: string | null): string[] {
    const ids: string[] = [];
    let conv = parentConvId;
    while (conv) {
      const rec = this.records.find((r) => r.convId === conv);
      if (!rec || ids.includes(rec.agentId)) break;
      ids.unshift(rec.agentId);
      conv = rec.parentConvId;
    }
    return ids;
  }

  async send(agentId: string, text: string): Promise<{ message_id: number | null; record: AgentRecord }> {
    const record = this.get(agentId);
    if (!record) throw new AgentError("agent_unknown", `agent '${agentId}' inconnu de ce slot`);
    if (!isReviewerRole(record.reviewerRole)) throw new AgentError("agents_disabled", AGENTS_DISABLED_TEXT);
    if (!text.trim()) throw new AgentError("agent_brief_empty", "texte vide");
    const store = this.ports.storeOfConv(record.convId);
    if (!store || !this.ports.tabHolds(record.tabId, record.convId)) throw new AgentError("agent_closed", `onglet de l’agent ${agentId} fermé ou réaffecté`);
    if (record.status === "awaiting_user") {
      // The agent waits on its question card: the text answers that card.
      const answered = answerPendingChoice(store as never, { text });
      if (!answered.ok) throw new AgentError("agent_no_pending_card", answered.error);
      return { message_id: null, record };
    }
    if (record.status === "closed") throw new AgentError("agent_closed", `agent ${agentId} en statut '${record.status}' — envoi refusé`);
    if (["starting", "running", "waiting", "awaiting_approval"].includes(record.status))
      throw new AgentError("agent_busy", `agent ${agentId} en statut '${record.status}' — envoi refusé`);
    const send = await this.ports.waitForSend(record.convId, TAB_MOUNT_WAIT_MS);
    if (!send) throw new AgentError("agent_tab_not_mounted", `onglet de l’agent ${agentId} non monté`);
    const snapshot = reviewSnapshotFromText(text);
    if (snapshot) {
      record.reviewSnapshot = snapshot;
      const mission = store.agentMission as AgentMission | null;
      if (mission) store.agentMission = { ...mission, reviewSnapshot: snapshot };
    }
    record.seenBusy = false;
    return { message_id: await this.#sendInto(record, store, send, text, "agent:send"), record };
  }

  /** The question the agent's tab waits on, as its parent reads it. */
  async pendingChoice(agentId: string): Promise<PendingChoiceSnapshot | null> {
    const record = this.get(agentId);
    const store = record ? this.ports.storeOfConv(record.convId) : null;
    return store ? pendingChoiceSnapshot(store as never) : null;
  }

  /** Reads the tab again; a record that reaches done or error finishes its turn and ends. */
  refresh(agentId: string): void {
    const record = this.get(agentId);
    if (!record) return;
    const store = this.ports.storeOfConv(record.convId);
    if (store && busyOf(store)) record.seenBusy = true;
    const waits = this.ports.hasArmedWake(record.convId) || this.records.some((c) => c.parentConvId === record.convId && c.wakeParent && LIVE.has(c.status));
    const next = derivedStatus(record, store, !!store && this.ports.tabHolds(record.tabId, record.convId), waits);
    if (next === record.status) return;
    const was = record.status;
    record.status = next;
    if ((next === "done" || next === "error") && was !== next) {
      record.turns += 1;
      record.finishedAtMs = this.ports.now();
      if (next === "error" && !record.error) record.error = "tour en erreur (chat_state=error)";
      this.#takeReport(record, store);
      this.#end(record);
    } else if (next === "closed") this.#end(record, false);
    if (next !== "running" && next !== "waiting") this.#release(agentId);
  }

  cancel(agentId: string): AgentRecord {
    const record = this.get(agentId);
    if (!record) throw new AgentError("agent_unknown", `agent '${agentId}' inconnu de ce slot`);
    this.ports.abort(record.convId, "cancel_endpoint");
    record.status = "cancelled";
    record.finishedAtMs = this.ports.now();
    this.#takeReport(record, this.ports.storeOfConv(record.convId));
    this.#end(record);
    return record;
  }

  close(agentId: string): AgentRecord {
    const record = this.get(agentId);
    if (!record) throw new AgentError("agent_unknown", `agent '${agentId}' inconnu de ce slot`);
    record.status = "closed";
    const store = this.ports.storeOfConv(record.convId);
    if (store) store.agentMission = null;
    if (this.ports.tabCount() > 1) this.ports.closeTab(record.tabId);
    this.#end(record, false);
    return record;
  }

  async wait(agentId: string, timeoutMs = WAIT_DEFAULT_MS): Promise<{ timed_out: boolean; record: AgentRecord }> {
    const record = this.get(agentId);
    if (!record) throw new AgentError("agent_unknown", `agent '${agentId}' inconnu de ce slot`);
    if (record.status !== "starting" && record.status !== "running") return { timed_out: false, record };
    const ms = Math.min(WAIT_MAX_MS, Math.max(0, Math.round(timeoutMs)));
    if (ms === 0) return { timed_out: true, record };
    return new Promise((resolve) => {
      const timer = setTimeout(() => resolve({ timed_out: true, record }), ms);
      const list = this.#waiters.get(agentId) ?? [];
      list.push(() => {
        clearTimeout(timer);
        resolve({ timed_out: false, record });
      });
      this.#waiters.set(agentId, list);
    });
  }

  #release(agentId: string): void {
    const list = this.#waiters.get(agentId) ?? [];
    this.#waiters.delete(agentId);
    for (const w of list) w();
  }

  #takeReport(record: AgentRecord, store: AgentStore | null): void {
    const report = store ? agentReport(store.messages, record.lastMessageId) : null;
    record.reportText = report?.text ?? null;
    record.reportTruncated = report?.truncated ?? false;
    record.reportChars = report?.chars ?? 0;
  }

  private fail(record: AgentRecord, error: string): void {
    record.status = "error";
    record.error = error;
    record.finishedAtMs = this.ports.now();
    this.#end(record);
  }

  /** Gives the parent the report and wakes it; closing ends without a wake. */
  #end(record: AgentRecord, wake = true): void {
    const parent = record.parentConvId ? this.ports.storeOfConv(record.parentConvId) : null;
    if (wake && record.wakeParent && parent) {
      parent.pendingBashContext = [...parent.pendingBashContext, injectedReport(record, this.messageCount(record))];
      this.ports.scheduleWake(parent.convId, `sous-agent « ${record.title} » terminé`, 1);
      const parentRecord = this.records.find((r) => r.convId === parent.convId);
      if (parentRecord) parentRecord.seenBusy = false;
    }
    this.#release(record.agentId);
    const parentRecord = record.parentConvId ? this.records.find((r) => r.convId === record.parentConvId) : null;
    if (parentRecord) this.refresh(parentRecord.agentId);
  }

  messageCount(record: AgentRecord): number {
    const store = this.ports.tabHolds(record.tabId, record.convId) ? this.ports.storeOfConv(record.convId) : null;
    return store?.messages.length ?? 0;
  }
}

export function briefPreamble(agentId: string, title: string): string {
  return [
    `Tu es un sous-agent Zentrova (${agentId}) lancé par une autre conversation (parent).`,
    `Ta SEULE mission — « ${title} » — est le brief ci-dessous.`,
    "N'applique PAS les procédures de session héritées du projet (ke-fix, doc-selection, session_state, peek, tasklist) sauf si le brief le demande explicitement.",
    "Ta PREMIÈRE sortie doit être un appel du tool que ta mission exige (ex. web_search pour une recherche), pas une phrase d’annonce.",
    "Exécute la mission avec tes tools DANS CE TOUR ; ne termine jamais un tour sur une annonce d’action future.",
    "Quand c'est fini, ta dernière réponse est le rapport que lira le parent : commence-la par « Rapport final : » et donne les faits, résultats et sources.",
    "Si la mission est impossible (outil absent, accès refusé), dis-le explicitement dans ce rapport.",
  ].join("\n");
}

/** The text the parent receives with its next turn. */
export function injectedReport(record: AgentRecord, messageCount: number): string {
  const lines = [`[Agent ${record.agentId} « ${record.title} » — ${record.status}, ${plural(record.turns, "tour")}, ${messageCount} msgs]`];
  if (record.error) lines.push(`erreur : ${record.error}`);
  if (record.reportText !== null && record.reportTruncated)
    lines.push(`(rapport tronqué : ${record.reportChars} chars, ${REPORT_TAIL} derniers rendus — texte complet dans la conv ${record.convId})`, record.reportText);
  else if (record.reportText !== null) lines.push(record.reportText);
  else if (!record.error) lines.push(`(aucun message assistant après le brief — conv ${record.convId})`);
  return lines.join("\n");
}

/** "<id> « <title> » · <status> · <n> tour(s) · <n> msgs · <model> · <project>". */
export function agentSummaryLine(record: AgentRecord, messageCount: number): string {
  return [`${record.agentId} « ${record.title} »`, record.status, plural(record.turns, "tour"), `${messageCount} msgs`, record.model, record.projectPath ?? ""].filter(Boolean).join(" · ");
}

export function agentDetail(record: AgentRecord, messageCount: number, pending: { question: string; options: string[] } | null): string {
  const lines = [agentSummaryLine(record, messageCount)];
  if (record.error) lines.push(`erreur : ${record.error}`);
  if (record.status === "awaiting_user" && pending) {
    lines.push(`question : ${pending.question}`);
    if (pending.options.length) lines.push(`options : ${pending.options.map((o, i) => `${i + 1}) ${o}`).join(" · ")}`);
    lines.push("Réponds-lui par `agent_send {agent_id, text}` (libellé d’option ou texte libre).");
  }
  if (record.status === "awaiting_approval") lines.push("Il attend une approbation de l’utilisateur dans son onglet — tu ne peux pas la donner à sa place.");
  if (record.status === "starting" || record.status === "running") lines.push("Encore en cours : termine ton tour, sa fin te réveillera avec son rapport.");
  if (record.reportText !== null) {
    if (record.reportTruncated) lines.push(`(rapport tronqué : ${record.reportChars} chars, la fin est rendue)`);
    lines.push("rapport :", record.reportText);
  } else if (record.status === "done") lines.push("(aucun message assistant après le brief)");
  return lines.join("\n");
}
