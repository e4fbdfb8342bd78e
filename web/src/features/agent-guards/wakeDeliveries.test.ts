import { afterEach, describe, expect, it } from "vitest";
import { memoryStorage, setGuardStorage } from "./storage";
import { createSelfWakeDeliveries, DELIVERY_MAX_AGE_MS, SELF_WAKE_DELIVERIES_KEY } from "./wakeDeliveries";

afterEach(() => setGuardStorage(null));

const stored = (s: { data: Map<string, string> }) => JSON.parse(s.data.get(SELF_WAKE_DELIVERIES_KEY) ?? "null");

describe("self-wake delivery queue", () => {
  it("keeps what two windows queue, each taking only its own conversation", () => {
    const storage = memoryStorage();
    setGuardStorage(storage);
    const a = createSelfWakeDeliveries({ now: () => 1000 });
    const b = createSelfWakeDeliveries({ now: () => 1000 });
    a.request("c1", { reason: "job fini", kind: "bg", requestedAt: 1000 });
    b.request("c2", { reason: "plus tard", kind: "delay", requestedAt: 1000 });
    expect(Object.keys(stored(storage)).sort()).toEqual(["c1", "c2"]);
    expect(a.needsMount("c2")).toBe(true);
    expect(b.take("c1")).toEqual({ reason: "job fini", kind: "bg", requestedAt: 1000 });
    expect(a.convIds()).toEqual(["c2"]);
    const seen: unknown[] = [];
    expect(a.deliverPendingWake("c2", (...args) => seen.push(args))).toBe(true);
    expect(seen).toEqual([["plus tard", "delay", "c2", 0]]);
    expect(a.deliverPendingWake("c2", () => seen.push("again"))).toBe(false);
    expect(storage.data.has(SELF_WAKE_DELIVERIES_KEY)).toBe(false);
  });

  it("survives a reload, and drops at load what waited more than 30 minutes with its park event", () => {
    const now = 10_000_000;
    const storage = memoryStorage({
      [SELF_WAKE_DELIVERIES_KEY]: JSON.stringify({
        vieux: { reason: "trop tard", kind: "delay", requestedAt: now - DELIVERY_MAX_AGE_MS - 1 },
        frais: { reason: "encore bon", kind: "bg", requestedAt: now - 60_000 },
        casse: { reason: 3, kind: "delay", requestedAt: now },
      }),
    });
    setGuardStorage(storage);
    const events: Array<[string, Record<string, unknown>]> = [];
    const q = createSelfWakeDeliveries({ now: () => now, emitParkEvent: (e, d) => events.push([e, d]) });
    expect(q.convIds()).toEqual(["frais"]);
    expect(events).toEqual([["chat_queue", { action: "self_wake_expired", parked: [{ conv_id: "vieux", reason: "trop tard", age_ms: DELIVERY_MAX_AGE_MS + 1 }] }]]);
    expect(Object.keys(stored(storage))).toEqual(["frais"]);
    // A second page load finds nothing more to expire.
    createSelfWakeDeliveries({ now: () => now, emitParkEvent: (e, d) => events.push([e, d]) });
    expect(events).toHaveLength(1);
  });

  it("tells its listeners the conversations waiting after each change", () => {
    setGuardStorage(memoryStorage());
    const q = createSelfWakeDeliveries();
    const heard: string[][] = [];
    const off = q.onChange((ids) => heard.push(ids));
    q.request("c1", { reason: "r", kind: "delay", requestedAt: Date.now() });
    q.forget("c1");
    q.forget("c1");
    off();
    q.request("c2", { reason: "r", kind: "delay", requestedAt: Date.now() });
    expect(heard).toEqual([["c1"], []]);
  });
});
