// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { MemoryStorage } from "$lib/testing/fakeShell";
import { MyReportsStore, REPORTS_SEEN_KEY, REPORTS_UNSEEN_KEY, diffReports, parseReports, reportLabel, type MyReport } from "./index";

const report = (id8: string, status: MyReport["status"], extra: Partial<MyReport> = {}): MyReport => ({
  br_number: null,
  id8,
  comment: "",
  status,
  created_at: "2026-12-01T10:00:00Z",
  closed_at: null,
  fix_message: null,
  ...extra,
});

describe("the reports list", () => {
  it("keeps items with an allowed status and an id, cut to 8 lower-case characters", () => {
    const parsed = parseReports({
      items: [{ id8: "ABCDEF0123", status: "done", br_number: 7 }, { id8: "", status: "todo" }, { id8: "x", status: "lost" }, "nope"],
    });
    expect(parsed.items.map((r) => [r.id8, r.status, r.br_number])).toEqual([["abcdef01", "done", 7]]);
    expect([parsed.count, parsed.total]).toEqual([1, 1]);
    expect(parseReports({ items: "no" }).items).toEqual([]);
  });

  it.each([
    [{ br_number: 42, id8: "aa" }, "BR_00042"],
    [{ br_number: 0, id8: "aa" }, "#aa"],
    [{ br_number: null, id8: "1234abcd" }, "#1234abcd"],
  ])("labels %j as %s", (r, label) => expect(reportLabel(r)).toBe(label));

  it("a first run resolves nothing; a report turned done is new; a reopened one leaves the unseen set", () => {
    expect(diffReports(null, [report("a", "done")], []).newlyResolved).toEqual([]);
    const later = diffReports({ a: "done", b: "in_progress" }, [report("a", "done"), report("b", "done")], []);
    expect([later.newlyResolved.map((r) => r.id8), later.unseen]).toEqual([["b"], ["b"]]);
    const reopened = diffReports({ b: "done" }, [report("b", "todo")], ["b"]);
    expect([reopened.unseen, reopened.unseenChanged]).toEqual([[], true]);
  });
});

describe("the reports store", () => {
  let answers: Array<() => Response>;
  const errors: string[] = [];
  const store = () =>
    new MyReportsStore({
      apiBase: () => "http://maker.test/",
      apiKey: () => "kelvra_k",
      fetch: vi.fn(async (url: string, init: RequestInit) => {
        expect(url).toBe("http://maker.test/telemetry/my-reports?limit=100");
        expect((init.headers as Record<string, string>).Authorization).toBe("Bearer kelvra_k");
        return answers.shift()!();
      }),
      now: () => 1000,
      reportError: (key, message) => void errors.push(`${key}: ${message}`),
    });
  const ok = (items: unknown[]) => () => new Response(JSON.stringify({ items }), { status: 200 });

  beforeEach(() => {
    vi.stubGlobal("localStorage", new MemoryStorage());
    errors.length = 0;
  });
  afterEach(() => vi.unstubAllGlobals());

  it("toasts once per newly resolved report, counts the badge, and acknowledging clears it only", async () => {
    answers = [ok([report("a", "done"), report("b", "in_progress")]), ok([report("a", "done"), report("b", "done")])];
    const s = store();
    await s.refresh();
    expect([s.enabled, s.items.length, s.toasts.length, s.badgeCount]).toEqual([true, 2, 0, 0]);
    expect(JSON.parse(localStorage.getItem(REPORTS_SEEN_KEY)!)).toEqual({ a: "done", b: "in_progress" });
    await s.refresh();
    expect([s.toasts.map((t) => t.id), s.badgeCount]).toEqual([["b-1000"], 1]);
    s.acknowledgeAll();
    expect([s.badgeCount, s.items.length, localStorage.getItem(REPORTS_UNSEEN_KEY)]).toEqual([0, 2, "[]"]);
    s.dispose();
  });

  it("a 403 tracking_not_enabled turns the listing off; a dropped connection keeps the list offline; another failure is shown and reported", async () => {
    answers = [
      ok([report("a", "todo")]),
      () => {
        throw new TypeError("Failed to fetch");
      },
      () => new Response("boom", { status: 500 }),
      () => new Response('{"detail":"tracking_not_enabled"}', { status: 403 }),
    ];
    const s = store();
    await s.refresh();
    await s.refresh();
    expect([s.offline, s.items.length, s.error]).toEqual([true, 1, ""]);
    await s.refresh();
    expect([s.error, errors]).toEqual(["GET /telemetry/my-reports : 500 boom", ["my_reports.fetch: GET /telemetry/my-reports : 500 boom"]]);
    await s.refresh();
    expect([s.enabled, s.items, localStorage.getItem("zentrova.myReports.enabled")]).toEqual([false, [], "0"]);
  });
});
