import { afterEach, describe, expect, it, vi } from "vitest";
import {
  BATCH_MAX_CALLS,
  decodeAnswer,
  holdCallsUntil,
  makeTransport,
  parseFragment,
  setCallCoalescing,
  TURNED_AWAY_RETRIES,
  type Transport,
} from "./transport.ts";
import { parseEventFrames } from "./event.ts";
import { fakeIpcServer } from "$lib/testing/fakeIpcServer";

describe("shell transport", () => {
  it.each([
    ["#zvk=abc&zvl=main", { key: "abc", label: "main" }],
    ["zvk=k%2F1&zvl=conv-2", { key: "k/1", label: "conv-2" }],
    ["#zvk=abc", null],
    ["", null],
  ])("reads the fragment %j", (hash, identity) => {
    expect(parseFragment(hash)).toEqual(identity);
  });

  it.each([
    ["headless", "http:", "/ipc/plugin%3Astore%7Cget"],
    ["windowed", "zentrova:", "zentrova://localhost/__ipc/plugin%3Astore%7Cget"],
  ])("posts %s calls with the key and the window label", async (_kind, protocol, url) => {
    const fetchImpl = vi.fn(async () => new Response('{"a":1}', { status: 200 }));
    const t = makeTransport({ key: "K", label: "main" }, protocol, fetchImpl as unknown as typeof fetch);
    await expect(t.post("plugin:store|get", { path: "settings.json", key: "x" })).resolves.toEqual({ a: 1 });
    expect(fetchImpl).toHaveBeenCalledWith(url, {
      method: "POST",
      headers: { "X-Zv-Key": "K", "X-Zv-Window": "main", "Content-Type": "application/json" },
      body: '{"path":"settings.json","key":"x"}',
    });
  });

  it("sends the raw-body command's bytes as they are", async () => {
    const fetchImpl = vi.fn(async (_u: string, _i: RequestInit) => new Response('"text"', { status: 200 }));
    const t = makeTransport({ key: "K", label: "main" }, "http:", fetchImpl as unknown as typeof fetch);
    const bytes = new Uint8Array([37, 80, 68, 70]);
    await t.post("pdf_extract_text_bytes", bytes);
    const init = fetchImpl.mock.calls[0]![1];
    expect((init.headers as Record<string, string>)["Content-Type"]).toBe("application/octet-stream");
    expect(init.body).toBe(bytes);
  });

  it.each([
    [200, "null", { ok: null }],
    [200, "", { ok: null }],
    [400, '"Command x not found"', { err: "Command x not found" }],
    [400, "plain", { err: "plain" }],
    [403, "", { err: "IPC HTTP 403" }],
  ])("decodes status %s body %j", async (status, body, expected) => {
    const outcome = await decodeAnswer(new Response(body, { status })).then(
      (ok) => ({ ok }),
      (err: unknown) => ({ err }),
    );
    expect(outcome).toEqual(expected);
  });

  it.each([
    ['{"image_b64":"iVBO","bytes":3,"window_id":4366364484126727356,"capture_via":"x"}', "4366364484126727356", 3],
    ['{"window_id" : 9223372036854775807}', "9223372036854775807", undefined],
    ['{"window_id":3476900567878811119,"note":"\\"window_id\\":1"}', "3476900567878811119", undefined],
    ['{"window_id":42}', "42", undefined],
    ['{"window_id":"deja"}', "deja", undefined],
  ])("keeps the named integers of %s exact", async (body, windowId, bytes) => {
    const answer = (await decodeAnswer(new Response(body, { status: 200 }), ["window_id"])) as Record<string, unknown>;
    expect(answer.window_id).toBe(windowId);
    expect(answer.bytes).toBe(bytes);
  });

  it("splits event-stream frames and keeps the unfinished rest", () => {
    const { events, rest } = parseEventFrames(
      ': ping\n\ndata: {"event":"session-state-changed","payload":{"conv_id":"c"}}\n\ndata: {"event":"bg-job-fin',
    );
    expect(events).toEqual([{ event: "session-state-changed", payload: { conv_id: "c" } }]);
    expect(rest).toBe('data: {"event":"bg-job-fin');
  });
});

type Settled = { ok: unknown } | { err: unknown };
const settled = (p: Promise<unknown>): Promise<Settled> => p.then((ok) => ({ ok }), (err: unknown) => ({ err }));

describe("calls of one turn in one request", () => {
  afterEach(() => setCallCoalescing(false));

  const handlers = {
    js_boot_probe: () => 2,
    runtime_app_identity: () => ({ version: "zvd_1.0.663", git_sha: "9ba77777f" }),
    settings_load: () => null,
    fts_set_reindex_mode: ({ delta }: { delta: unknown }) => {
      if (typeof delta !== "boolean") throw "invalid args `delta` for command `fts_set_reindex_mode`: invalid type";
      return delta;
    },
    "plugin:store|get": ({ key }: { key: string }) => (key === "x" ? { a: [1, "é"] } : null),
    "plugin:window|is_visible": () => {
      throw "Command plugin:window|is_visible not allowed by ACL";
    },
    ui_issue_capture_webview: () => ({ window_id: 1 }),
  };
  const calls: Array<[string, Record<string, unknown>]> = [
    ["js_boot_probe", {}],
    ["runtime_app_identity", {}],
    ["settings_load", {}],
    ["fts_set_reindex_mode", { delta: true }],
    ["fts_set_reindex_mode", { delta: "oui" }],
    ["plugin:store|get", { path: "settings.json", key: "x" }],
    ["plugin:store|get", { path: "settings.json", key: "y" }],
    ["plugin:window|is_visible", {}],
    ["webview_heartbeat", { counters: { boot_offer: { op: "begin", boot_id: "b" } } }],
  ];
  const issueAll = (t: Transport) => Promise.all(calls.map(([cmd, args]) => settled(t.post(cmd, args))));

  it("settles each call of a batch as it would settle alone, in one round trip", async () => {
    const lone = fakeIpcServer(handlers);
    const expected = await issueAll(makeTransport({ key: "K", label: "main" }, "http:", lone.fetch));
    expect(lone.rounds()).toHaveLength(calls.length);

    setCallCoalescing(true);
    const together = fakeIpcServer(handlers);
    const outcomes = await issueAll(makeTransport({ key: "K", label: "main" }, "http:", together.fetch));
    expect(outcomes).toEqual(expected);
    expect(together.rounds()).toEqual([calls.map(([cmd]) => cmd)]);
    expect(together.requests[0]!.body).toEqual(calls.map(([cmd, args]) => ({ cmd, args })));
    // What the comparison covers: results, errors and the missing-command text.
    expect(outcomes[3]).toEqual({ ok: true });
    expect(outcomes[4]).toEqual({ err: "invalid args `delta` for command `fts_set_reindex_mode`: invalid type" });
    expect(outcomes[8]).toEqual({ err: "Command webview_heartbeat not found" });
  });

  it.each([
    ["raw bytes", "pdf_extract_text_bytes", new Uint8Array([37, 80, 68, 70]), undefined],
    ["exact integers asked for", "ui_issue_capture_webview", {}, ["window_id"]],
    ["a call that may wait on the network", "plugin:http|fetch_send", { rid: 1 }, undefined],
    ["a call that may wait on a child process", "exec_bash", { args: {} }, undefined],
    ["a large body", "append_park_event", { entry: "x".repeat(300_000) }, undefined],
  ] as const)("sends %s alone, after the calls issued before it and before those after it", async (_what, cmd, args, exact) => {
    setCallCoalescing(true);
    const server = fakeIpcServer(handlers);
    const t = makeTransport({ key: "K", label: "main" }, "http:", server.fetch);
    await Promise.all([
      settled(t.post("js_boot_probe", {})),
      settled(t.post(cmd, args as Record<string, unknown>, exact)),
      settled(t.post("settings_load", {})),
    ]);
    // The order the page issued them in is the order the back end receives them.
    expect(server.rounds()).toEqual([["js_boot_probe"], [cmd], ["settings_load"]]);
    if (args instanceof Uint8Array) expect(server.requests[1]!.contentType).toBe("application/octet-stream");
  });

  it("sends every call alone while coalescing is off, and a lone call of a turn as itself", async () => {
    const server = fakeIpcServer(handlers);
    const t = makeTransport({ key: "K", label: "main" }, "http:", server.fetch);
    await Promise.all([t.post("js_boot_probe", {}), t.post("settings_load", {})]);
    setCallCoalescing(true);
    await t.post("js_boot_probe", {});
    // A call issued after an answer came back is a turn of its own.
    await t.post("settings_load", {});
    expect(server.rounds()).toEqual([["js_boot_probe"], ["settings_load"], ["js_boot_probe"], ["settings_load"]]);
  });

  it.each([
    ["released", (release: () => void) => release()],
    ["given up", (_release: () => void, giveUp: () => void) => giveUp()],
  ])("holds the calls of a hold until it is %s, then sends them in their order as one turn", async (_what, end) => {
    setCallCoalescing(true);
    const server = fakeIpcServer(handlers);
    const t = makeTransport({ key: "K", label: "main" }, "http:", server.fetch);
    let release!: () => void;
    let giveUp!: () => void;
    holdCallsUntil(new Promise<void>((ok, no) => ((release = ok), (giveUp = () => no(new Error("no frame"))))));
    const outcomes = Promise.all([
      settled(t.post("js_boot_probe", {})),
      settled(t.post("runtime_app_identity", {})),
      settled(t.post("exec_bash", { args: {} })),
      settled(t.post("ui_issue_capture_webview", {}, ["window_id"])),
      settled(t.post("settings_load", {})),
    ]);
    await new Promise((r) => setTimeout(r, 20));
    expect(server.rounds()).toEqual([]);
    end(release, giveUp);
    const [probe, identity, , capture] = await outcomes;
    // Each answered as alone; what goes alone still goes alone, between the batches around it.
    expect([probe, identity, capture]).toEqual([{ ok: 2 }, { ok: handlers.runtime_app_identity() }, { ok: { window_id: "1" } }]);
    expect(server.rounds()).toEqual([["js_boot_probe", "runtime_app_identity"], ["exec_bash"], ["ui_issue_capture_webview"], ["settings_load"]]);
    // Once over, a call leaves in its own turn again.
    await t.post("settings_load", {});
    expect(server.rounds()).toHaveLength(5);
  });

  it.each([
    ["more calls than one batch holds", Array.from({ length: BATCH_MAX_CALLS + 1 }, () => ({})), [BATCH_MAX_CALLS, 1]],
    ["more text than one batch holds", Array.from({ length: 5 }, () => ({ entry: "é".repeat(250_000) })), [4, 1]],
  ])("splits %s into several requests, each call answered", async (_what, bodies, sizes) => {
    setCallCoalescing(true);
    const server = fakeIpcServer({ append_park_event: () => null });
    const t = makeTransport({ key: "K", label: "main" }, "http:", server.fetch);
    const outcomes = await Promise.all(bodies.map((b) => settled(t.post("append_park_event", b))));
    expect(outcomes).toEqual(bodies.map(() => ({ ok: null })));
    expect(server.rounds().map((r) => r.length)).toEqual(sizes);
  });

  it.each([
    ["refused whole", async () => new Response('"invalid batch: more than 64 calls in one batch"', { status: 400 }), { err: "invalid batch: more than 64 calls in one batch" }],
    ["dropped for a wrong key", async () => new Response("", { status: 403 }), { err: "IPC HTTP 403" }],
    ["answered short", async () => new Response('[{"ok":true,"value":1}]', { status: 200 }), "short"],
    ["never arrived", async () => { throw new TypeError("Failed to fetch"); }, { err: new TypeError("Failed to fetch") }],
  ] as const)("fails every call of a batch %s with its reason", async (_what, reply, expected) => {
    setCallCoalescing(true);
    const t = makeTransport({ key: "K", label: "main" }, "http:", vi.fn(reply) as unknown as typeof fetch);
    const outcomes = await Promise.all([settled(t.post("js_boot_probe", {})), settled(t.post("settings_load", {}))]);
    if (expected === "short") expect(outcomes).toEqual([{ ok: 1 }, { err: "IPC batch: no answer for settings_load" }]);
    else expect(outcomes).toEqual([expected, expected]);
  });
});

describe("calls the host turned away before reading them", () => {
  afterEach(() => {
    vi.useRealTimers();
    setCallCoalescing(false);
  });

  const turnedAway = () => new Response("too many connections waiting", { status: 503, headers: { "Retry-After": "1" } });

  it("sends a call again after the wait its 503 asks for, and settles it with the next answer", async () => {
    vi.useFakeTimers();
    const answers = [turnedAway(), turnedAway(), new Response('{"a":1}', { status: 200 })];
    const fetchImpl = vi.fn(async () => answers.shift()!);
    const t = makeTransport({ key: "K", label: "main" }, "http:", fetchImpl as unknown as typeof fetch);
    const call = settled(t.post("fast_cmd", {}));
    await vi.advanceTimersByTimeAsync(999);
    expect(fetchImpl).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(fetchImpl).toHaveBeenCalledTimes(2);
    await vi.advanceTimersByTimeAsync(1000);
    expect(await call).toEqual({ ok: { a: 1 } });
    expect(fetchImpl).toHaveBeenCalledTimes(3);
  });

  it("sends a turned-away batch again whole, each call settled from the answer that came", async () => {
    vi.useFakeTimers();
    setCallCoalescing(true);
    const answers = [turnedAway(), new Response('[{"ok":true,"value":1},{"ok":false,"error":"e"}]', { status: 200 })];
    const fetchImpl = vi.fn(async (_u: string, _i: RequestInit) => answers.shift()!);
    const t = makeTransport({ key: "K", label: "main" }, "http:", fetchImpl as unknown as typeof fetch);
    const calls = [settled(t.post("a", {})), settled(t.post("b", {}))];
    await vi.runAllTimersAsync();
    expect(await Promise.all(calls)).toEqual([{ ok: 1 }, { err: "e" }]);
    expect(fetchImpl.mock.calls.map(([, init]) => init.body)).toEqual([
      '[{"cmd":"a","args":{}},{"cmd":"b","args":{}}]',
      '[{"cmd":"a","args":{}},{"cmd":"b","args":{}}]',
    ]);
  });

  it.each([
    ["a host that keeps turning it away", () => turnedAway(), 1 + TURNED_AWAY_RETRIES],
    ["a 503 without Retry-After", () => new Response("", { status: 503 }), 1],
    ["a Retry-After that is a date", () => new Response("", { status: 503, headers: { "Retry-After": "Wed, 21 Oct 2026 07:28:00 GMT" } }), 1],
  ])("gives up on %s with the HTTP failure", async (_what, answer, attempts) => {
    vi.useFakeTimers();
    const fetchImpl = vi.fn(async () => answer());
    const t = makeTransport({ key: "K", label: "main" }, "http:", fetchImpl as unknown as typeof fetch);
    const call = settled(t.post("fast_cmd", {}));
    await vi.runAllTimersAsync();
    expect(await call).toEqual({ err: "IPC HTTP 503" });
    expect(fetchImpl).toHaveBeenCalledTimes(attempts);
  });
});
