import { describe, expect, it, vi } from "vitest";
import { execFileSync } from "node:child_process";
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { OfficePackage } from "$features/containers";
import { readDocx } from "$features/office-readers";
import { buildDocx, parseInlineRuns, parseMarkdownBlocks, writeDocxTool, type WriterContext } from "./index";
import { tempDir } from "$lib/testing/tempDir";

vi.setConfig({ testTimeout: 60_000 });

describe("Markdown blocks", () => {
  it.each([
    ["##### Cinq ##", [{ kind: "heading", level: 5, text: "Cinq" }]],
    ["| a | b |\n| c | d |", [{ kind: "table", rows: [["a", "b"], ["c", "d"]] }]],
    ["| x \\| y | z |\n|---|---|\n| 1 | 2 |", [{ kind: "table", rows: [["x | y", "z"], ["1", "2"]] }]],
    ["> cité\n> suite", [{ kind: "para", text: "cité suite", quote: true }]],
    ["1. un\n2. deux\n- puce", [{ kind: "list", ordered: true, items: [{ level: 0, text: "un" }, { level: 0, text: "deux" }] }, { kind: "list", ordered: false, items: [{ level: 0, text: "puce" }] }]],
    ["- a\n  - b\n  suite", [{ kind: "list", ordered: false, items: [{ level: 0, text: "a" }, { level: 1, text: "b suite" }] }]],
    ["a\n---\nb", [{ kind: "para", text: "a", quote: false }, { kind: "para", text: "b", quote: false }]],
  ])("reads %j", (md, blocks) => {
    expect(parseMarkdownBlocks(md)).toEqual(blocks);
  });

  it("reads inline styles and links", () => {
    expect(parseInlineRuns("a ***b*** **c** *d* _e_ `f` [g](http://h) [http://i](http://i)")).toEqual([
      { text: "a " }, { text: "b", bold: true, italic: true }, { text: " " }, { text: "c", bold: true }, { text: " " }, { text: "d", italic: true }, { text: " " },
      { text: "e", italic: true }, { text: " " }, { text: "f", code: true }, { text: " " }, { text: "g (http://h)" }, { text: " " }, { text: "http://i" },
    ]);
  });
});

function memoryCtx(): WriterContext & { files: Map<string, Uint8Array> } {
  const files = new Map<string, Uint8Array>();
  return {
    files,
    projectPath: null,
    writeBytes: async (p, b) => {
      files.set(p, b);
      return [];
    },
    readBytes: async (p) => files.get(p)!,
  };
}

describe("Word documents", () => {
  const md = "# Rapport annuel\n\nIntro **gras**.\n\n1. un\n2. deux\n\nentre\n\n1. encore\n\n##### Profond\n\n| A | B |\n|---|---|\n| 1 | 2 |\n\n```\ncode\n```";

  it("writes a file unzip accepts and the Word reader reads back, with the title rule and restarted lists", async () => {
    const ctx = memoryCtx();
    const out = await writeDocxTool({ path: "/d/r.docx", markdown: md, title: "Rapport" }, ctx);
    expect(out).toEqual({ output: "/d/r.docx écrit (" + ctx.files.get("/d/r.docx")!.length + " octets) · 1 titre, 2 paragraphes, 2 listes, 1 tableau, 1 bloc de code", isError: false });
    const bytes = ctx.files.get("/d/r.docx")!;
    const dir = tempDir("zv-docx-");
    writeFileSync(join(dir, "r.docx"), bytes);
    expect(execFileSync("unzip", ["-t", join(dir, "r.docx")]).toString()).toContain("No errors detected");
    const pkg = await OfficePackage.open(bytes);
    expect(pkg.names()).toEqual(["[Content_Types].xml", "_rels/.rels", "word/document.xml", "word/_rels/document.xml.rels", "word/styles.xml", "word/numbering.xml"]);
    const doc = pkg.text("word/document.xml");
    expect(doc).toContain('<w:pStyle w:val="Title"/></w:pPr><w:r><w:t xml:space="preserve">Rapport annuel</w:t></w:r>');
    expect(doc).not.toContain('w:val="Heading1"');
    expect(doc).toContain('<w:pStyle w:val="Heading4"/>');
    expect([...doc.matchAll(/<w:numId w:val="(\d+)"\/>/g)].map((m) => m[1])).toEqual(["2", "2", "3"]);
    expect(pkg.text("word/numbering.xml")).toContain('<w:num w:numId="3"><w:abstractNumId w:val="1"/><w:lvlOverride w:ilvl="0"><w:startOverride w:val="1"/>');
    const back = await readDocx(bytes);
    expect(back.markdown).toContain("| A | B |\n| --- | --- |\n| 1 | 2 |");
    expect(back.markdown).toContain("#### Profond");
  });

  it.each([
    [{ path: "/d/r.doc", markdown: "x" }, "write_file : `path` doit finir par .docx"],
    [{ path: "/d/r.docx", markdown: "  " }, "write_file : `markdown` vide : rien à écrire"],
    [{ path: "/d/r.docx", markdown: "x".repeat(2_000_001) }, "write_file : markdown > 2000000 caractères"],
    [{ path: "r.docx", markdown: "x" }, "write_file : aucun projet ouvert : chemin absolu requis (r.docx)"],
  ])("refuses %#", async (args, output) => {
    const ctx = memoryCtx();
    expect(await writeDocxTool(args, ctx)).toEqual({ output, isError: true });
    expect(ctx.files.size).toBe(0);
  });

  it("writes identical bytes for the same Markdown", async () => {
    const blocks = parseMarkdownBlocks(md);
    expect(await buildDocx(blocks, null)).toEqual(await buildDocx(blocks, null));
  });
});
