// What a tab's card tells without opening the tab: its title, where it works, what the bot is
// doing and how full its context is; sub-agent cards nest under the tab that spawned them.
export type CardKind = "streaming" | "action" | "waiting" | "error" | "done" | "idle";

export const KIND_LABELS: Record<CardKind, string> = {
  streaming: "Réponse",
  action: "Validation",
  waiting: "Attente",
  error: "Erreur",
  done: "Terminé",
  idle: "Prêt",
};

export const EMPTY_TITLE = "Nouvelle conversation";

interface CardMessage {
  type: string;
  content?: unknown;
  interrupted?: boolean;
  streaming?: boolean;
  toolEvent?: { name?: string; status?: string } | undefined;
}

/** The part of a chat store a card reads. */
export interface CardStore {
  convId: string;
  convTitle: string;
  convTitleSource: string | null;
  chatState: string;
  messages: readonly CardMessage[];
  pendingUserChoice: unknown;
  sendInFlight: boolean;
  thinkingActive: boolean;
  deepSleeping: boolean;
  deepSleepHadAssistant: boolean;
  deepSleepFallbackTitle: string;
  rehydrating: boolean;
  rehydrationError: string | null;
  projectPath: string;
  runBashCwd: string | null;
  sessionState: Record<string, any> | null;
  handoverGroupPage: number | null;
  handoverGroupTitle: string | null;
}

/** What the card learns from outside the store. */
export interface CardEnv {
  held: boolean;
  wakePending: boolean;
  toolLabel?: (name: string) => string | undefined;
}

const hasText = (m: CardMessage) => typeof m.content === "string" && m.content.trim() !== "";

/** Scanning from the end, an error comes before any finished assistant answer with text. */
export function endsOnError(messages: readonly CardMessage[]): boolean {
  for (let i = messages.length - 1; i >= 0; i--) {
    const m = messages[i]!;
    if (m.type === "error") return true;
    if (m.type === "assistant" && hasText(m) && !m.interrupted && !m.streaming) return false;
  }
  return false;
}

const PHASE_DONE = new Set(["done", "finished", "complete", "completed", "terminé", "termine", "closed"]);
function hasOpenPhase(state: Record<string, any> | null): boolean {
  const phase = state?.phase;
  if (typeof phase === "string") return phase.trim() !== "" && !PHASE_DONE.has(phase.trim().toLowerCase());
  if (phase && typeof phase === "object") {
    const status = (phase as { status?: unknown }).status;
    return typeof status !== "string" || !PHASE_DONE.has(status.trim().toLowerCase());
  }
  return false;
}

export function cardKind(store: CardStore, env: CardEnv): CardKind {
  if (env.held) return "action";
  if (store.chatState === "streaming") return "streaming";
  if (store.chatState === "error" || endsOnError(store.messages)) return "error";
  if (store.chatState === "awaiting_user" || store.pendingUserChoice) return "action";
  if (store.sendInFlight) return "streaming";
  if (env.wakePending) return "waiting";
  if (hasOpenPhase(store.sessionState)) return "idle";
  const answered = store.deepSleeping ? store.deepSleepHadAssistant : store.messages.some((m) => m.type === "assistant" && hasText(m));
  return answered ? "done" : "idle";
}

/** A tool's short name: its display name, else the name with blanks, in capitals. */
export function toolShortName(name: string, label?: (name: string) => string | undefined): string {
  return label?.(name) || name.replace(/_/g, " ").toUpperCase();
}

export function cardStatus(store: CardStore, env: CardEnv): string {
  if (store.rehydrating) return "Réveil…";
  if (store.rehydrationError) return "Réveil impossible";
  if (store.deepSleeping) return "En sommeil";
  if (store.chatState === "error" || endsOnError(store.messages)) return "Erreur";
  if (store.chatState === "awaiting_user" || store.pendingUserChoice) return "Validation";
  if (store.chatState === "streaming") {
    for (let i = store.messages.length - 1; i >= 0; i--) {
      const ev = store.messages[i]!.toolEvent;
      if (store.messages[i]!.type !== "tool" || !ev?.name) continue;
      if (ev.status === "pending" || ev.status === "pending_approval") return toolShortName(ev.name, env.toolLabel);
      break;
    }
    return store.thinkingActive ? "Réflexion…" : "Réponse…";
  }
  if (env.wakePending) return "Attente…";
  return KIND_LABELS[cardKind(store, env)];
}

const baseName = (path: string) => path.replace(/[\\/]+$/, "").split(/[\\/]/).pop() ?? "";
const SLOT = /(?:^|[\\/])is[-/]([0-9]{1,2})(?:-[^\\/]*)?(?:[\\/]|$)/;
const ID8 = /([0-9a-f]{8})(?:[\\/]|$)/i;

export interface CardLocation {
  label: string;
  folder: string;
}

/** Where the tab works: a repair slot's name, else the folder's base name. */
export function cardLocation(store: Pick<CardStore, "projectPath" | "runBashCwd" | "sessionState">): CardLocation {
  const project = store.projectPath || "";
  const cwd = store.runBashCwd || "";
  const nom = typeof store.sessionState?.nom === "string" ? (store.sessionState.nom as string) : "";
  const candidates = project || cwd ? [project, cwd].filter(Boolean) : [nom].filter(Boolean);
  for (const c of candidates) {
    const slot = SLOT.exec(c);
    if (!slot) continue;
    const n = Number(slot[1]);
    if (n < 0 || n > 99) continue;
    const id = ID8.exec(c)?.[1]?.toLowerCase() ?? "";
    const ok = nom.startsWith("is/") && id !== "" && new RegExp(`^is/${n}-.*${id}$`, "i").test(nom);
    return { label: ok ? nom : baseName(c), folder: c };
  }
  const folder = cwd || project;
  const base = baseName(folder);
  return { label: /k\.elvra\.desktop/i.test(base) ? "Desktop" : base, folder };
}

/** The first user text, without a leading slash command and with Markdown punctuation blanked. */
export function firstUserText(messages: readonly CardMessage[]): string {
  const first = messages.find((m) => m.type === "user" && typeof m.content === "string");
  if (!first) return "";
  return String(first.content)
    .replace(/^\s*\/[^\s]+\s*/, "")
    .replace(/[*_`#>~[\]()|]+/g, " ")
    .replace(/\s+/g, " ")
    .trim();
}

function cleanTitle(title: string): string {
  let rest = title
    .replace(/^\s*is[-/]\d+(?:[-·]|\s)+/i, "")
    .replace(/^\s*\d+ · /, "")
    .replace(/^\s*⚙\uFE0F?\s*/u, "");
  let prefix = "";
  const page = /^\s*♻\uFE0F?\s*(\d+)\s*([-–—])\s*/u.exec(rest);
  if (page) {
    prefix = `Suite ${page[1]} ${page[2]} `;
    rest = rest.slice(page[0].length);
  }
  return (prefix + rest.replace(/[-_]+/g, " ")).replace(/\s+/g, " ").trim();
}

const cutWords = (text: string, max = 10) => {
  const words = text.split(" ").filter(Boolean);
  return words.length > max ? `${words.slice(0, max).join(" ")}…` : words.join(" ");
};

export function baseTitle(store: Pick<CardStore, "deepSleeping" | "convTitle" | "deepSleepFallbackTitle" | "messages">): string {
  if (store.deepSleeping) return store.convTitle || store.deepSleepFallbackTitle;
  return store.convTitle || firstUserText(store.messages);
}

export function visibleTitle(store: Parameters<typeof baseTitle>[0]): string {
  return cutWords(cleanTitle(baseTitle(store)));
}

export function tooltipTitle(store: Parameters<typeof baseTitle>[0] & Pick<CardStore, "convTitleSource">): string {
  if (store.convTitleSource === "manual" || store.convTitleSource === "terminal") return cleanTitle(store.convTitle);
  return cleanTitle(firstUserText(store.messages)) || cleanTitle(baseTitle(store));
}

/** Over a side card: above its middle is "before"; on a top tab, left of its middle. */
export function dropPosition(rect: { left: number; top: number; width: number; height: number }, x: number, y: number, side: boolean): "before" | "after" {
  return side ? (y < rect.top + rect.height / 2 ? "before" : "after") : x < rect.left + rect.width / 2 ? "before" : "after";
}

export interface SubAgentRecord {
  convId: string;
  parentConvId: string;
  status: string;
  title: string;
  agent_id: string;
}

export interface NestedTab<T> {
  tab: T;
  depth: number;
  agent: SubAgentRecord | null;
}

/** Tabs depth-first under their spawner; a parent cycle stays at the root; depth capped at 3. */
export function nestTabs<T extends { store: { convId: string } }>(tabs: readonly T[], records: readonly SubAgentRecord[]): NestedTab<T>[] {
  const byConv = new Map(tabs.map((t) => [t.store.convId, t]));
  const recordOf = new Map(records.filter((r) => byConv.has(r.convId)).map((r) => [r.convId, r]));
  const inCycle = (convId: string) => {
    const seen = new Set<string>();
    for (let at: string | undefined = convId; at; at = recordOf.get(at)?.parentConvId) {
      if (seen.has(at)) return at === convId || seen.has(convId);
      seen.add(at);
    }
    return false;
  };
  const parentOf = (convId: string): string | null => {
    const r = recordOf.get(convId);
    if (!r || !byConv.has(r.parentConvId) || r.parentConvId === convId || inCycle(convId)) return null;
    return r.parentConvId;
  };
  const children = new Map<string, T[]>();
  const roots: T[] = [];
  for (const t of tabs) {
    const parent = parentOf(t.store.convId);
    if (parent) children.set(parent, [...(children.get(parent) ?? []), t]);
    else roots.push(t);
  }
  const out: NestedTab<T>[] = [];
  const placed = new Set<T>();
  const walk = (t: T, depth: number) => {
    if (placed.has(t)) return;
    placed.add(t);
    out.push({ tab: t, depth: Math.min(depth, 3), agent: recordOf.get(t.store.convId) ?? null });
    for (const c of children.get(t.store.convId) ?? []) walk(c, depth + 1);
  };
  for (const r of roots) walk(r, 0);
  for (const t of tabs) walk(t, 0);
  return out;
}

export function agentStatusLabel(status: string): string {
  if (status === "starting" || status === "running") return "en cours";
  if (status === "waiting") return "en attente";
  if (status === "awaiting_user" || status === "awaiting_approval") return "question";
  if (status === "error") return "erreur";
  return "terminé";
}

/** The context gauge of the last round: a fraction in [0, 1], or null without a limit. */
export function contextFill(tokens: number, limit: unknown): number | null {
  const l = typeof limit === "number" && limit > 0 ? limit : null;
  return l === null ? null : Math.max(0, Math.min(1, tokens / l));
}
