import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { get } from "svelte/store";
import { startMakerApi, type MakerApiStandIn } from "../../../../tests/standins/maker-api/server.mjs";
import { installFakeShell } from "$lib/testing/fakeShell";
import { accountDisplayStore } from "$features/chat";
import {
  dictationQuotaBalance,
  fetchDictationQuota,
  loadDictationBalance,
  micTooltip,
  quotaDetailText,
  refreshDictationQuota,
  requestQuotaRefreshFromMain,
  type QuotaResult,
  type QuotaRefreshPorts,
} from "./dictationQuota";

let api: MakerApiStandIn;
beforeAll(async () => {
  api = await startMakerApi({ port: 0 });
});
afterAll(() => api.close());
beforeEach(() => accountDisplayStore.reset());

const answer = (body: unknown, status = 200) => ({ status, body: typeof body === "string" ? body : JSON.stringify(body), headers: { "Content-Type": "application/json" } });

describe("the quota reply", () => {
  it.each([
    [answer({ unlimited: true }), "available", "dictée illimitée", " — solde illimité"],
    [answer({ remaining_seconds: 45 }), "available", "dictée 45 s", " — solde 45 s"],
    [answer({ remaining_seconds: 200, window_resets_at: "2026-11-05T00:00:00Z" }), "available", "dictée 3 min 20 s · reset 05/11", " — solde 3 min 20 s · reset 05/11"],
    [answer({ remaining_seconds: 120, window_resets_at: "pas une date" }), "available", "dictée 2 min", " — solde 2 min"],
    [answer({ remaining_seconds: null }), "available", "Quota de dictée disponible", ""],
    [answer({ remaining_seconds: "beaucoup" }), "absent", "Quota de dictée non communiqué", ""],
    [answer({ detail: "nope" }, 500), "unavailable", "Quota de dictée indisponible", ""],
  ])("%o", async (reply, status, detail, tooltipTail) => {
    api.queue("/ai/transcribe/quota", reply);
    const result = await fetchDictationQuota("clé-1", { base: api.url });
    expect(result.status).toBe(status);
    expect(quotaDetailText(result)).toBe(detail);
    expect(micTooltip("Ctrl+Space", { status: result.status, detail: quotaDetailText(result) })).toBe(`Démarrer la dictée vocale — raccourci Ctrl+Space${tooltipTail}`);
  });

  it("sends the key both ways", async () => {
    api.queue("/ai/transcribe/quota", answer({ unlimited: true }));
    await fetchDictationQuota("clé-2", { base: api.url });
    const seen = api.requests.filter((r) => r.path === "/ai/transcribe/quota").at(-1)!;
    expect([seen.headers.authorization, seen.headers["x-api-key"]]).toEqual(["Bearer clé-2", "clé-2"]);
  });

  it("gives up on a held answer", async () => {
    api.queue("/ai/transcribe/quota", { hang: true });
    expect((await fetchDictationQuota("k", { base: api.url, timeoutMs: 100 })).status).toBe("unavailable");
  });
});

describe("the refresh after a dictation", () => {
  const ok: QuotaResult = { status: "available", quota: { remaining_seconds: 61 } };

  const noKey: QuotaRefreshPorts = { key: () => null };
  const knobOff: QuotaRefreshPorts = { key: () => "k", toggleOn: () => false };
  it.each([
    [noKey, "no-key"],
    [knobOff, "knob-off"],
  ] as const)("stops early: %s", async (ports, outcome) => {
    expect(await refreshDictationQuota({ ...ports, fetch: async () => ok })).toBe(outcome);
  });

  it("stores a fresh balance, drops one for an old key, keeps the old balance on failure", async () => {
    const reports: string[] = [];
    const base = { toggleOn: () => true, keyVersion: () => 0, report: (_c: string, m: string) => void reports.push(m) };
    expect(await refreshDictationQuota({ ...base, key: () => "k", fetch: async () => ok })).toBe("stored");
    expect(get(accountDisplayStore)).toEqual({ dictationStatus: "available", dictationDetail: "dictée 1 min 1 s" });
    let key = "k";
    const switched = async () => ((key = "autre"), { status: "available", quota: { remaining_seconds: 5 } } as QuotaResult);
    expect(await refreshDictationQuota({ ...base, key: () => key, fetch: switched })).toBe("stale-identity");
    expect(await refreshDictationQuota({ ...base, key: () => "k", fetch: async () => ({ status: "unavailable", quota: null }) })).toBe("unavailable");
    expect(dictationQuotaBalance().detail).toBe("dictée 1 min 1 s");
    expect(reports).toEqual(["quota de dictée indisponible après dictée"]);
  });

  it("loads the account display's balance, showing it loading meanwhile", async () => {
    let answer!: (r: QuotaResult) => void;
    const loading = loadDictationBalance({ key: () => "k", keyVersion: () => 0, fetch: () => new Promise((r) => (answer = r)) });
    expect(get(accountDisplayStore).dictationStatus).toBe("loading");
    answer({ status: "absent", quota: null });
    await loading;
    expect(get(accountDisplayStore)).toEqual({ dictationStatus: "absent", dictationDetail: "Quota de dictée non communiqué" });
  });

  it("parks a lost refresh request", async () => {
    const shell = installFakeShell({ append_park_event: () => null });
    await requestQuotaRefreshFromMain(async () => {
      throw new Error("fenêtre main absente");
    });
    await new Promise((r) => setTimeout(r, 0));
    const entry = shell.callsOf("append_park_event")[0]?.args as { entry: Record<string, unknown> };
    expect([entry.entry.event, entry.entry.reason]).toEqual(["dictation_quota_refresh_lost", "fenêtre main absente"]);
    shell.uninstall();
  });
});
