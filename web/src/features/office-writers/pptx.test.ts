import { describe, expect, it, vi } from "vitest";
import { execFileSync } from "node:child_process";
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { readPptx } from "$features/office-readers";
import { markdownToSlides, parseMarkdownBlocks, writePptxTool, type WriterContext } from "./index";
import { tempDir } from "$lib/testing/tempDir";

vi.setConfig({ testTimeout: 60_000 });
const slides = (md: string, title: string | null = null) => markdownToSlides(parseMarkdownBlocks(md), title);

describe("slides from Markdown", () => {
  it("makes a title slide whose subtitle holds the level-2 heading and its paragraph", () => {
    const s = slides("# Bilan\n\n## Exercice 2024\n\nUne année pleine.");
    expect(s).toEqual([{ layout: "title", title: "Bilan", subtitle: ["Exercice 2024", "Une année pleine."], body: [], table: null, notes: [] }]);
  });

  it("takes speaker notes, cuts a second table to a continued slide and leaves untitled slides untitled", () => {
    const s = slides("## Ventes\n\n- a\n- b\n\n### Notes\n\nà dire\n\n## Chiffres\n\n| x | y |\n|---|---|\n| 1 | 2 |\n\n| z |\n|---|\n| 3 |");
    expect(s.map((x) => [x.title, x.body.length, x.notes, x.table?.length ?? 0])).toEqual([
      ["Ventes", 2, ["à dire"], 0],
      ["Chiffres", 0, [], 2],
      ["Chiffres (suite)", 0, [], 2],
    ]);
    expect(slides("sans titre\n\n- x")[0]).toMatchObject({ layout: "content", title: "" });
  });
});

describe("decks", () => {
  it("writes a deck unzip accepts and the PowerPoint reader reads back, with dense-slide warnings", async () => {
    const files = new Map<string, Uint8Array>();
    const ctx: WriterContext = {
      projectPath: null,
      writeBytes: async (p, b) => {
        files.set(p, b);
        return [];
      },
      readBytes: async (p) => files.get(p)!,
    };
    const bullets = Array.from({ length: 15 }, (_v, i) => `- point ${i}`).join("\n");
    const table = ["| a | b |", "|---|---|", ...Array.from({ length: 20 }, (_v, i) => `| ${i} | x |`)].join("\n");
    const md = `# Rapport\n\n## Plan\n\n- un\n- deux\n\n### Notes\n\nbienvenue\n\n## Dense\n\n${bullets}\n\n## Table\n\n${table}`;
    const out = await writePptxTool({ path: "/d/deck.pptx", markdown: md, title: "Rapport" }, ctx);
    expect(out.isError).toBe(false);
    expect(out.output.split("\n").slice(1)).toEqual(["diapo 3 : 15 lignes, texte petit, à scinder", "diapo 4 : le tableau (21 lignes) déborde, à scinder"]);
    expect(out.output).toMatch(/· 4 diapos \(1 de titre\), 1 tableau, notes sur 1$/m);
    const bytes = files.get("/d/deck.pptx")!;
    const dir = tempDir("zv-pptx-");
    writeFileSync(join(dir, "d.pptx"), bytes);
    expect(execFileSync("unzip", ["-t", join(dir, "d.pptx")]).toString()).toContain("No errors detected");
    const back = await readPptx(bytes);
    expect(back.pages).toBe(4);
    expect(back.markdown).toContain("## Diapo 2\n\n**Plan**\n\n- un\n- deux\n\n### Notes du présentateur\n\nbienvenue");
    expect(back.outlineMarks?.[3]).toBe(" — Table · 1 tableau");
  });
});
