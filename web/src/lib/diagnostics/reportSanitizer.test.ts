import { describe, expect, it } from "vitest";
import { joinConsoleArguments, redactionMarker, sanitizeReport } from "./reportSanitizer.ts";

const marker = /^\[redacted:\d+:[0-9a-f]{8}\]$/;

describe("the report sanitizer", () => {
  it.each([
    ["a bearer token", { message: "GET /ai/models Authorization: Bearer zk_live_abcdefghijkl" }, { message: "GET /ai/models Authorization: Bearer [redacted:secret]" }],
    ["the dictation socket's key", { error_url: "wss://api.zentrova.fr/ai/transcribe/ws?api_key=zk_0123456789abcdef&x=1" }, { error_url: "wss://api.zentrova.fr/ai/transcribe/ws?api_key=[redacted:secret]&x=1" }],
    ["a password assignment", { message: 'login failed {"password":"hunter2!"}' }, { message: 'login failed {"password":"[redacted:secret]"}' }],
    ["a provider key", { message: "cle sk-proj-abcdefghijklmnop refusée" }, { message: "cle [redacted:secret] refusée" }],
    ["home folders", { message: "ENOENT /home/anna/p/x.ts and C:\\Users\\Anna\\p\\y.ts" }, { message: "ENOENT ~/p/x.ts and ~\\p\\y.ts" }],
    ["functions and symbols dropped", { checkpoint: "x", fn: () => 1, sym: Symbol("s") }, { checkpoint: "x" }],
    ["big integers as text", { count: 12345678901234567890n }, { count: "12345678901234567890" }],
    ["numbers, booleans and null kept", { n: 1.5, b: false, z: null }, { n: 1.5, b: false, z: null }],
  ])("redacts %s", (_name, input, expected) => {
    expect(sanitizeReport(input as Record<string, unknown>)).toEqual(expected);
  });

  it("folds content keys and conversation-like texts unless consented", () => {
    const out = sanitizeReport({
      prompt: "écris-moi un poème",
      messages: [{ role: "user", content: "bonjour" }],
      detail: '{"role":"assistant","content":"salut"}',
      tool_args_excerpt: { old_str: "a", new_str: "b" },
      nested: { deep: { text: "secret de famille" } },
    });
    expect(out.prompt).toMatch(marker);
    expect(out.messages).toMatch(marker);
    expect(out.detail).toMatch(marker);
    expect(out.tool_args_excerpt).toMatch(marker);
    expect((out.nested as any).deep.text).toMatch(marker);
    expect(sanitizeReport({ tool_args_excerpt: { old_str: "a", new_str: "b" } }, ["tool_args_excerpt"])).toEqual({ tool_args_excerpt: { old_str: "a", new_str: "b" } });
  });

  it("cuts long texts and stacks, caps arrays and folds deep values", () => {
    const tagged = "[chat] " + "x".repeat(4993);
    const plain = "ceci est une phrase ordinaire ".repeat(14).slice(0, 400);
    const stack = "at f (a.js:1:1)\n".repeat(750);
    const out = sanitizeReport({ message: tagged, note: plain, stacktrace: stack, events: Array.from({ length: 1500 }, (_, i) => i), list: Array(25).fill("v") });
    expect(out.message).toBe(tagged.slice(0, 120) + "… " + redactionMarker(tagged));
    expect(out.note).toBe(redactionMarker(plain));
    expect(out.stacktrace).toBe(stack.slice(0, 10_000) + "… " + redactionMarker(stack));
    expect((out.events as number[])[0]).toBe(500);
    expect(out.events_truncated).toBe(500);
    expect(out.list).toHaveLength(20);
    expect(out.list_truncated).toBe(5);
    const deep = sanitizeReport({ a: { b: { c: { d: { e: { f: { g: { h: 1 } } } } } } } });
    expect(JSON.stringify(deep)).toMatch(/\[redacted:\d+:[0-9a-f]{8}\]/);
    const circular: Record<string, unknown> = { name: "loop" };
    circular.self = circular;
    expect(() => sanitizeReport({ circular })).not.toThrow();
  });

  it("joins console arguments, each sanitized as a string", () => {
    expect(joinConsoleArguments(["[chat] échec", new TypeError("boom"), { a: 1 }, "password=hunter22"])).toBe('[chat] échec TypeError: boom {"a":1} password=[redacted:secret]');
  });
});
