// Each tab keeps a copy of its conversation's session-state document: kept current from the back
// end's change event, read when a conversation opens, and fed by the page with what the model does
// not write (chronometer activity, usage totals, question gates, the repair session's id and name).
import { invoke as bridgeInvoke, listen } from "$lib/bridge";
import { registerWakeCondition, registerWakeFamily, unregisterWakeFamily } from "$lib/liveness";
import { renameConversation } from "$features/chat";
import { hasParkedWake } from "$features/agent-loop";
import { wakeScheduler } from "$features/agent-guards";
import { folderExists } from "$features/projects";
import type { ChatStore } from "$features/chat-store";

type Doc = Record<string, any>;
type Invoke = <T = unknown>(cmd: string, args?: Record<string, unknown>) => Promise<T>;

export interface SyncTabs {
  readonly tabs: ReadonlyArray<{ store: ChatStore }>;
  normalizeConvGroups(): void;
}

export interface SyncDeps {
  tabs: SyncTabs;
  invoke?: Invoke;
  folderExists?(path: string): Promise<boolean>;
  storage?: Pick<Storage, "getItem" | "setItem">;
}

export const APPLIED_DONE_TITLE_KEY = "zentrova.appliedDoneTitle";
export const GATE_LABEL_MAX = 160;
const WORKTREE_RE = /(?:^|[\\/])is-(\d+)-(.+)-([0-9a-f]{8})[\\/]?$/;

const blank = (v: unknown) => typeof v !== "string" || v.trim() === "";

let deps: SyncDeps | null = null;
const lastUsageSent = new Map<string, string>();
const lastKindSent = new Map<string, string>();
const derivedId8 = new Set<string>();

const call: Invoke = (cmd, args) => (deps?.invoke ?? ((c, a) => bridgeInvoke(c, a ?? {})))(cmd, args);
const storesOf = (convId: string): ChatStore[] => (deps?.tabs.tabs ?? []).map((t) => t.store).filter((s) => s.convId === convId);
const fire = (cmd: string, args: Record<string, unknown>) => void call(cmd, args).catch(() => {});

function storage(): Pick<Storage, "getItem" | "setItem"> | null {
  try {
    return deps?.storage ?? globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}

function appliedDoneTitles(): Record<string, string> {
  try {
    const raw: unknown = JSON.parse(storage()?.getItem(APPLIED_DONE_TITLE_KEY) ?? "{}");
    if (!raw || typeof raw !== "object" || Array.isArray(raw)) return {};
    return Object.fromEntries(Object.entries(raw as Record<string, unknown>).filter(([, v]) => typeof v === "string")) as Record<string, string>;
  } catch {
    return {};
  }
}

const chronoRuns = (doc: Doc | null | undefined) => !!doc && doc.chrono_started_at != null && blank(doc.done_title);

/** Offers a title to the conversation; the tabs follow what the record keeps. */
function offerTitle(convId: string, title: string, source: "seed" | "terminal"): void {
  const stores = storesOf(convId);
  if (source === "seed" && stores.some((s) => s.convTitleSource != null)) return;
  renameConversation(convId, title, source);
  for (const s of stores) {
    if (source === "seed" && s.convTitleSource != null) continue;
    s.convTitle = title;
    s.convTitleSource = source;
  }
}

function applyToStore(store: ChatStore, convId: string, doc: Doc | null): void {
  store.sessionState = doc;
  if (store.keFixExecutor && doc && (!blank(doc.done_title) || String(doc.phase ?? "").trim() === "🏁 terminé")) store.keFixExecutor = false;
  store.handoverGroupTitle = typeof doc?.convgroup_title === "string" ? doc.convgroup_title : null;
  store.handoverGroupPage = typeof doc?.convgroup_page === "number" ? doc.convgroup_page : null;
  const members: string[] = Array.isArray(doc?.convgroup_members) ? doc.convgroup_members : [];
  const at = members.indexOf(convId);
  if (store.handoverState === "none" && at >= 0 && at < members.length - 1) store.handoverState = "done";
  if (!store.handoverSourceConvId && at > 0) store.handoverSourceConvId = members[at - 1]!;
}

/** Applies a document (or its removal) to every tab that shows the conversation. */
export function applySessionState(convId: string, doc: Doc | null): void {
  if (!convId) return;
  const stores = storesOf(convId);
  for (const store of stores) applyToStore(store, convId, doc);
  if (!doc) return;
  if (!blank(doc.convgroup_id)) deps?.tabs.normalizeConvGroups();
  void deriveRepairIdentity(convId, doc);
  if (!blank(doc.nom)) offerTitle(convId, doc.nom.trim(), "seed");
  applyDoneTitle(convId, doc);
}

function applyDoneTitle(convId: string, doc: Doc): void {
  const title = typeof doc.done_title === "string" ? doc.done_title.trim() : "";
  if (!title) return;
  const applied = appliedDoneTitles();
  if (applied[convId] === title) return;
  applied[convId] = title;
  try {
    storage()?.setItem(APPLIED_DONE_TITLE_KEY, JSON.stringify(applied));
  } catch {
    /* the rename still happens */
  }
  offerTitle(convId, title, "terminal");
}

/** `is-<slot>-<subject>-<8 hex>` gives the repair session its short id and, when unnamed, its name. */
export function repairIdentityOf(projectPath: string): { id8: string; nom: string } | null {
  const m = WORKTREE_RE.exec(projectPath);
  return m ? { id8: m[3]!, nom: `is/${m[1]}-${m[2]}` } : null;
}

async function deriveRepairIdentity(convId: string, doc: Doc): Promise<void> {
  if (!blank(doc.id8) || doc.chrono_started_at == null || derivedId8.has(convId)) return;
  const store = storesOf(convId)[0];
  const identity = store ? repairIdentityOf(store.projectPath) : null;
  if (!store || !identity) return;
  derivedId8.add(convId);
  try {
    const exists = await (deps?.folderExists ?? folderExists)(store.projectPath);
    if (!exists) throw new Error("worktree absent");
    // Each field is judged on the document as it stands now, not on the one that started this: a
    // launch may have named the session meanwhile, and its name wins over the folder's.
    const current = async () => (await call<{ state?: Doc | null }>("session_state_read", { convId }))?.state ?? {};
    if (blank((await current()).id8)) await call("session_state_update", { convId, op: { operation: "set_field", field: "id8", value: identity.id8 } });
    if (blank((await current()).nom)) {
      await call("session_state_update", { convId, op: { operation: "set_field", field: "nom", value: identity.nom } });
      offerTitle(convId, identity.nom, "seed");
    }
  } catch {
    // A later document tries again.
    derivedId8.delete(convId);
  }
}

/** The chronometer's view of a conversation's activity. */
export function activityKindOf(convId: string): "active" | "wait_process" | "wait_user" {
  const store = storesOf(convId)[0];
  if (!store) return "wait_user";
  const state = store.chatState as string;
  if (state === "streaming" || (store.sendInFlight && state !== "error" && state !== "awaiting_user")) return "active";
  if (hasParkedWake(convId) || wakeScheduler().pendingFor(convId).length > 0) return "wait_process";
  return "wait_user";
}

/** Reads the conversation's document for its tabs, and re-arms a running chronometer. */
export async function loadSessionState(convId: string): Promise<void> {
  if (!convId) return;
  try {
    const reply = await call<{ is_error?: boolean; state?: Doc | null }>("session_state_read", { convId });
    if (!reply || reply.is_error || !reply.state) return;
    applySessionState(convId, reply.state);
    if (chronoRuns(reply.state)) fire("session_state_chrono", { convId, mode: "rearm", kind: activityKindOf(convId) });
  } catch {
    /* the change event brings it later */
  }
}

export function usageOperation(store: ChatStore): Record<string, unknown> {
  const u = store.totalUsage;
  return {
    operation: "set_usage",
    tok_in: u.tok_in,
    tok_out: u.tok_out,
    tok_cr: u.tok_cr,
    tok_cw: u.tok_cw,
    context_tokens: store.lastContextTokens,
    cost_usd: store.totalCostUsd,
    rounds: store.convRounds.length,
  };
}

export function syncUsage(store: ChatStore): void {
  const convId = store.convId;
  const op = usageOperation(store);
  const text = JSON.stringify(op);
  if (lastUsageSent.get(convId) === text) return;
  lastUsageSent.set(convId, text);
  void call("session_state_update", { convId, op }).catch(() => lastUsageSent.delete(convId));
}

/** One tick: every running chronometer is flushed with its activity, then its usage is synced. */
export function chronoTick(): void {
  const seen = new Set<string>();
  for (const { store } of deps?.tabs.tabs ?? []) {
    if (seen.has(store.convId) || !chronoRuns(store.sessionState)) continue;
    seen.add(store.convId);
    const kind = activityKindOf(store.convId);
    lastKindSent.set(store.convId, kind);
    fire("session_state_chrono", { convId: store.convId, mode: "flush", kind });
    syncUsage(store);
  }
}

const cut160 = (text: string) => text.trim().slice(0, GATE_LABEL_MAX);

export function openQuestionGate(convId: string, question: string, repairGate = false): void {
  const label = cut160(question ?? "");
  if (!convId || !label) return;
  fire("session_state_update", { convId, op: { operation: "gate_open", label, kind: repairGate ? "ke_fix_merge" : null } });
}

export function closeQuestionGate(convId: string, answer: string | null | undefined): void {
  if (!convId) return;
  const choice = cut160(answer ?? "");
  fire("session_state_update", { convId, op: { operation: "gate_close", choice: choice || null } });
}

let installed: (() => void) | null = null;

/** Installed once per page: the change listener and the chronometer's ticks. */
export function installSessionStateSync(next: SyncDeps): () => void {
  deps = next;
  if (installed) return installed;
  let unlisten: (() => void) | null = null;
  let stopped = false;
  void listen<{ conv_id?: string | null; state?: Doc | null }>("session-state-changed", (event) => {
    const convId = event.payload?.conv_id;
    if (typeof convId === "string" && convId) applySessionState(convId, event.payload?.state ?? null);
  }).then((u) => (stopped ? u() : (unlisten = u)), () => {});

  // The wake scheduler paces the ticks (busy, idle, hidden, budget) and skips them while no
  // chronometer runs; hiding the page flushes at once.
  registerWakeCondition("chronoActive", () => (deps?.tabs.tabs ?? []).some(({ store }) => chronoRuns(store.sessionState)));
  registerWakeFamily("session_chrono", chronoTick);
  const onHide = () => {
    if (globalThis.document?.visibilityState === "hidden") chronoTick();
  };
  globalThis.document?.addEventListener?.("visibilitychange", onHide);
  installed = () => {
    stopped = true;
    unlisten?.();
    unregisterWakeFamily("session_chrono");
    globalThis.document?.removeEventListener?.("visibilitychange", onHide);
    installed = null;
  };
  return installed;
}

export function resetSessionStateSyncForTests(): void {
  installed?.();
  deps = null;
  lastUsageSent.clear();
  lastKindSent.clear();
  derivedId8.clear();
}
