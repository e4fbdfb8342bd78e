// Conversation saves that take too long: a banner while they last, a record that survives a
// crash, and at the next start a banner naming the conversations to check.
export const CONV_SAVE_STALLED_KEY = "zentrova.convSaveStalled";
export const STALL_FLOOR_MS = 15_000;
export const STALL_CEILING_MS = 120_000;
export const STALL_BANNER_ID = "ke-conv-save-stall-banner";

export interface PendingSave {
  convId: string;
  requestedAt: number;
}

/** What the conversation store tells the watchdog. */
export interface SaveStallSource {
  pendingSaves(): PendingSave[];
  worstRecentSaveMs(): number;
}

export interface StallRecord {
  at: number;
  count: number;
  oldestAgeMs: number;
  convIds: string[];
}

export function stallThreshold(worstRecentMs: number): number {
  const worst = Number.isFinite(worstRecentMs) ? worstRecentMs : 0;
  return Math.min(STALL_CEILING_MS, Math.max(STALL_FLOOR_MS, 3 * worst));
}

export function stalledSaves(pending: readonly PendingSave[], now: number, threshold: number): PendingSave[] {
  return pending.filter((p) => now - p.requestedAt > threshold);
}

const plural = (n: number) => (n > 1 ? "s" : "");

export function stallBannerText(count: number, oldestAgeMs: number): string {
  return (
    `⚠ Sauvegarde bloquée : ${count} écriture${plural(count)} de conversation en attente depuis ` +
    `${Math.floor(oldestAgeMs / 1000)} s. Les messages récents ne sont pas encore enregistrés sur le disque.`
  );
}

export type BannerPart = { text: string } | { convId: string; label: string };

export interface ConversationInfo {
  title?: string | null;
  savedAt?: number | null;
}

export const frenchTime = (ms: number): string =>
  new Date(ms).toLocaleTimeString("fr-FR", { hour: "2-digit", minute: "2-digit" });

/** The interruption banner shown after hydration when the previous run left a stall record. */
export function interruptionBannerParts(
  record: StallRecord,
  info: (convId: string) => ConversationInfo | undefined,
  formatTime: (ms: number) => string = frenchTime,
): BannerPart[] {
  const s = plural(record.count);
  const parts: BannerPart[] = [
    { text: `⚠ Interruption à ${formatTime(record.at)} : ${record.count} écriture${s} non terminée${s}. Vérifiez les derniers échanges de ` },
  ];
  const ids = Array.isArray(record.convIds) ? record.convIds.filter((id) => typeof id === "string" && id) : [];
  if (ids.length === 0) parts.push({ text: "la conversation concernée." });
  ids.forEach((convId, i) => {
    if (i > 0) parts.push({ text: i === ids.length - 1 ? " et " : ", " });
    const title = info(convId)?.title;
    parts.push({ convId, label: title ? title : `Conversation ${convId.slice(0, 8)}` });
  });
  if (ids.length > 0) parts.push({ text: "." });
  const saves = ids.map((id) => info(id)?.savedAt).filter((t): t is number => typeof t === "number" && Number.isFinite(t));
  if (saves.length > 0) {
    parts.push({ text: ` Échanges à vérifier depuis la dernière sauvegarde réussie, à ${formatTime(Math.min(...saves))}.` });
  }
  parts.push({ text: " Le nombre exact de messages manquants ne peut pas être déterminé." });
  return parts;
}

export function readStallRecord(local: Storage): StallRecord | null {
  try {
    const text = local.getItem(CONV_SAVE_STALLED_KEY);
    local.removeItem(CONV_SAVE_STALLED_KEY);
    if (!text) return null;
    const parsed = JSON.parse(text) as Partial<StallRecord>;
    if (typeof parsed.at !== "number" || typeof parsed.count !== "number") return null;
    return {
      at: parsed.at,
      count: parsed.count,
      oldestAgeMs: typeof parsed.oldestAgeMs === "number" ? parsed.oldestAgeMs : 0,
      convIds: Array.isArray(parsed.convIds) ? parsed.convIds.filter((x): x is string => typeof x === "string") : [],
    };
  } catch {
    return null;
  }
}

export interface StallWatchdogDeps {
  source: () => SaveStallSource | null;
  local: Storage;
  recordParkEvent: (event: string, detail: Record<string, unknown>) => void;
  showBanner: (text: string) => void;
  removeBanner: () => void;
}

/** One check per tick; acts only on the change between "no stall" and "stall". */
export class StallWatchdog {
  private stalled = false;
  constructor(private readonly deps: StallWatchdogDeps) {}

  tick(now: number): void {
    const source = this.deps.source();
    const pending = source?.pendingSaves() ?? [];
    const worst = source?.worstRecentSaveMs() ?? 0;
    const threshold = stallThreshold(worst);
    const stalled = stalledSaves(pending, now, threshold);
    if (stalled.length > 0 && !this.stalled) {
      this.stalled = true;
      const oldestAgeMs = Math.max(...stalled.map((p) => now - p.requestedAt));
      const convIds = [...new Set(stalled.map((p) => p.convId))].slice(0, 8);
      this.deps.showBanner(stallBannerText(stalled.length, oldestAgeMs));
      try {
        this.deps.local.setItem(CONV_SAVE_STALLED_KEY, JSON.stringify({ at: now, count: stalled.length, oldestAgeMs, convIds }));
      } catch {
        /* the banner still shows */
      }
      this.deps.recordParkEvent("conv_save_stalled", {
        count: stalled.length,
        oldest_age_ms: oldestAgeMs,
        threshold_ms: threshold,
        floor_ms: STALL_FLOOR_MS,
        worst_recent_ms: worst,
        conv_ids: convIds,
      });
    } else if (stalled.length === 0 && this.stalled) {
      this.stalled = false;
      this.deps.removeBanner();
      try {
        this.deps.local.removeItem(CONV_SAVE_STALLED_KEY);
      } catch {
        /* ignored */
      }
      this.deps.recordParkEvent("conv_save_stall_cleared", {});
    }
  }
}

let registeredSource: SaveStallSource | null = null;

/** The conversation store registers how to see its pending saves. */
export function setSaveStallSource(source: SaveStallSource | null): void {
  registeredSource = source;
}

export function saveStallSource(): SaveStallSource | null {
  return registeredSource;
}
