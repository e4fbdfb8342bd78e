import { describe, expect, it } from "vitest";
import { applyEdit } from "./editLadder";
import { detectIndentStyle } from "./editLadder";

const edit = (T: string, oldStr: string, newStr: string, replaceAll = false) => applyEdit(T, { oldStr, newStr, replaceAll }, "f.ts", "");

describe("edit matching ladder", () => {
  it("matches LF text in a CRLF file and writes CRLF", () => {
    const r = edit("a\r\nb\r\nc\r\n", "a\nb", "x\ny");
    expect(r).toEqual({ ok: true, text: "x\r\ny\r\nc\r\n", line: 1, count: 1 });
  });

  it("re-indents a 4-space old text into a tab-indented file", () => {
    const T = "function f() {\n\tif (x) {\n\t\treturn 1;\n\t}\n}\n";
    const r = edit(T, "    if (x) {\n        return 1;\n    }", "    if (x) {\n        return 2;\n    }");
    expect(r.ok && r.text).toBe("function f() {\n\tif (x) {\n\t\treturn 2;\n\t}\n}\n");
  });

  it("matches straight quotes against one curly passage, but not two", () => {
    expect(edit("say “hi” now", 'say "hi"', "bye")).toMatchObject({ ok: true, text: "bye now" });
    const twice = edit("“hi” and “hi”", '"hi"', "x");
    expect(twice.ok).toBe(false);
  });

  it("matches lines whatever their surrounding blanks, re-indenting the new text", () => {
    const T = "  alpha\n    beta\n";
    expect(edit(T, "alpha  \n beta", "ALPHA\n  BETA")).toMatchObject({ ok: true, text: "  ALPHA\n    BETA\n" });
  });

  it("refuses several matches without replace_all, and counts them with it", () => {
    expect(edit("x x x", "x", "y")).toMatchObject({ ok: false, error: expect.stringMatching(/^old_str trouvé 3 fois dans f\.ts\. Utilise replace_all=true/) });
    expect(edit("x\nx\nx", "x", "y", true)).toEqual({ ok: true, text: "y\ny\ny", line: 1, count: 3 });
  });

  it("shows the real content around the anchor when nothing matches", () => {
    const r = edit("one\ntwo\nconst value = 1;\nfour\n", "const value = 1;\nfive", "z");
    expect(r.ok).toBe(false);
    if (!r.ok) {
      expect(r.error).toMatch(/^old_str introuvable dans f\.ts \(essais : strict, EOL, indent, strip-ws, unicode\)\. Excerpt cherché :\nconst value = 1;\nfive\n/);
      expect(r.error).toContain("Contenu réel autour de l'ancre (L3) :\n    1\tone\n    2\ttwo\n    3\tconst value = 1;");
    }
  });

  it.each([
    ["  a\n   b\n", { kind: "space", unit: 2 }],
    [" ".repeat(12) + "a\n" + " ".repeat(24) + "b\n", { kind: "space", unit: 8 }],
    ["    a\n        b\n", { kind: "space", unit: 4 }],
    ["    \tx\n  y\n", { kind: "space", unit: 2 }],
    ["    \tx\n", null],
    ["\ta\n  b\n", { kind: "tab", unit: 1 }],
    ["a\n   \n", null],
  ])("reads the indentation of %j as %j", (text, style) => expect(detectIndentStyle(text)).toEqual(style));
});
