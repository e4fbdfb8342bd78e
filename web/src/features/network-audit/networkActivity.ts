// What the network-activity view shows of a snapshot: its filters, counts, destination groups
// and row labels. The snapshot's events come newest first and every list here keeps that order.
import type { NetworkAuditEvent } from "./networkAudit";

/** A journal record as the back end answers it: absent values are null. */
export type ShownEvent = Omit<NetworkAuditEvent, "method" | "result" | "status" | "duration_ms" | "retry" | "phase"> & {
  phase: string;
  method?: string | null;
  result?: string | null;
  status?: number | null;
  duration_ms?: number | null;
  retry?: number | null;
};

export type Period = "all" | "hour" | "day";
export type PhaseFilter = "all" | "attempt" | "delegated" | "headers" | "open" | "finish" | "failure";

export interface Filters {
  origin: string; // "" for all
  feature: string; // "" for all
  period: Period;
  phase: PhaseFilter;
}

export const NO_FILTERS: Filters = { origin: "", feature: "", period: "all", phase: "all" };

export const PERIODS: Array<[Period, string]> = [
  ["all", "Tout le journal"],
  ["hour", "Dernière heure"],
  ["day", "Dernières 24 h"],
];

export const PHASES: Array<[PhaseFilter, string]> = [
  ["all", "Tous"],
  ["attempt", "Tentative"],
  ["delegated", "Délégué au transport"],
  ["headers", "Headers reçus"],
  ["open", "Connexion ouverte"],
  ["finish", "Opération terminée"],
  ["failure", "Échec"],
];

const PERIOD_MS: Record<Period, number> = { all: Infinity, hour: 3_600_000, day: 86_400_000 };

const distinctSorted = (values: string[]): string[] => [...new Set(values)].sort();

export const originsOf = (events: ShownEvent[]): string[] => distinctSorted(events.map((e) => e.origin));
export const featuresOf = (events: ShownEvent[]): string[] => distinctSorted(events.map((e) => e.feature));

export function filterEvents(events: ShownEvent[], filters: Filters, now: number): ShownEvent[] {
  const since = now - PERIOD_MS[filters.period];
  return events.filter((e) => {
    if (filters.origin && e.origin !== filters.origin) return false;
    if (filters.feature && e.feature !== filters.feature) return false;
    if (filters.phase !== "all" && e.phase !== filters.phase) return false;
    if (filters.period !== "all") {
      const at = Date.parse(e.timestamp_utc);
      if (!Number.isFinite(at) || at < since) return false;
    }
    return true;
  });
}

export interface Counts {
  attempt: number;
  delegated: number;
  headers: number;
  open: number;
  finish: number;
  failure: number;
}

export function countPhases(events: ShownEvent[]): Counts {
  const counts: Counts = { attempt: 0, delegated: 0, headers: 0, open: 0, finish: 0, failure: 0 };
  for (const e of events) if (e.phase in counts) counts[e.phase as keyof Counts] += 1;
  return counts;
}

export interface DestinationGroup {
  origin: string;
  attempts: number;
  delegated: number;
  failed: number;
  first: string; // oldest timestamp
  last: string; // newest timestamp
}

/** One group per origin, in the order of first appearance (newest first). */
export function groupByDestination(events: ShownEvent[]): DestinationGroup[] {
  const groups = new Map<string, DestinationGroup>();
  for (const e of events) {
    let g = groups.get(e.origin);
    if (!g) {
      g = { origin: e.origin, attempts: 0, delegated: 0, failed: 0, first: e.timestamp_utc, last: e.timestamp_utc };
      groups.set(e.origin, g);
    }
    if (e.phase === "attempt") g.attempts += 1;
    else if (e.phase === "delegated") g.delegated += 1;
    else if (e.phase === "failure") g.failed += 1;
    // Newest first: later events are older.
    g.first = e.timestamp_utc;
  }
  return [...groups.values()];
}

/** The stored time in the user's local form, or the stored text when it does not parse. */
export function localTime(timestamp: string): string {
  const at = Date.parse(timestamp);
  return Number.isFinite(at) ? new Date(at).toLocaleString() : timestamp;
}

export function resultLabel(e: ShownEvent): string {
  let label: string;
  switch (e.phase) {
    case "attempt":
      label = "Tentative";
      break;
    case "delegated":
      label = "Délégué au transport";
      break;
    case "headers":
      label = e.status != null ? `Headers reçus · HTTP ${e.status}` : "Headers reçus";
      break;
    case "open":
      label = "Connexion ouverte";
      break;
    case "finish":
      label = "Opération terminée";
      break;
    default:
      label = "Échec";
  }
  return e.duration_ms != null ? `${label} · ${e.duration_ms} ms` : label;
}

/** An error in the view's text form: a command's text as it came, a page error as "Error: …". */
export const errorText = (error: unknown): string => (error instanceof Error ? `Error: ${error.message}` : String(error));

export const EXPORT_NAME = "zentrova-activite-reseau.jsonl";
