import { describe, expect, it, vi } from "vitest";
import { execFileSync } from "node:child_process";
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { createRequire } from "node:module";
import { markdownToPdf, pdfStringLiteral, renderFileContent, STANDARD_WIDTHS, textWidth } from "./index";
import { tempDir } from "$lib/testing/tempDir";

vi.setConfig({ testTimeout: 60_000 });

function onDisk(pdf: string): string {
  const path = join(tempDir("zv-pdfw-"), "out.pdf");
  writeFileSync(path, Buffer.from(pdf, "latin1"));
  return path;
}
const check = (path: string) => execFileSync("qpdf", ["--check", path]).toString();
const text = (path: string, ...args: string[]) => execFileSync("pdftotext", [...args, path, "-"]).toString();

describe("fonts", () => {
  it("embeds the standard Helvetica metrics for codes 32 to 126", () => {
    const require = createRequire(import.meta.url);
    const sf = require("@pdf-lib/standard-fonts");
    for (const name of ["Helvetica", "Helvetica-Bold"] as const) {
      const font = sf.Font.load(name);
      const want = Array.from({ length: 95 }, (_v, i) => font.getWidthOfGlyph(sf.Encodings.WinAnsi.encodeUnicodeCodePoint(32 + i).name));
      expect(STANDARD_WIDTHS[name]).toEqual(want);
    }
  });

  it.each([
    ["≥ →", "(>= ->)"],
    ["(a\\b)", "(\\(a\\\\b\\))"],
    ["é€", "(\\351\\200)"],
    ["漢", "(?)"],
  ])("writes %j as %s", (input, literal) => {
    expect(pdfStringLiteral(input)).toBe(literal);
  });

  it("measures accented letters as their base letter and the euro at 556", () => {
    expect(textWidth("é", "F1", 1000)).toBe(textWidth("e", "F1", 1000));
    expect(textWidth("Š", "F2", 1000)).toBe(textWidth("S", "F2", 1000));
    expect(textWidth("€", "F1", 1000)).toBe(556);
    expect(textWidth("abc", "F3", 10)).toBe(18);
  });
});

describe("PDF from Markdown", () => {
  const md = [
    "# Rapport **annuel**",
    "",
    "Un paragraphe avec *emphase*, du `code` et un [lien](https://x.fr) ≥ 3 → fin.",
    "",
    "- premier",
    "  - imbriqué",
    "1. numéroté",
    "",
    "---",
    "```",
    "let x = 1;",
    "```",
    "| Nom | Valeur |",
    "|---|---|",
    ...Array.from({ length: 80 }, (_v, i) => `| ligne ${i} | ${i * 10} |`),
    "",
    `Mot ${"x".repeat(200)} fin`,
  ].join("\n");

  it("passes qpdf --check and reads back with symbols replaced, the header repeated and page footers", () => {
    const { pdf, pages, title } = markdownToPdf(md);
    expect(title).toBe("Rapport annuel");
    expect(pages).toBeGreaterThan(1);
    expect([...pdf].every((c) => c.charCodeAt(0) < 128)).toBe(true);
    const path = onDisk(pdf);
    expect(check(path)).toContain("No syntax or stream encoding errors found");
    const out = text(path);
    expect(out).toContain("Rapport annuel");
    expect(out).toContain("code et un lien (https://x.fr) >= 3 -> fin.");
    expect(out).toContain("imbriqué");
    expect(out).toContain("let x = 1;");
    // pdftotext reads the narrow blanks of the footer as nothing.
    expect(out).toMatch(new RegExp(`\\n1 ?/ ?${pages}\\n`));
    expect(out).toMatch(new RegExp(`\\n${pages} ?/ ?${pages}\\n`));
    const second = execFileSync("pdftotext", ["-f", "2", "-l", "2", path, "-"]).toString();
    expect(second).toContain("Nom");
    expect(second).toContain("Valeur");
    // The long word is cut over several lines instead of running off the page.
    expect(text(path).replace(/\s/g, "")).toContain("x".repeat(200));
    expect(text(path, "-layout").split("\n").every((l) => l.length < 200)).toBe(true);
  });

  it("names an untitled document Document and renders only .pdf paths", () => {
    const { pdf, title } = markdownToPdf("texte seul");
    expect(title).toBe("Document");
    expect(pdf).toContain("/Title <FEFF0044006F00630075006D0065006E0074>");
    expect(renderFileContent("notes.md", "a\nb").summary).toBe("3c, 2 lignes");
    const r = renderFileContent(" f.PDF ", "# T");
    expect(r.summary).toBe(`PDF 1 pages, ${r.text.length} octets, rendu du Markdown`);
    expect(check(onDisk(r.text))).toContain("No syntax or stream encoding errors found");
  });
});
