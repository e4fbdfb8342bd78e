import { describe, expect, it } from "vitest";
import { MemoryStorage } from "$lib/testing/fakeShell";
import {
  stallThreshold,
  stallBannerText,
  interruptionBannerParts,
  readStallRecord,
  StallWatchdog,
  CONV_SAVE_STALLED_KEY,
  type PendingSave,
} from "./saveStall.ts";
import { runtimeTitle } from "./title.ts";
import { makeBootId } from "./bootId.ts";

describe("save stall", () => {
  it.each([
    [0, 15_000],
    [4_000, 15_000],
    [10_000, 30_000],
    [50_000, 120_000],
  ])("uses a threshold of %s ms worst → %s ms", (worst, threshold) => {
    expect(stallThreshold(worst)).toBe(threshold);
  });

  it("raises the stall for a save pending 16 s, once, then clears it", () => {
    const local = new MemoryStorage();
    let pending: PendingSave[] = [{ convId: "c1", requestedAt: 0 }];
    const events: [string, unknown][] = [];
    const banner = { shown: [] as string[], removed: 0 };
    const dog = new StallWatchdog({
      source: () => ({ pendingSaves: () => pending, worstRecentSaveMs: () => 0 }),
      local,
      recordParkEvent: (e, d) => void events.push([e, d]),
      showBanner: (t) => void banner.shown.push(t),
      removeBanner: () => void banner.removed++,
    });
    dog.tick(14_000);
    expect(banner.shown).toEqual([]);
    dog.tick(16_000);
    dog.tick(17_000);
    expect(banner.shown).toEqual([
      "⚠ Sauvegarde bloquée : 1 écriture de conversation en attente depuis 16 s. Les messages récents ne sont pas encore enregistrés sur le disque.",
    ]);
    expect(JSON.parse(local.getItem(CONV_SAVE_STALLED_KEY)!)).toEqual({ at: 16_000, count: 1, oldestAgeMs: 16_000, convIds: ["c1"] });
    expect(events[0]).toEqual([
      "conv_save_stalled",
      { count: 1, oldest_age_ms: 16_000, threshold_ms: 15_000, floor_ms: 15_000, worst_recent_ms: 0, conv_ids: ["c1"] },
    ]);
    pending = [];
    dog.tick(18_000);
    expect(banner.removed).toBe(1);
    expect(local.getItem(CONV_SAVE_STALLED_KEY)).toBeNull();
    expect(events.map((e) => e[0])).toEqual(["conv_save_stalled", "conv_save_stall_cleared"]);
  });

  it("pluralises the banner", () => {
    expect(stallBannerText(2, 31_900)).toContain(": 2 écritures de conversation en attente depuis 31 s.");
  });

  it("names the conversations to check after an interruption", () => {
    const parts = interruptionBannerParts(
      { at: 0, count: 3, oldestAgeMs: 0, convIds: ["a1", "b2b2b2b2b2", "c3"] },
      (id) => (id === "a1" ? { title: "Devis", savedAt: 5_000 } : id === "c3" ? { savedAt: 2_000 } : undefined),
      (ms) => `T${ms}`,
    );
    const text = parts.map((p) => ("text" in p ? p.text : `[${p.label}]`)).join("");
    expect(text).toBe(
      "⚠ Interruption à T0 : 3 écritures non terminées. Vérifiez les derniers échanges de [Devis], [Conversation b2b2b2b2] et [Conversation c3]." +
        " Échanges à vérifier depuis la dernière sauvegarde réussie, à T2000." +
        " Le nombre exact de messages manquants ne peut pas être déterminé.",
    );
    const none = interruptionBannerParts({ at: 0, count: 1, oldestAgeMs: 0, convIds: [] }, () => undefined, () => "10:00");
    expect(none.map((p) => ("text" in p ? p.text : "")).join("")).toBe(
      "⚠ Interruption à 10:00 : 1 écriture non terminée. Vérifiez les derniers échanges de la conversation concernée. Le nombre exact de messages manquants ne peut pas être déterminé.",
    );
  });

  it("reads and removes the record, ignoring one without numeric at and count", () => {
    const local = new MemoryStorage({ [CONV_SAVE_STALLED_KEY]: JSON.stringify({ at: "x", count: 1 }) });
    expect(readStallRecord(local)).toBeNull();
    expect(local.getItem(CONV_SAVE_STALLED_KEY)).toBeNull();
  });
});

describe("window title and boot id", () => {
  it.each([
    ["Zentrova Desktop — zvd_1.0.600", "Zentrova Desktop — zvd_1.0.663"],
    ["Zentrova Desktop", "Zentrova Desktop — zvd_1.0.663"],
    ["A — B — zvd_1 — zvd_2", "A — B — zvd_1.0.663"],
  ])("turns %j into %j", (current, expected) => {
    expect(runtimeTitle(current, "zvd_1.0.663")).toBe(expected);
  });

  it("falls back to a boot- id without randomUUID", () => {
    expect(makeBootId({ randomUUID: () => "uuid" })).toBe("uuid");
    expect(makeBootId({}, () => 0.5, () => 123)).toBe("boot-i-123");
  });
});
