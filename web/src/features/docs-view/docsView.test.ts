// @vitest-environment jsdom
import { beforeAll, describe, expect, it } from "vitest";
import { loadMarkdownRenderer } from "$features/markdown";
import { parseDocLevels } from "$features/project-context";
import { buildDocViewModel, relatedDocsOf, resolveRelated, sectionHeading, sectionId, splitBlocks, splitSections } from "./index";

beforeAll(() => loadMarkdownRenderer());

describe("the document view model", () => {
  const doc = [
    "vlm_ref@0.7.0 · created: 2026-01-01 · updated: 2026-02-01 · type: Redirect · status: Draft",
    "",
    "- **subject:** Routes",
    "- **doc_brief:** Les routes de l'API",
    "- **related_docs:** [`../ref/ORGANISATION.md`, **API.md**",
    "  ./log/jour.md]",
    "---",
    "Avant tout titre.",
    "## ⚠️ Attention",
    "```sh",
    "## pas un titre",
    "```",
    "# L2",
    "## Vide",
    "---",
    "## Étapes à suivre",
    "texte",
    "```js",
    "let a = 1;",
    "```",
    "fin",
    "## Étapes à suivre",
    "```py",
    "unclosed",
  ].join("\n");

  it("builds the header, the overview and the details of a document", () => {
    const model = buildDocViewModel({ filename: "R.md" }, parseDocLevels(doc));
    expect(model.l1).toMatchObject({
      vlmRef: "vlm_ref@0.7.0",
      created: "2026-01-01",
      updated: "2026-02-01",
      status: "Draft",
      category: "Redirect",
      isRedirect: true,
      relatedDocs: ["../ref/ORGANISATION.md", "API.md", "./log/jour.md"],
    });
    expect(model.l2.sections.map((s) => s.title)).toEqual(["", "⚠️ Attention"]);
    expect(model.l2.sections[1]!.html).toContain("## pas un titre");
    expect(model.l3.sections.map((s) => s.id)).toEqual(["etapes-a-suivre", "etapes-a-suivre-2"]);
    expect(model.l3.sections[0]!.blocks.map((b) => b.kind)).toEqual(["html", "code", "html"]);
    expect(model.l3.sections[1]!.blocks).toEqual([{ kind: "code", lang: "py", code: "unclosed" }]);
  });

  it("a document without levels takes its first-level heading as subject and its body as overview", () => {
    const model = buildDocViewModel({ filename: "N.md" }, parseDocLevels("titre libre\n\n# Notes\nun paragraphe\n## Suite\nautre"));
    expect(model.l1.subject).toBe("Notes");
    expect(model.l2.sections.map((s) => s.title)).toEqual(["", "Suite"]);
  });

  it.each([
    ["Étapes à suivre 🚀", "etapes-a-suivre"],
    ["🔥", "section"],
    ["a__b  c", "a-b-c"],
  ])("the id of %s is %s", (title, id) => expect(sectionId(title)).toBe(id));

  it.each([
    ["⚠️ Risques", "warning", true],
    ["🛑 Stop", "critical", true],
    ["Résumé", null, false],
    ["", null, false],
    ["Contexte", null, true],
  ])("the heading %s is a %s callout, shown: %s", (title, callout, shown) => {
    const h = sectionHeading(title);
    expect([h.callout, h.showHeading]).toEqual([callout, shown]);
  });

  it("a related label opens by path suffix, else by file name", () => {
    const catalog = [
      { filepath: "/p/doc/ORGANISATION.md", filename: "ORGANISATION.md" },
      { filepath: "/p/doc/ref/ORGANISATION.md", filename: "ORGANISATION.md" },
      { filepath: "/p/doc/log/jour.md", filename: "jour.md" },
    ];
    expect(resolveRelated("../ref/ORGANISATION.md", catalog)?.filepath).toBe("/p/doc/ref/ORGANISATION.md");
    expect(resolveRelated(" ./other/jour.md", catalog)?.filepath).toBe("/p/doc/log/jour.md");
    expect(resolveRelated("absent.md", catalog)).toBeNull();
  });

  it("related items stop at a blank line or another label", () => {
    expect(relatedDocsOf("**related_docs:** a.md, b.md\n**next:** c.md")).toEqual(["a.md", "b.md"]);
    expect(relatedDocsOf("nothing here")).toEqual([]);
    expect(splitSections("\n\n")).toEqual([]);
    expect(splitBlocks(["```", "x", "```"])).toEqual([{ kind: "code", lang: "", code: "x" }]);
  });
});
