import { describe, expect, it, vi } from "vitest";
import {
  ABANDONED_TEXT, DRAFT_PREFIX, NO_KEY_TEXT, abandonedMessage, newIdempotencyKey, pendingDraftKeys, postDraft, readDraft, saveDraft,
  startIssueQueue, type PendingDraft, type QueueEnv,
} from "./issueQueue";

class MemoryStorage implements Storage {
  map = new Map<string, string>();
  failWrites = false;
  get length() { return this.map.size; }
  clear() { this.map.clear(); }
  getItem(k: string) { return this.map.get(k) ?? null; }
  key(i: number) { return [...this.map.keys()][i] ?? null; }
  removeItem(k: string) { this.map.delete(k); }
  setItem(k: string, v: string) {
    if (this.failWrites) throw new DOMException("quota", "QuotaExceededError");
    this.map.set(k, v);
  }
}

function envWith(answer: () => Promise<Response>, key: string | null = "sk-test") {
  const storage = new MemoryStorage();
  const timers: Array<{ fn: () => void; ms: number }> = [];
  const calls: Array<{ url: string; init: RequestInit }> = [];
  const env: QueueEnv = {
    storage,
    fetch: (url, init) => {
      calls.push({ url, init });
      return answer();
    },
    apiBase: () => "http://maker.test",
    apiKey: async () => key,
    now: () => 10 * 24 * 3600 * 1000,
    setTimer: (fn, ms) => timers.push({ fn, ms }),
  };
  return { env, storage, timers, calls };
}

const draft = (over: Partial<PendingDraft> = {}): PendingDraft => ({
  idempotencyKey: "k-1", payload: { comment: "x" }, createdAt: 10 * 24 * 3600 * 1000 - 1000, attempts: 0, ...over,
});

describe("postDraft", () => {
  it.each([
    [200, false, null],
    [413, false, "POST /telemetry/ui-issues : 413 too big"],
    [401, false, "POST /telemetry/ui-issues : 401 too big"],
    [500, true, "POST /telemetry/ui-issues : 500 too big"],
  ])("status %i keeps the draft: %s", async (status, kept, error) => {
    const { env, storage, calls } = envWith(async () => new Response(status === 200 ? "{}" : "too big", { status }));
    saveDraft(storage, draft());
    const sent = postDraft(env, draft());
    if (error) await expect(sent).rejects.toThrow(error);
    else await sent;
    expect(readDraft(storage, "k-1")?.attempts ?? null).toBe(kept ? 1 : null);
    const headers = calls[0]!.init.headers as Record<string, string>;
    expect(calls[0]!.url).toBe("http://maker.test/telemetry/ui-issues");
    expect(headers["Idempotency-Key"]).toBe("k-1");
    expect(headers.Authorization).toBe("Bearer sk-test");
  });

  it("fails before any request without a key, and a network failure counts an attempt", async () => {
    const none = envWith(async () => new Response("{}"), null);
    saveDraft(none.storage, draft());
    await expect(postDraft(none.env, draft())).rejects.toThrow(NO_KEY_TEXT);
    expect(none.calls).toHaveLength(0);
    expect(readDraft(none.storage, "k-1")?.attempts).toBe(0);
    const offline = envWith(async () => { throw new TypeError("Failed to fetch"); });
    await expect(postDraft(offline.env, draft({ attempts: 1 }))).rejects.toThrow("Failed to fetch");
    expect(readDraft(offline.storage, "k-1")?.attempts).toBe(2);
  });
});

describe("startIssueQueue", () => {
  it("schedules by earlier failures, drops old and unreadable drafts, abandons after three", async () => {
    const { env, storage, timers } = envWith(async () => new Response("boom", { status: 500 }));
    saveDraft(storage, draft({ idempotencyKey: "fresh" }));
    saveDraft(storage, draft({ idempotencyKey: "once", attempts: 1 }));
    saveDraft(storage, draft({ idempotencyKey: "twice", attempts: 2 }));
    saveDraft(storage, draft({ idempotencyKey: "old", createdAt: 0 }));
    saveDraft(storage, draft({ idempotencyKey: "done", attempts: 3 }));
    storage.setItem(DRAFT_PREFIX + "broken", "{not json");
    const abandoned: Array<[string, number, string]> = [];
    const submit = vi.fn((d: PendingDraft) => postDraft(env, d));
    const count = startIssueQueue(env, submit, (d, e) => abandoned.push([d.idempotencyKey, d.attempts, abandonedMessage(d, e)]));
    expect(count).toBe(3);
    expect(timers.map((t) => t.ms)).toEqual([5000, 20000, 60000]);
    expect(pendingDraftKeys(storage).sort()).toEqual(["fresh", "once", "twice"]);
    expect(abandoned).toEqual([["done", 3, "Draft done abandonné après 3 tentatives: " + ABANDONED_TEXT]]);

    // The third failure of "twice" abandons it; "once" waits 60 s after its second.
    timers[2]!.fn();
    timers[1]!.fn();
    await vi.waitFor(() => expect(abandoned).toHaveLength(2));
    expect(abandoned[1]![0]).toBe("twice");
    expect(timers.at(-1)?.ms).toBe(60000);
    expect(pendingDraftKeys(storage).sort()).toEqual(["fresh", "once"]);
  });

  it("makes version-4 keys", () => {
    expect(newIdempotencyKey()).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
  });

  it("a full storage only logs", () => {
    const { storage } = envWith(async () => new Response("{}"));
    storage.failWrites = true;
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    expect(saveDraft(storage, draft())).toBe(false);
    expect(warn.mock.calls[0]![0]).toBe("[ui-issue-queue] saveDraft failed (quota?):");
    warn.mockRestore();
  });
});
