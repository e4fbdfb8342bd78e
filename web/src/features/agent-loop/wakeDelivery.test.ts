import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createWakeScheduler, memoryStorage, setGuardStorage } from "$features/agent-guards";
import { createWakeDelivery, installSelfWakeListener, registerWakeView, requestWake, hasParkedWake } from "./index";
import { resetWakeDeliveryForTests } from "./wakeDelivery";

function view(convId: string, busy = { value: false }, handedOver: { successor: string | null } | null = null) {
  const notices: string[] = [];
  const turns: string[] = [];
  const delivery = createWakeDelivery({
    convId: () => convId,
    isBusy: () => busy.value,
    handedOver: () => handedOver,
    appendSystemMessage: (t) => notices.push(t),
    sendSynthetic: async (t) => void turns.push(t),
  });
  return { delivery, notices, turns, busy };
}

beforeEach(() => setGuardStorage(memoryStorage()));
afterEach(() => {
  resetWakeDeliveryForTests();
  setGuardStorage(null);
  vi.useRealTimers();
});

describe("self-wake delivery", () => {
  it.each([
    ["delay", "relire le build", "⏰ Réveil planifié : relire le build", "[réveil planifié] relire le build"],
    ["bg", "tests finis", "⏰ Réveil auto — tâche(s) de fond terminée(s) : tests finis", "[réveil automatique] Les tâches de fond sont terminées. tests finis"],
    ["delay", "", "⏰ Réveil planifié", "[réveil planifié]"],
  ] as const)("a %s wake « %s » is announced and sent into an idle tab", (kind, reason, notice, turn) => {
    const v = view("c1");
    registerWakeView("c1", v.delivery);
    requestWake("c1", reason, kind);
    expect([v.notices, v.turns]).toEqual([[notice], [turn]]);
    expect(hasParkedWake("c1")).toBe(false);
  });

  it("waits while the chat is busy and goes once it is free", async () => {
    vi.useFakeTimers();
    const v = view("c2", { value: true });
    registerWakeView("c2", v.delivery);
    requestWake("c2", "r", "delay");
    expect(v.turns).toEqual([]);
    v.busy.value = false;
    v.delivery.drainParked();
    await vi.advanceTimersByTimeAsync(600);
    expect(v.turns).toEqual(["[réveil planifié] r"]);
  });

  it("keeps a wake for a tab that is not mounted and sends it when the tab registers", () => {
    requestWake("c3", "plus tard", "delay");
    const v = view("c3");
    registerWakeView("c3", v.delivery);
    expect(v.turns).toEqual(["[réveil planifié] plus tard"]);
  });

  it("drops a wake of a conversation that handed over, naming the successor", () => {
    const v = view("c4", { value: false }, { successor: "c5" });
    registerWakeView("c4", v.delivery);
    requestWake("c4", "suite", "bg");
    expect(v.turns).toEqual([]);
    expect(v.notices[0]).toContain("⏰ **Réveil abandonné** — suite\n\nCette conversation a passé la main");
    expect(v.notices[0]).toContain("`c5`");
  });

  it("delivers a fired scheduler wake through the page listener, once per id", async () => {
    vi.useFakeTimers();
    const target = new EventTarget();
    installSelfWakeListener(target);
    const v = view("c6");
    registerWakeView("c6", v.delivery);
    const s = createWakeScheduler({ dispatch: (detail) => target.dispatchEvent(new CustomEvent("zentrova:self-wake", { detail })) });
    s.scheduleDelay("c6", "vérifier", 1);
    await vi.advanceTimersByTimeAsync(1000);
    target.dispatchEvent(new CustomEvent("zentrova:self-wake", { detail: { wakeId: s.recentFor("c6")[0]!.id, convId: "c6", reason: "vérifier", kind: "delay" } }));
    await vi.advanceTimersByTimeAsync(10);
    expect(v.turns).toEqual(["[réveil planifié] vérifier"]);
    s.dispose();
  });
});
