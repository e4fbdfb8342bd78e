import { describe, expect, it } from "vitest";
import { authoritativeRequest, fixlogStatusOf } from "./fixLog";

type Page = { status?: number; body: string } | Error;
const page = (items: unknown[], total: number): Page => ({ body: JSON.stringify({ items, total }) });
const item = (id8: string, comment = "la demande") => ({ id8, comment });

/** A fetch answering each status from its own list of pages, recording the addresses asked. */
function fakeFetch(byStatus: Record<string, Page[]>) {
  const asked: string[] = [];
  const fetcher = async (url: string, init: { headers: Record<string, string> }) => {
    asked.push(`${url} ${init.headers.Authorization}`);
    const status = new URL(url).searchParams.get("status")!;
    const next = byStatus[status]?.shift() ?? page([], 0);
    if (next instanceof Error) throw next;
    return { ok: (next.status ?? 200) < 400, status: next.status ?? 200, text: async () => next.body };
  };
  return { fetcher, asked };
}

const lookup = (byStatus: Record<string, Page[]>, id8 = "1a2b3c4d") => authoritativeRequest(id8, "zk-1", "http://maker/", fakeFetch(byStatus).fetcher);

describe("the initial request from the fix log", () => {
  it("takes the first status holding the id8, in the statuses' order", async () => {
    const f = fakeFetch({ ready: [page([item("1a2b3c4d", "depuis ready")], 1)], todo: [page([item("1a2b3c4d", "depuis todo")], 1)] });
    expect(await authoritativeRequest("1a2b3c4d", "zk-1", "http://maker/", f.fetcher)).toEqual({ request: "depuis ready" });
    expect(f.asked).toEqual([
      "http://maker/telemetry/fixlog-e2b8f1?status=in_progress&limit=500&offset=0 Bearer zk-1",
      "http://maker/telemetry/fixlog-e2b8f1?status=ready&limit=500&offset=0 Bearer zk-1",
    ]);
  });

  it("pages through 500 items at a time and matches an id's first 8 characters", async () => {
    const first = Array.from({ length: 500 }, (_, i) => ({ id: i.toString(16).padStart(8, "0") + "-rest" }));
    expect(await lookup({ todo: [page(first, 501), page([{ id: "1A2B3C4D-9999", comment: "trouvé" }], 501)] })).toEqual({ request: "trouvé" });
  });

  it.each<[string, Record<string, Page[]>, string]>([
    ["bad JSON", { in_progress: [{ body: "{nope" }] }, "lookup incomplet (in_progress : JSON invalide)"],
    ["not an object", { in_progress: [{ body: "[1]" }] }, "lookup incomplet (in_progress : réponse invalide)"],
    ["bad total", { in_progress: [{ body: '{"items":[],"total":-1}' }] }, "lookup incomplet (in_progress : items ou total invalide)"],
    ["unstable total", { ready: [page(Array.from({ length: 500 }, (_, i) => item(i.toString(16).padStart(8, "0"))), 600), page([item("ffffffff")], 700)] }, "lookup incomplet (ready : total instable)"],
    ["too large a page", { in_progress: [page([item("00000001"), item("00000002")], 1)] }, "lookup incomplet (in_progress : taille incohérente)"],
    ["early empty page", { in_progress: [page([], 3)] }, "lookup incomplet (in_progress : page vide prématurée)"],
    ["bad entry", { in_progress: [page([null], 1)] }, "lookup incomplet (in_progress : entrée invalide)"],
    ["bad identity", { in_progress: [page([item("xyz")], 1)] }, "lookup incomplet (in_progress : identité invalide)"],
    ["duplicate identity", { todo: [page([item("00000001"), item("00000001")], 2)] }, "lookup incomplet (todo : page répétée ou identité dupliquée)"],
    ["HTTP failure", { in_progress: [{ status: 503, body: "" }] }, "fixlog HTTP 503"],
    ["network failure", { in_progress: [new Error("connexion refusée")] }, "fixlog injoignable : connexion refusée"],
    ["empty comment", { done: [page([item("1a2b3c4d", " ")], 1)] }, "commentaire initial vide dans le fixlog"],
    ["not found", {}, "ui-issue:1a2b3c4d introuvable dans le fixlog"],
  ])("ends on %s", async (_name, byStatus, error) => {
    expect(await lookup(byStatus)).toEqual({ error });
  });

  it("stops at the hundredth page", async () => {
    const pages = Array.from({ length: 100 }, (_, p) => page(Array.from({ length: 500 }, (_, i) => item((p * 500 + i).toString(16).padStart(8, "0"))), 60_000));
    expect(await lookup({ in_progress: pages })).toEqual({ error: "lookup incomplet (in_progress : plafond de pagination atteint)" });
  });

  it("refuses a bad id8 and a missing key before asking anything", async () => {
    const f = fakeFetch({});
    expect(await authoritativeRequest("1a2b3c4", "zk", "http://m", f.fetcher)).toEqual({ error: "id8 invalide pour résoudre la demande initiale" });
    expect(await authoritativeRequest("1a2b3c4d", null, "http://m", f.fetcher)).toEqual({ error: "clé API absente : demande initiale autoritaire indisponible" });
    expect(f.asked).toEqual([]);
  });
});

describe("a repair's status in the fix log", () => {
  it.each<[string, Record<string, Page[]>, string | null, unknown]>([
    ["the first list holding it", { ready: [page([item("1a2b3c4d")], 1)], done: [page([item("1a2b3c4d")], 1)] }, "zk-1", { status: "ready" }],
    ["an id found nowhere", {}, "zk-1", { error: "ui-issue:1a2b3c4d introuvable dans le fixlog" }],
    ["a list that cannot be read", { in_progress: [{ status: 500, body: "" }] }, "zk-1", { error: "fixlog HTTP 500" }],
    ["no key", {}, null, { error: "clé API absente" }],
  ])("answers %s", async (_name, byStatus, key, answer) => {
    expect(await fixlogStatusOf("1a2b3c4d", key, "http://maker/", fakeFetch(byStatus).fetcher)).toEqual(answer);
  });
});
