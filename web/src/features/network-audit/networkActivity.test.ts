import { describe, expect, it } from "vitest";
import { NO_FILTERS, countPhases, filterEvents, groupByDestination, localTime, resultLabel, type ShownEvent } from "./networkActivity";

const NOW = Date.parse("2026-05-10T12:00:00.000Z");
const ago = (ms: number) => new Date(NOW - ms).toISOString();
const ev = (origin: string, phase: string, at: string, extra: Partial<ShownEvent> = {}): ShownEvent => ({
  timestamp_utc: at,
  correlation_id: `c-${origin}-${phase}-${at}`,
  transport: "web-fetch",
  feature: origin.includes("api") ? "conversation-ia" : "dictee",
  origin,
  method: "GET",
  phase,
  result: null,
  status: null,
  duration_ms: null,
  retry: null,
  ...extra,
});

// Newest first, as the snapshot answers.
const events: ShownEvent[] = [
  ev("https://api.example", "headers", ago(1_000), { status: 404 }),
  ev("wss://voice.example", "failure", ago(2_000)),
  ev("https://api.example", "delegated", ago(3_000)),
  ev("https://api.example", "attempt", ago(4_000)),
  ev("wss://voice.example", "attempt", ago(3_600_001)),
  ev("https://api.example", "failure", ago(90_000_000)),
  ev("https://api.example", "attempt", "pas une date"),
];

describe("the network-activity view's reading of a snapshot", () => {
  it.each([
    ["no filter", NO_FILTERS, 7],
    ["the last hour and one destination", { ...NO_FILTERS, period: "hour", origin: "https://api.example" }, 3],
    ["the last 24 h", { ...NO_FILTERS, period: "day" }, 5],
    ["failures of one feature", { ...NO_FILTERS, phase: "failure", feature: "dictee" }, 1],
  ] as const)("filters on %s", (_name, filters, count) => {
    const shown = filterEvents(events, filters, NOW);
    expect(shown).toHaveLength(count);
    // The snapshot order is kept.
    expect(shown).toEqual(events.filter((e) => shown.includes(e)));
  });

  it("counts and groups what passes the filters, newest destination first", () => {
    const shown = filterEvents(events, { ...NO_FILTERS, period: "hour" }, NOW);
    expect(countPhases(shown)).toEqual({ attempt: 1, delegated: 1, headers: 1, open: 0, finish: 0, failure: 1 });
    expect(groupByDestination(shown)).toEqual([
      { origin: "https://api.example", attempts: 1, delegated: 1, failed: 0, first: ago(4_000), last: ago(1_000) },
      { origin: "wss://voice.example", attempts: 0, delegated: 0, failed: 1, first: ago(2_000), last: ago(2_000) },
    ]);
  });

  it.each([
    [ev("h", "headers", ago(0), { status: 404, duration_ms: 12 }), "Headers reçus · HTTP 404 · 12 ms"],
    [ev("h", "headers", ago(0)), "Headers reçus"],
    [ev("h", "open", ago(0), { duration_ms: 0 }), "Connexion ouverte · 0 ms"],
    [ev("h", "finish", ago(0)), "Opération terminée"],
    [ev("h", "mystery", ago(0)), "Échec"],
  ])("labels the result of %#", (event, label) => {
    expect(resultLabel(event)).toBe(label);
  });

  it("shows an unparseable time as stored", () => {
    expect(localTime("pas une date")).toBe("pas une date");
    expect(localTime(ago(0))).not.toBe(ago(0));
  });
});
