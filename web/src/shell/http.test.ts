import { afterEach, describe, expect, it } from "vitest";
import { installFakeShell, type FakeShell } from "$lib/testing/fakeShell";
import { fetch as shellFetch } from "./http.ts";

const b64 = (text: string) => Buffer.from(text, "utf8").toString("base64");
const bytesOf = (base64: string) => [...Buffer.from(base64, "base64")];

interface Deferred<T> {
  promise: Promise<T>;
  resolve: (v: T) => void;
  reject: (e: unknown) => void;
}
function deferred<T>(): Deferred<T> {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => ((resolve = res), (reject = rej)));
  return { promise, resolve, reject };
}

const head = (over: Record<string, unknown> = {}) => ({
  status: 200,
  statusText: "OK",
  url: "http://127.0.0.1:8001/ai/proxy",
  headers: [
    ["content-type", "text/event-stream"],
    ["accept-encoding", "gzip"],
  ],
  rid: 7,
  ...over,
});

/** A back end whose reads answer only when the test hands them a chunk. */
function streamingShell(): { shell: FakeShell; reads: Array<Deferred<{ data: string; done: boolean }>> } {
  const reads: Array<Deferred<{ data: string; done: boolean }>> = [];
  const shell = installFakeShell({
    "plugin:http|fetch": () => 7,
    "plugin:http|fetch_send": () => head(),
    "plugin:http|fetch_read_body": () => {
      const d = deferred<{ data: string; done: boolean }>();
      reads.push(d);
      return d.promise;
    },
    "plugin:http|fetch_cancel": () => null,
    "plugin:http|fetch_cancel_body": () => null,
  });
  return { shell, reads };
}

const settle = () => new Promise((r) => setTimeout(r, 0));

describe("fetch through the shell's HTTP service", () => {
  let shell: FakeShell | null = null;
  afterEach(() => shell?.uninstall());

  it("sends method, address, headers and body, and streams the body chunk by chunk on demand", async () => {
    const s = streamingShell();
    shell = s.shell;
    const res = await shellFetch("http://127.0.0.1:8001/ai/proxy", {
      method: "post",
      headers: { Authorization: "Bearer k", Accept: "text/event-stream" },
      body: '{"a":1}',
    });
    const sent = shell.callsOf("plugin:http|fetch")[0]!.args as any;
    expect(sent.method).toBe("POST");
    expect(sent.url).toBe("http://127.0.0.1:8001/ai/proxy");
    expect(sent.headers).toEqual(
      expect.arrayContaining([
        ["authorization", "Bearer k"],
        ["accept", "text/event-stream"],
        ["content-type", "text/plain;charset=UTF-8"],
      ]),
    );
    expect(Buffer.from(sent.body, "base64").toString()).toBe('{"a":1}');
    expect(shell.callsOf("plugin:http|fetch_send")[0]!.args).toEqual({ rid: 7 });

    expect(res.status).toBe(200);
    expect(res.ok).toBe(true);
    expect(res.headers.get("accept-encoding")).toBe("gzip");
    expect(res.url).toBe("http://127.0.0.1:8001/ai/proxy");
    expect(res.redirected).toBe(false);
    await settle();
    expect(shell.callsOf("plugin:http|fetch_read_body")).toHaveLength(0);

    const reader = res.body!.getReader();
    const decoder = new TextDecoder();
    const first = reader.read();
    await settle();
    s.reads[0]!.resolve({ data: b64("data: one\n\n"), done: false });
    expect(decoder.decode((await first).value)).toBe("data: one\n\n");
    const second = reader.read();
    await settle();
    s.reads[1]!.resolve({ data: b64("data: two\n\n"), done: true });
    expect(decoder.decode((await second).value)).toBe("data: two\n\n");
    expect((await reader.read()).done).toBe(true);
    expect(shell.callsOf("plugin:http|fetch_read_body").map((c) => c.args)).toEqual([{ rid: 7 }, { rid: 7 }]);
    expect(shell.callsOf("plugin:http|fetch_cancel_body")).toHaveLength(0);
  });

  it.each([
    ["text", "héllo", [...Buffer.from("héllo")]],
    ["Uint8Array (gzip bytes)", new Uint8Array([0x1f, 0x8b, 0, 255]), [0x1f, 0x8b, 0, 255]],
    ["ArrayBuffer", new Uint8Array([1, 2, 3]).buffer, [1, 2, 3]],
    ["Blob", new Blob([new Uint8Array([9, 0, 9])]), [9, 0, 9]],
  ])("carries a %s body as its bytes", async (_kind, body, bytes) => {
    shell = installFakeShell({ "plugin:http|fetch": () => 1, "plugin:http|fetch_send": () => head({ rid: 1 }) });
    await shellFetch("http://127.0.0.1:8001/x", { method: "POST", body: body as BodyInit });
    expect(bytesOf((shell.callsOf("plugin:http|fetch")[0]!.args as any).body)).toEqual(bytes);
  });

  it("sends a GET without a body and gives the final address of a redirect", async () => {
    shell = installFakeShell({
      "plugin:http|fetch": () => 2,
      "plugin:http|fetch_send": () => head({ rid: 2, url: "http://127.0.0.1:8001/b" }),
    });
    const res = await shellFetch(new URL("http://127.0.0.1:8001/a"));
    expect(shell.callsOf("plugin:http|fetch")[0]!.args).toMatchObject({ method: "GET", body: null });
    expect(res.url).toBe("http://127.0.0.1:8001/b");
    expect(res.redirected).toBe(true);
  });

  it("gives a HEAD answer of any status without a body and frees it at once", async () => {
    shell = installFakeShell({
      "plugin:http|fetch": () => 3,
      "plugin:http|fetch_send": () => head({ rid: 3, status: 404, statusText: "Not Found", headers: [] }),
      "plugin:http|fetch_cancel_body": () => null,
    });
    const res = await shellFetch("http://127.0.0.1:8001/health", { method: "HEAD", cache: "no-store" });
    expect(res.status).toBe(404);
    expect(res.ok).toBe(false);
    expect(res.body).toBeNull();
    expect(shell.callsOf("plugin:http|fetch_cancel_body").map((c) => c.args)).toEqual([{ rid: 3 }]);
  });

  it("rejects a refused address with the scope's text, as a TypeError", async () => {
    shell = installFakeShell({
      "plugin:http|fetch": () => {
        throw "url not allowed on the configured scope: http://example.com/";
      },
    });
    const err = await shellFetch("http://example.com/").catch((e) => e);
    expect(err).toBeInstanceOf(TypeError);
    expect(err.message).toBe("url not allowed on the configured scope: http://example.com/");
  });

  it("rejects a network failure of the send", async () => {
    shell = installFakeShell({
      "plugin:http|fetch": () => 4,
      "plugin:http|fetch_send": () => {
        throw "error sending request for url (http://127.0.0.1:8001/): Couldn't connect to server";
      },
    });
    await expect(shellFetch("http://127.0.0.1:8001/")).rejects.toThrow(/error sending request/);
  });

  it("sends nothing when the signal is already aborted", async () => {
    const s = streamingShell();
    shell = s.shell;
    const ctl = new AbortController();
    ctl.abort();
    const err = await shellFetch("http://127.0.0.1:8001/", { signal: ctl.signal }).catch((e) => e);
    expect(err).toBeInstanceOf(DOMException);
    expect(err.name).toBe("AbortError");
    expect(shell.calls).toHaveLength(0);
  });

  it("cancels the request when aborted before the head, and rejects at once", async () => {
    const send = deferred<unknown>();
    shell = installFakeShell({
      "plugin:http|fetch": () => 5,
      "plugin:http|fetch_send": () => send.promise,
      "plugin:http|fetch_cancel": () => {
        send.reject("the request was aborted");
        return null;
      },
    });
    const ctl = new AbortController();
    const pending = shellFetch("http://127.0.0.1:8001/", { signal: ctl.signal });
    await settle();
    ctl.abort();
    const err = await pending.catch((e) => e);
    expect(err.name).toBe("AbortError");
    expect(shell.callsOf("plugin:http|fetch_cancel").map((c) => c.args)).toEqual([{ rid: 5 }]);
  });

  it("keeps the abort reason the caller gave, as the page's fetch does", async () => {
    const s = streamingShell();
    shell = s.shell;
    const ctl = new AbortController();
    ctl.abort("user_stop");
    await expect(shellFetch("http://127.0.0.1:8001/", { signal: ctl.signal })).rejects.toBe("user_stop");
  });

  it("cancels the body when aborted during a read, which rejects with an AbortError", async () => {
    const s = streamingShell();
    shell = s.shell;
    const ctl = new AbortController();
    const res = await shellFetch("http://127.0.0.1:8001/", { signal: ctl.signal });
    const reader = res.body!.getReader();
    const read = reader.read();
    await settle();
    ctl.abort();
    const err = await read.catch((e) => e);
    expect(err.name).toBe("AbortError");
    expect(shell.callsOf("plugin:http|fetch_cancel_body").map((c) => c.args)).toEqual([{ rid: 7 }]);
    expect(shell.callsOf("plugin:http|fetch_cancel")).toHaveLength(0);
    // The back end's late answer to the read changes nothing.
    s.reads[0]!.reject("the request was aborted");
    await settle();
  });

  it("frees the body when the reader cancels it", async () => {
    const s = streamingShell();
    shell = s.shell;
    const res = await shellFetch("http://127.0.0.1:8001/");
    await res.body!.cancel();
    expect(shell.callsOf("plugin:http|fetch_cancel_body").map((c) => c.args)).toEqual([{ rid: 7 }]);
  });

  it("turns a failed body read into a stream error with the back end's text", async () => {
    const s = streamingShell();
    shell = s.shell;
    const res = await shellFetch("http://127.0.0.1:8001/");
    const text = res.text();
    await settle();
    s.reads[0]!.resolve({ data: b64("partial"), done: false });
    await settle();
    s.reads[1]!.reject("error reading the response body: Connection reset by peer");
    await expect(text).rejects.toThrow("error reading the response body: Connection reset by peer");
  });
});
