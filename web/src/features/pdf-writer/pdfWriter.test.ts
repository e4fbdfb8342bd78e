import { describe, expect, it, vi } from "vitest";
import { execFileSync } from "node:child_process";
import { readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { createRequire } from "node:module";
import { markdownToPdf, pdfStringLiteral, renderFileContent, STANDARD_WIDTHS, textWidth, type FontFileReader } from "./index";
import { tempDir } from "$lib/testing/tempDir";
import { convertWithLibreOffice } from "$lib/testing/libreOffice";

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

  it("names an untitled document Document and renders only .pdf paths", async () => {
    const { pdf, title } = markdownToPdf("texte seul");
    expect(title).toBe("Document");
    expect(pdf).toContain("/Title <FEFF0044006F00630075006D0065006E0074>");
    expect((await renderFileContent("notes.md", "a\nb")).summary).toBe("3c, 2 lignes");
    const r = await renderFileContent(" f.PDF ", "# T");
    expect(r.summary).toBe(`PDF 1 pages, ${r.text.length} octets, rendu du Markdown`);
    expect(check(onDisk(r.text))).toContain("No syntax or stream encoding errors found");
  });
});

// The fonts the bootstrap installs, read as the page reads its copies of them.
const DEJAVU = "/usr/share/fonts/truetype/dejavu";
const reads: string[] = [];
const fromSystem: FontFileReader = async (file) => {
  reads.push(file);
  return new Uint8Array(readFileSync(join(DEJAVU, file)));
};

describe("letters beyond WinAnsi", () => {
  const written = (path: string) => text(path).replace(/\f/g, "").trim();

  it.each([
    ["Polish", "Łódź, Gdańsk i Kraków — zażółć gęślą jaźń"],
    ["Greek", "Η Σίσυφος κυλά τον βράχο: αβγδ ΩΨΦ"],
    ["Cyrillic", "Съешь ещё этих мягких булок, Ёжик"],
    ["mixed with symbols", "Prix ≥ 3 € → Ελλάδα, Łódź ≈ Москва"],
  ])("writes %s text that pdftotext reads back as written", async (_label, line) => {
    const { text: pdf } = await renderFileContent("out.pdf", `# ${line}\n\n${line}\n\n- **${line}**\n\n\`${line}\`\n\n| ${line} |\n|---|\n| ${line} |`, fromSystem);
    expect([...pdf].every((c) => c.charCodeAt(0) < 128)).toBe(true);
    const path = onDisk(pdf);
    expect(check(path)).toContain("No syntax or stream encoding errors found");
    const lines = written(path).split("\n").filter((l) => l.trim() && !/^\d+ ?\/ ?\d+$/.test(l));
    expect(lines).toEqual([line, line, `• ${line}`, line, line, line]);
    // Every font is embedded, and only what the text uses of it.
    const fonts = execFileSync("pdffonts", [path]).toString();
    expect(fonts).toMatch(/\+DejaVuSans +CID TrueType +Identity-H +yes yes yes/);
    expect(fonts).toMatch(/\+DejaVuSansMono +CID TrueType +Identity-H +yes yes yes/);
    expect(pdf.length).toBeLessThan(120_000);
  });

  it("lays out the embedded letters at their own widths, so a long line wraps inside the page", async () => {
    const long = Array.from({ length: 40 }, () => "Ωραία").join(" ");
    const { text: pdf } = await renderFileContent("out.pdf", long, fromSystem);
    const path = onDisk(pdf);
    expect(written(path).replace(/\s*1 ?\/ ?1$/, "").replace(/\s+/g, " ")).toBe(long);
    const rows = text(path, "-layout").split("\n").filter((l) => l.includes("Ωραία"));
    expect(rows.length).toBeGreaterThan(1);
    const bbox = execFileSync("pdftotext", ["-bbox", path, "-"]).toString();
    const right = Math.max(...[...bbox.matchAll(/xMax="([\d.]+)"/g)].map((m) => Number(m[1])));
    expect(right).toBeLessThanOrEqual(595.28 - 56 + 1);
  });

  it("keeps a document the standard fonts can write byte for byte, without reading any font", async () => {
    reads.length = 0;
    const md = "# Été à Noël\n\nÉlodie a payé 12 € — « très » bien ≥ 3, Œuvre naïve.";
    const r = await renderFileContent("out.pdf", md, fromSystem);
    expect(r.text).toBe(markdownToPdf(md).pdf);
    expect(reads).toEqual([]);
    expect(r.text).toContain("/BaseFont /Helvetica /Encoding /WinAnsiEncoding");
    expect(written(onDisk(r.text))).toContain("Élodie a payé 12 € — « très » bien >= 3, Œuvre naïve.");
  });

  it("writes a letter no font holds as ?, the rest of its line as written, and the answer names it", async () => {
    const { text: pdf, summary } = await renderFileContent("out.pdf", "Łódź 漢 fin", fromSystem);
    expect(written(onDisk(pdf))).toContain("Łódź ? fin");
    expect(summary).toBe(`PDF 1 pages, ${pdf.length} octets, rendu du Markdown ; ⚠ 1 caractère(s) sans police embarquée qui les dessine, écrits « ? » dans le PDF : 漢`);
  });

  it("writes Hebrew and Arabic in reading order, as pdftotext reads LibreOffice's PDF of the same text, and names the CJK it could not draw", async () => {
    const lines = ["שלום עולם", "مرحبا بالعالم", "Le mot שלום veut dire paix, 123 fois.", "שנת 2026 היא", "كتب الطالب 3 دروس"];
    const dir = tempDir("zv-pdfw-rtl-");
    writeFileSync(join(dir, "ref.txt"), lines.join("\n\n") + "\n");
    convertWithLibreOffice([join(dir, "ref.txt")], "pdf", dir, "Text (encoded):UTF8,,,");
    const reference = text(join(dir, "ref.pdf")).replace(/\f/g, "").trim().split("\n").filter((l) => l.trim());
    expect(reference).toHaveLength(lines.length);

    const { text: pdf, summary } = await renderFileContent("out.pdf", `${lines.join("\n\n")}\n\n中文 fin`, fromSystem);
    const path = onDisk(pdf);
    expect(check(path)).toContain("No syntax or stream encoding errors found");
    const ours = written(path).split("\n").filter((l) => l.trim() && !/\d+ ?\/ ?\d+/.test(l));
    expect(ours.slice(0, lines.length)).toEqual(reference);
    // Without the marks pdftotext adds, the right-to-left lines are the letters as written.
    const bare = (l: string) => l.replace(/[\u202a-\u202e]/g, "");
    expect(bare(ours[0]!)).toBe(lines[0]);
    expect(bare(ours[1]!)).toBe(lines[1]);
    expect(bare(ours[lines.length]!)).toBe("?? fin");
    expect(summary).toMatch(/ ; ⚠ 2 caractère\(s\) sans police embarquée qui les dessine, écrits « \? » dans le PDF : 中 文$/);
  });

  it("still writes the document, its foreign letters as ?, when the fonts cannot be read", async () => {
    const { text: pdf } = await renderFileContent("out.pdf", "Łódź", async () => {
      throw new Error("absente");
    });
    expect(written(onDisk(pdf))).toContain("?ód?");
  });
});
