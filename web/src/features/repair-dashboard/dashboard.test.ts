// The repair dashboard's joins over fake listings, and its queue read from the maker-API
// stand-in (rows, a 500, no key).
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { startMakerApi, type MakerApiStandIn } from "../../../../tests/standins/maker-api/server.mjs";
import { buildingSlots, currentCards, groupLines, groupStatus, mergeRows, rankQueue, queueStateText, type SessionRow } from "./dashboard";
import { DashboardState, QUEUE_PATH, readSharedQueue, type DashboardSources } from "./dashboardState.svelte";

const NOW = Date.parse("2026-12-15T12:00:00Z");
const ago = (ms: number) => new Date(NOW - ms).toISOString();
const row = (over: SessionRow): SessionRow => ({ conv_id: over.id8, slot_open: true, chrono_started_at: ago(3_600_000), updated_at: ago(1000), ...over });

describe("the dashboard's cards", () => {
  it("slot 42 shows the session on a slot-42 branch, even when the other is more recent", () => {
    const own = row({ id8: "aaaaaaaa", nom: "is/42-menu-aaaaaaaa", slot: 42, updated_at: ago(60_000) });
    const other = row({ id8: "bbbbbbbb", nom: "is/41-x-bbbbbbbb", slot: 42, updated_at: ago(1000) });
    const cards = currentCards([other, own], [], NOW);
    expect(cards.filter((c) => c.slot === 42 && c.nom.startsWith("is/42")).map((c) => c.id8)).toEqual(["aaaaaaaa"]);
    expect(cards.map((c) => c.id8)).toContain("bbbbbbbb");
  });

  it("a session finished 59 minutes ago is listed; at 61 only the recent-done list brings it", () => {
    const at59 = row({ id8: "cccccccc", nom: "is/3-a-cccccccc", done_title: "🏁 fini", updated_at: ago(59 * 60_000) });
    expect(currentCards([at59], [], NOW).map((c) => c.id8)).toEqual(["cccccccc"]);
    const at61 = { ...at59, updated_at: ago(61 * 60_000) };
    expect(currentCards([at61], [], NOW)).toEqual([]);
    expect(currentCards([at61], [at61], NOW).map((c) => c.id8)).toEqual(["cccccccc"]);
  });

  it("merges by identity keeping the most recent row", () => {
    const merged = mergeRows([row({ id8: "d", sujet: "old", updated_at: ago(5000) })], [row({ id8: "d", sujet: "new", updated_at: ago(10) })]);
    expect(merged.map((r) => r.sujet)).toEqual(["new"]);
  });

  it("groups a finished session without worktree by its slot and gives it the recent-done status", () => {
    const done = row({ id8: "eeeeeeee", nom: "is/5-a-eeeeeeee", done_title: "🏁", updated_at: ago(1000) });
    const groups = groupLines([{ branch: "is/7-b-ffffffff", path: "/w/7", head: "abc" }], [done]);
    expect(groups.map((g) => [g.key, g.lines.map((l) => l.branch)])).toEqual([
      ["slot-5", ["is/5-a-eeeeeeee"]],
      ["slot-7", ["is/7-b-ffffffff"]],
    ]);
    expect(groups.map((g) => groupStatus(g, [{ branch: "is/7-b-ffffffff", state: "LIVE" }], NOW))).toEqual(["recent-done", "queue"]);
  });

  it("ranks the live entries of STALE, LIVE, live first", () => {
    const ranked = rankQueue([{ branch: "a", state: "STALE" }, { branch: "b", state: "LIVE", beat_age_s: 4 }, { branch: "c", state: " live " }]);
    expect(ranked.map((r) => [r.entry.branch, r.rank])).toEqual([["b", 1], ["c", 2], ["a", null]]);
    expect(queueStateText(ranked[0]!)).toBe("n°1 · LIVE 4s");
  });

  it("a build 1801 s old marks no slot", () => {
    const b = (age: number, slot: number) => ({ cmd: "ke-fix-build.sh", build_phase: "started", slot, ts_unix: NOW / 1000 - age });
    expect([...buildingSlots([b(1801, 1), b(1800, 2)], NOW / 1000)]).toEqual([2]);
  });
});

describe("a refresh", () => {
  const sources = (rows: () => SessionRow[], now: () => number, failing = ""): DashboardSources => ({
    command: async <T,>(name: string) =>
      (name === failing ? Promise.reject(`Command ${name} failed`) : name === "session_state_list_all" ? rows() : []) as T,
    readQueue: async () => Promise.reject(new Error("clé Desktop absente")),
    now,
  });

  it("keeps the row order within 60 s, the button reorders at once; a queue failure keeps the local rows", async () => {
    let t = NOW;
    let rows = [row({ id8: "aaaaaaaa", nom: "is/1-a-aaaaaaaa", updated_at: ago(2000) }), row({ id8: "bbbbbbbb", nom: "is/2-b-bbbbbbbb", updated_at: ago(1000) })];
    const state = new DashboardState(sources(() => rows, () => t));
    await state.refresh();
    expect(state.cards.map((c) => c.id8)).toEqual(["bbbbbbbb", "aaaaaaaa"]);
    expect(state.queueError).toBe("clé Desktop absente");
    rows = [{ ...rows[0]!, updated_at: new Date(NOW + 5000).toISOString() }, rows[1]!];
    t = NOW + 30_000;
    await state.refresh();
    expect(state.cards.map((c) => c.id8)).toEqual(["bbbbbbbb", "aaaaaaaa"]);
    await state.refresh(true);
    expect(state.cards.map((c) => c.id8)).toEqual(["aaaaaaaa", "bbbbbbbb"]);
  });

  it("a failed inventory empties the cards; failed builds only lose the marks", async () => {
    const rows = () => [row({ id8: "aaaaaaaa", nom: "is/1-a-aaaaaaaa", updated_at: ago(2000) })];
    for (const [failing, cards] of [["ke_fix_git_inventory", 0], ["recent_shared_builds", 1], ["session_state_list_all", 0]] as const) {
      const state = new DashboardState(sources(rows, () => NOW, failing));
      state.cards = rows();
      await state.refresh(true);
      expect(state.cards.length, failing).toBe(cards);
    }
  });

  it("asks the inventory of the open project", async () => {
    const asked: Array<[string, unknown]> = [];
    const state = new DashboardState(
      { command: async <T,>(name: string, args?: unknown) => (asked.push([name, args]), []) as T, readQueue: async () => [], now: () => NOW },
      () => "/work/shop",
    );
    await state.refresh();
    expect(asked).toContainEqual(["ke_fix_git_inventory", { projectPath: "/work/shop" }]);
  });
});

describe("the shared queue on the maker-API stand-in", () => {
  let api: MakerApiStandIn;
  beforeAll(async () => (api = await startMakerApi({ port: 0, offline: true })));
  afterAll(async () => api?.close());

  it("reads the queue rows with the maker key, reports a 500 and a missing key", async () => {
    api.queue(QUEUE_PATH, { status: 200, headers: { "Content-Type": "application/json" }, body: JSON.stringify({ queue: [{ branch: "is/4-x-12345678", state: "LIVE", machine: "poste-2", slot: 4 }] }) });
    expect(await readSharedQueue("key-123", api.url)).toEqual([{ branch: "is/4-x-12345678", state: "LIVE", machine: "poste-2", slot: 4 }]);
    const sent = api.requests.filter((r: { path: string }) => r.path === QUEUE_PATH).at(-1);
    expect(sent?.headers.authorization).toBe("Bearer key-123");
    api.queue(QUEUE_PATH, { status: 500, body: "" });
    await expect(readSharedQueue("key-123", api.url)).rejects.toThrow("HTTP 500");
    await expect(readSharedQueue(null, api.url)).rejects.toThrow("clé Desktop absente");
  });
});
