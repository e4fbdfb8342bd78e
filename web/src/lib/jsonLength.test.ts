import { describe, expect, it } from "vitest";
import { jsonLength } from "./jsonLength";

describe("jsonLength", () => {
  const cyclic: Record<string, unknown> = {};
  cyclic.self = cyclic;
  const shared = { a: 1 };
  it.each([
    ["a plain text", "bonjour"],
    ["quotes, backslashes and the short escapes", 'a "b" \\ c\n\t\r\b\f'],
    ["other control characters", "\u0000\u0001\u001f\u007f"],
    ["accents and a pair of surrogates", "é à 😀"],
    ["lone surrogates", "\ud83d x \ude00 \udc00\ud800"],
    ["pairs among escapes, repeated", '😀\n"😀\\'.repeat(100)],
    ["a pair beside a lone half", "\ud83d\ude00\ude00\ud83d"],
    ["numbers", [0, -0, 1.5, -1e21, 1e-7, NaN, Infinity]],
    ["flags and nothing", [true, false, null]],
    ["holes JSON writes as null", [undefined, () => 1, Symbol("s")]],
    ["keys left out", { a: undefined, b: () => 1, c: 2 }],
    ["escaped keys", { 'k"\n': 1, é: "x" }],
    ["a date", { at: new Date(0) }],
    ["a value met twice but not in a cycle", [shared, { shared }]],
    ["nested records and lists", { messages: [{ id: 1, type: "user", content: "Question\n\n- un **point**" }, { id: 2, images: [], usage: { tok_in: 3 } }], title: "T" }],
    ["an empty record and list", [{}, []]],
    ["a key that is not enumerable", Object.defineProperty({ a: 1 }, "hid", { value: 2, enumerable: false })],
  ])("%s", (_label, value) => expect(jsonLength(value)).toBe(JSON.stringify(value).length));

  it("counts a text's characters and quotes only when told to leave escapes out", () => {
    expect(jsonLength({ t: 'a"\n😀' }, false)).toBe(JSON.stringify({ t: "a__😀" }).length);
  });

  it("writes nothing where JSON.stringify writes nothing, and throws where it throws", () => {
    expect(jsonLength(undefined)).toBeUndefined();
    expect(jsonLength(() => 1)).toBeUndefined();
    expect(() => jsonLength(cyclic)).toThrow();
    expect(() => jsonLength({ n: 10n })).toThrow();
  });
});
