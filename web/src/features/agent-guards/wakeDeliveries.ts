// Self-wakes that fired for a conversation whose tab is not mounted wait here, in page storage,
// until the tab mounts. Every window reads the stored object before it changes it and writes back
// only its own change, so one window never drops another's queued wake.
import { readKey, writeKey } from "./storage";

export const SELF_WAKE_DELIVERIES_KEY = "kelvra.selfWake.deliveries.v1";
export const DELIVERY_MAX_AGE_MS = 30 * 60_000;

export interface WakeDeliveryEntry {
  reason: string;
  kind: "delay" | "bg";
  requestedAt: number;
}

type Entries = Record<string, WakeDeliveryEntry>;

const isEntry = (v: unknown): v is WakeDeliveryEntry => {
  const e = v as Partial<WakeDeliveryEntry> | null;
  return !!e && typeof e.reason === "string" && (e.kind === "delay" || e.kind === "bg") && typeof e.requestedAt === "number";
};

function readEntries(): Entries {
  let parsed: unknown;
  try {
    parsed = JSON.parse(readKey(SELF_WAKE_DELIVERIES_KEY) ?? "{}");
  } catch {
    return {};
  }
  if (!parsed || typeof parsed !== "object" || Array.isArray(parsed)) return {};
  const out: Entries = {};
  for (const [convId, entry] of Object.entries(parsed as Record<string, unknown>)) if (isEntry(entry)) out[convId] = entry;
  return out;
}

const writeEntries = (entries: Entries) => writeKey(SELF_WAKE_DELIVERIES_KEY, Object.keys(entries).length ? JSON.stringify(entries) : null);

export interface SelfWakeDeliveries {
  request(convId: string, entry: WakeDeliveryEntry): void;
  needsMount(convId: string): boolean;
  peek(convId: string): WakeDeliveryEntry | null;
  take(convId: string): WakeDeliveryEntry | null;
  forget(convId: string): void;
  convIds(): string[];
  onChange(listener: (convIds: string[]) => void): () => void;
  deliverPendingWake(convId: string, deliver: (reason: string, kind: "delay" | "bg", convId: string, attempt: number) => void): boolean;
}

export interface DeliveriesOptions {
  now?: () => number;
  emitParkEvent?: (event: string, detail: Record<string, unknown>) => void;
}

/** The queue of one page; entries older than 30 minutes at load are dropped and reported. */
export function createSelfWakeDeliveries(options: DeliveriesOptions = {}): SelfWakeDeliveries {
  const now = options.now ?? Date.now;
  const listeners = new Set<(convIds: string[]) => void>();
  const changed = () => {
    const ids = Object.keys(readEntries());
    for (const l of listeners) l(ids);
  };
  /** Reads the stored entries, applies `edit` and writes only when it changed something. */
  const update = <T>(edit: (entries: Entries) => { result: T; changed: boolean }): T => {
    const entries = readEntries();
    const { result, changed: did } = edit(entries);
    if (did) {
      writeEntries(entries);
      changed();
    }
    return result;
  };

  const atLoad = readEntries();
  const expired = Object.entries(atLoad).filter(([, e]) => now() - e.requestedAt > DELIVERY_MAX_AGE_MS);
  if (expired.length) {
    for (const [convId] of expired) delete atLoad[convId];
    writeEntries(atLoad);
    options.emitParkEvent?.("chat_queue", {
      action: "self_wake_expired",
      parked: expired.map(([convId, e]) => ({ conv_id: convId, reason: e.reason, age_ms: now() - e.requestedAt })),
    });
  }

  const take = (convId: string) =>
    update((entries) => {
      const entry = entries[convId] ?? null;
      if (entry) delete entries[convId];
      return { result: entry, changed: entry !== null };
    });

  return {
    request(convId, entry) {
      if (!convId) return;
      update((entries) => {
        entries[convId] = { reason: entry.reason, kind: entry.kind, requestedAt: entry.requestedAt };
        return { result: undefined, changed: true };
      });
    },
    needsMount: (convId) => convId in readEntries(),
    peek: (convId) => readEntries()[convId] ?? null,
    take,
    forget(convId) {
      take(convId);
    },
    convIds: () => Object.keys(readEntries()),
    onChange(listener) {
      listeners.add(listener);
      return () => void listeners.delete(listener);
    },
    deliverPendingWake(convId, deliver) {
      const entry = take(convId);
      if (!entry) return false;
      deliver(entry.reason, entry.kind, convId, 0);
      return true;
    },
  };
}
