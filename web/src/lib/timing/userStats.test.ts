// The user-statistics loader against the maker API stand-in.
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { startMakerApi, type MakerApiStandIn } from "../../../../tests/standins/maker-api/server.mjs";
import { MemoryStorage } from "$lib/testing/fakeShell";
import { loadUserTimingStats, PENDING_USER_BATCH_PREFIX, resetTimingObservatoryForTests, resetUserTimingStatsForTests, timingObservatoryStore } from "./index";

const PATH = "/telemetry/timing-scopes";
let api: MakerApiStandIn;
beforeAll(async () => {
  api = await startMakerApi();
});
afterAll(() => api.close());
beforeEach(() => {
  resetUserTimingStatsForTests();
  resetTimingObservatoryForTests();
  api.requests.length = 0;
  vi.restoreAllMocks();
});

const batch = (id: string) => JSON.stringify({ batch_id: id, deltas: [{ scope: "simple_chat", buckets: [1] }] });
const scopeRequests = () => api.requests.filter((r) => r.path === PATH).map((r) => `${r.method} ${r.json?.batch_id ?? ""}`.trim());
const rows = {
  rows: [
    { scope: "simple_chat", buckets: [0, 2, 1], sum_wall_ms: 900, wall_count: 3, sum_cpu_ms: 40, cpu_count: 2, label: "ignored" },
    { scope: "app_startup", buckets: [1], sum_wall_ms: 120, wall_count: 1, sum_cpu_ms: 0, cpu_count: 0 },
    { scope: "simple_chat", buckets: [5], sum_wall_ms: 1000, wall_count: 5, sum_cpu_ms: 50, cpu_count: 5 },
  ],
};

describe("user timing statistics", () => {
  it("resends the stored batches first, then reads the rows into the store", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const storage = new MemoryStorage({
      [`${PENDING_USER_BATCH_PREFIX}a`]: batch("a"),
      [`${PENDING_USER_BATCH_PREFIX}broken`]: "{not json",
      [`${PENDING_USER_BATCH_PREFIX}b`]: batch("b"),
      [`${PENDING_USER_BATCH_PREFIX}c`]: batch("c"),
      [`${PENDING_USER_BATCH_PREFIX}d`]: batch("d"),
      "zentrova.other": "kept",
    });
    api.queue(PATH, { status: 200, body: "{}" });
    api.queue(PATH, { status: 413, body: "" });
    api.queue(PATH, { status: 500, body: "" });
    api.queue(PATH, { status: 200, body: JSON.stringify(rows) });
    await loadUserTimingStats({ apiBase: () => api.url + "/", apiKey: async () => "zk_user", storage });

    expect(scopeRequests()).toEqual(["POST a", "POST b", "POST c", "GET"]);
    const [post, , , get] = api.requests.filter((r) => r.path === PATH);
    expect(post!.headers.authorization).toBe("Bearer zk_user");
    expect(post!.headers["content-type"]).toBe("application/json");
    expect(post!.body).toBe(batch("a"));
    expect(get!.headers.authorization).toBe("Bearer zk_user");
    expect(warn).toHaveBeenCalledWith("[timing-scope] lot b refusé (413), retiré");
    // The refused and sent batches are gone; the one answered 500 and the one after it stay.
    expect([...Array(storage.length).keys()].map((i) => storage.key(i))).toEqual([`${PENDING_USER_BATCH_PREFIX}c`, `${PENDING_USER_BATCH_PREFIX}d`, "zentrova.other"]);

    const s = timingObservatoryStore;
    expect(s.userStatsLoaded).toBe(true);
    expect(s.userBucketsByScope).toEqual({ simple_chat: [5], app_startup: [1] });
    expect(s.userSumWallMsByScope).toEqual({ simple_chat: 1000, app_startup: 120 });
    expect(s.userWallCountByScope).toEqual({ simple_chat: 5, app_startup: 1 });
    expect(s.userSumCpuMsByScope).toEqual({ simple_chat: 50, app_startup: 0 });
    expect(s.userCpuCountByScope).toEqual({ simple_chat: 5, app_startup: 0 });
  });

  it("loads once per page", async () => {
    const ports = { apiBase: () => api.url, apiKey: () => "k", storage: new MemoryStorage() };
    await Promise.all([loadUserTimingStats(ports), loadUserTimingStats(ports)]);
    expect(scopeRequests()).toEqual(["GET"]);
  });

  it("sends nothing without a key", async () => {
    const storage = new MemoryStorage({ [`${PENDING_USER_BATCH_PREFIX}a`]: batch("a") });
    await loadUserTimingStats({ apiBase: () => api.url, apiKey: () => null, storage });
    expect(scopeRequests()).toEqual([]);
    expect(storage.getItem(`${PENDING_USER_BATCH_PREFIX}a`)).toBe(batch("a"));
    expect(timingObservatoryStore.userStatsLoaded).toBe(false);
  });

  it.each([
    ["a server error", { status: 500, body: "" }],
    ["an unreadable body", { status: 200, body: "<html>" }],
  ])("leaves the statistics unloaded and the maps as they were on %s", async (_what, answer) => {
    timingObservatoryStore.userBucketsByScope = { earlier: [1] };
    api.queue(PATH, answer);
    await loadUserTimingStats({ apiBase: () => api.url, apiKey: () => "k", storage: new MemoryStorage() });
    expect(timingObservatoryStore.userStatsLoaded).toBe(false);
    expect(timingObservatoryStore.userBucketsByScope).toEqual({ earlier: [1] });
  });

  it("stays unloaded while the read is held, and takes a body without rows as no rows", async () => {
    api.queue(PATH, { stall: true });
    const ports = { apiBase: () => api.url, apiKey: () => "k", storage: new MemoryStorage() };
    const controller = new AbortController();
    const held = loadUserTimingStats({ ...ports, fetch: (url, init) => fetch(url, { ...init, signal: controller.signal }) });
    await vi.waitFor(() => expect(scopeRequests()).toEqual(["GET"]));
    expect(timingObservatoryStore.userStatsLoaded).toBe(false);
    controller.abort();
    await held;
    expect(timingObservatoryStore.userStatsLoaded).toBe(false);

    resetUserTimingStatsForTests();
    api.queue(PATH, { status: 200, body: JSON.stringify({ rows: "none" }) });
    await loadUserTimingStats(ports);
    expect(timingObservatoryStore.userStatsLoaded).toBe(true);
    expect(timingObservatoryStore.userBucketsByScope).toEqual({});
  });
});
