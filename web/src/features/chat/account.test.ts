import { afterEach, describe, expect, it, vi } from "vitest";
import { KEY_PROBE_TIMEOUT_MS, setModelsFetchForTests, validateApiKey } from "./account";
import { chatApiBase } from "./env";

afterEach(() => {
  setModelsFetchForTests();
  vi.useRealTimers();
});

describe("the maker key probe", () => {
  it.each([
    [200, { ok: true }],
    [401, { ok: false, code: "api_key_rejected", message: "Clé API refusée. Vérifie la clé et réessaie." }],
    [403, { ok: false, code: "api_key_rejected", message: "Clé API refusée. Vérifie la clé et réessaie." }],
    [429, { ok: false, code: "api_key_validation_rate_limited", message: "Trop de tentatives. Patiente une minute puis réessaie." }],
    [500, { ok: false, code: "api_key_validation_server_error", message: "Le serveur K.Elvra n’a pas pu vérifier la clé. Réessaie dans un moment." }],
  ])("answers status %i as %o", async (status, expected) => {
    const seen: Array<[string, RequestInit]> = [];
    setModelsFetchForTests(async (url, init) => {
      seen.push([url, init]);
      return new Response("{}", { status });
    });
    expect(await validateApiKey("zk-essai")).toEqual(expected);
    expect(seen[0]![0]).toBe(`${chatApiBase}/ai/models`);
    expect(seen[0]![1].headers).toEqual({ Authorization: "Bearer zk-essai", Accept: "application/json" });
  });

  it("says the server is out of reach on a network error", async () => {
    setModelsFetchForTests(async () => {
      throw new TypeError("Failed to fetch");
    });
    expect(await validateApiKey("zk")).toMatchObject({ ok: false, code: "api_key_validation_unavailable" });
  });

  it("gives up after the probe's limit even when the transport never answers nor aborts", async () => {
    vi.useFakeTimers();
    let aborted = false;
    setModelsFetchForTests((_url, init) => {
      init.signal?.addEventListener("abort", () => (aborted = true));
      return new Promise<Response>(() => {});
    });
    const result = validateApiKey("zk");
    await vi.advanceTimersByTimeAsync(KEY_PROBE_TIMEOUT_MS - 1);
    expect(aborted).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(await result).toEqual({
      ok: false,
      code: "api_key_validation_unavailable",
      message: "Impossible de joindre le serveur K.Elvra. Vérifie ta connexion et réessaie.",
    });
    expect(aborted).toBe(true);
  });
});
