// What a panel's header shows: its title and when its conversation last moved.
export const ACTIVE_FOR_MS = 10_000;

export interface HeaderStore {
  convTitle: string;
  deepSleeping: boolean;
  rehydrating: boolean;
  deepSleepFallbackTitle: string;
  chatState: string;
  streamBuffer: string;
  thinkingText: string;
  messages: ReadonlyArray<{ type: string; content?: unknown; receivedAt?: unknown; toolEvent?: { status?: string; result?: unknown } | null }>;
}

export const panelTitle = (store: Pick<HeaderStore, "convTitle" | "deepSleepFallbackTitle">): string =>
  store.convTitle.trim() || store.deepSleepFallbackTitle.trim() || "Nouvelle conversation";

const len = (v: unknown): number => (typeof v === "string" ? v.length : 0);

/** State, message count, the last message's text, the last tool's status and result, the stream and the thinking. */
export function activitySignature(store: HeaderStore): string {
  const last = store.messages[store.messages.length - 1];
  const tool = store.messages.findLast((m) => m.type === "tool")?.toolEvent;
  return [store.chatState, store.messages.length, len(last?.content), tool?.status ?? "", len(tool?.result), store.streamBuffer.length, store.thinkingText.length].join("|");
}

function newestReceivedAt(messages: HeaderStore["messages"]): number | null {
  let at: number | null = null;
  for (const m of messages) if (typeof m.receivedAt === "number" && (at === null || m.receivedAt > at)) at = m.receivedAt;
  return at;
}

/** The last activity of one panel: the newest message when first seen (or after a wake), then
 *  the time of each change of its signature. */
export class PanelActivity {
  at: number | null = null;
  changedAt: number | null = null;
  #signature: string | null = null;

  observe(store: HeaderStore, now: number): void {
    if (store.deepSleeping || store.rehydrating) {
      this.#signature = null;
      return;
    }
    const signature = activitySignature(store);
    if (this.#signature === null) {
      this.at = newestReceivedAt(store.messages);
      this.changedAt = null;
    } else if (signature !== this.#signature) {
      this.at = now;
      this.changedAt = now;
    }
    this.#signature = signature;
  }
}

const clock = (at: number): string =>
  new Date(at).toLocaleTimeString("fr-FR", { hour: "2-digit", minute: "2-digit", second: "2-digit", hourCycle: "h23" });

export function activityView(activity: Pick<PanelActivity, "at" | "changedAt">, now: number): { text: string; title: string } {
  if (activity.at === null) return { text: "", title: "Aucune activité relevée" };
  const recent = activity.changedAt !== null && now - activity.changedAt < ACTIVE_FOR_MS;
  const seconds = Math.max(0, Math.floor((now - activity.at) / 1000));
  return { text: recent ? "active" : clock(activity.at), title: `Dernière activité : ${clock(activity.at)} (il y a ${seconds} s)` };
}

/** The panels' common project folder, or how many folders they use. */
export function commonProject(paths: readonly string[]): { path: string; label: string } {
  const distinct = [...new Set(paths.map((p) => p.replace(/[\\/]+$/, "")).filter(Boolean))];
  if (distinct.length > 1) return { path: "", label: `${distinct.length} dossiers` };
  const path = distinct[0] ?? "";
  return { path, label: path.split(/[\\/]/).pop() ?? "" };
}
