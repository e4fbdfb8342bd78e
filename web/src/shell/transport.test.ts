import { describe, expect, it, vi } from "vitest";
import { decodeAnswer, makeTransport, parseFragment } from "./transport.ts";
import { parseEventFrames } from "./event.ts";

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
