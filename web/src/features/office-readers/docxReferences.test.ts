// The DOCX reader against LibreOffice's own text export, on a document LibreOffice writes here.
import { describe, expect, it, vi } from "vitest";
import { readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { readDocx, readOdt } from "./index";
import { convertWithLibreOffice } from "$lib/testing/libreOffice";
import { tempDir } from "$lib/testing/tempDir";

vi.setConfig({ testTimeout: 300_000 });

// A heading, a footnote, a comment, a numbered list with a lettered sub-list, a table whose
// "Total" spans two columns, a header and a footer.
const SOURCE = `<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0" xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0" xmlns:dc="http://purl.org/dc/elements/1.1/" office:version="1.3" office:mimetype="application/vnd.oasis.opendocument.text">
<office:styles>
<text:list-style style:name="Num"><text:list-level-style-number text:level="1" style:num-suffix="." style:num-format="1"/><text:list-level-style-number text:level="2" style:num-suffix="." style:num-format="a"/></text:list-style>
</office:styles>
<office:master-styles><style:master-page style:name="Standard" style:page-layout-name="pm1"><style:header><text:p>Entête du rapport</text:p></style:header><style:footer><text:p>Pied confidentiel</text:p></style:footer></style:master-page></office:master-styles>
<office:body><office:text>
<text:h text:outline-level="1">Rapport</text:h>
<text:p>Texte avec note<text:note text:id="n1" text:note-class="footnote"><text:note-citation>1</text:note-citation><text:note-body><text:p>La note de bas.</text:p></text:note-body></text:note> et suite.</text:p>
<text:p><office:annotation><dc:creator>Ana</dc:creator><text:p>Un commentaire</text:p></office:annotation>Paragraphe commenté.</text:p>
<text:list text:style-name="Num"><text:list-item><text:p>premier</text:p></text:list-item><text:list-item><text:p>deuxième</text:p><text:list><text:list-item><text:p>sous un</text:p></text:list-item><text:list-item><text:p>sous deux</text:p></text:list-item></text:list></text:list-item><text:list-item><text:p>troisième</text:p></text:list-item></text:list>
<table:table table:name="T"><table:table-column table:number-columns-repeated="3"/>
<table:table-row><table:table-cell><text:p>Poste</text:p></table:table-cell><table:table-cell><text:p>Q</text:p></table:table-cell><table:table-cell><text:p>Prix</text:p></table:table-cell></table:table-row>
<table:table-row><table:table-cell table:number-columns-spanned="2"><text:p>Total</text:p></table:table-cell><table:covered-table-cell/><table:table-cell><text:p>29</text:p></table:table-cell></table:table-row>
</table:table>
</office:text></office:body></office:document>
`;

/** Our Markdown as the lines LibreOffice's text export gives: no heading marks, one table cell a line. */
function asExportLines(markdown: string): string[] {
  return markdown
    .split("\n")
    .filter((l) => !/^\|( --- \|)+$/.test(l))
    .flatMap((l) => (l.startsWith("|") ? l.split("|").map((c) => c.trim()) : [l.replace(/^#+ /, "").replace(/\[\^(\d+)\]/g, "$1").trim()]))
    .filter(Boolean);
}

describe("DOCX read as LibreOffice reads it", () => {
  it("numbers, merged cells and the body's text agree with the text export; notes, comments, headers and footers follow in marked sections", async () => {
    const dir = tempDir("zv-docxref-");
    writeFileSync(join(dir, "d.fodt"), SOURCE);
    convertWithLibreOffice([join(dir, "d.fodt")], "docx", dir);
    convertWithLibreOffice([join(dir, "d.docx")], "txt:Text", join(dir, "txt"));
    const doc = await readDocx(new Uint8Array(readFileSync(join(dir, "d.docx"))));
    const [body, aside] = [doc.markdown.slice(0, doc.markdown.indexOf("\n\n## Notes")), doc.markdown.slice(doc.markdown.indexOf("## Notes"))];
    const reference = readFileSync(join(dir, "txt", "d.txt"), "utf8").replace(/^\uFEFF/, "").split(/\r?\n/).map((l) => l.trim()).filter(Boolean);
    expect(asExportLines(body)).toEqual(reference);
    // The spanned cell keeps the next value in its column.
    const rows = body.split("\n").filter((l) => l.startsWith("| ") && !l.startsWith("| ---"));
    const column = (line: string, value: string) => line.split("|").map((c) => c.trim()).indexOf(value);
    expect(column(rows.at(-1)!, "29")).toBe(column(rows[0]!, "Prix"));
    expect(body).toContain("1. premier\n\n2. deuxième\n\n  a. sous un\n\n  b. sous deux\n\n3. troisième");
    expect(aside).toBe(
      "## Notes de bas de page\n\n[^1]: La note de bas.\n\n## Commentaires\n\n- **Ana** : Un commentaire\n\n## En-tête\n\nEntête du rapport\n\n## Pied de page\n\nPied confidentiel",
    );
  });

  it("numbers notes once, in the order of their first reference, as LibreOffice shows them", async () => {
    // LibreOffice writes its notes from w:id="2" on (0 and 1 are the separators).
    const source = `<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" office:version="1.3" office:mimetype="application/vnd.oasis.opendocument.text">
<office:body><office:text>
<text:h text:outline-level="1">Rapport</text:h>
<text:p>Premier<text:note text:id="a" text:note-class="footnote"><text:note-citation>1</text:note-citation><text:note-body><text:p>Note A.</text:p></text:note-body></text:note> puis second<text:note text:id="b" text:note-class="footnote"><text:note-citation>2</text:note-citation><text:note-body><text:p>Note B.</text:p></text:note-body></text:note>.</text:p>
<text:p>Et troisième<text:note text:id="c" text:note-class="footnote"><text:note-citation>3</text:note-citation><text:note-body><text:p>Note C, l’été.</text:p></text:note-body></text:note> fin<text:note text:id="e" text:note-class="endnote"><text:note-citation>i</text:note-citation><text:note-body><text:p>Fin de texte.</text:p></text:note-body></text:note>.</text:p>
</office:text></office:body></office:document>
`;
    const dir = tempDir("zv-docxnotes-");
    writeFileSync(join(dir, "n.fodt"), source);
    convertWithLibreOffice([join(dir, "n.fodt")], "docx", dir);
    convertWithLibreOffice([join(dir, "n.docx")], "txt:Text", join(dir, "txt"));
    convertWithLibreOffice([join(dir, "n.docx")], "html", join(dir, "html"));
    const doc = await readDocx(new Uint8Array(readFileSync(join(dir, "n.docx"))));
    const cut = doc.markdown.indexOf("\n\n## Notes");
    const [body, aside] = [doc.markdown.slice(0, cut), doc.markdown.slice(cut + 2)];
    // The body's calls carry the numbers the text export prints after each word.
    const reference = readFileSync(join(dir, "txt", "n.txt"), "utf8").replace(/^\uFEFF/, "").split(/\r?\n/).map((l) => l.trim()).filter(Boolean);
    expect(asExportLines(body.replace(/\[\^n\d+\]/g, "i"))).toEqual(reference);
    // The notes' numbers and texts, as the HTML export lists them (the text export leaves notes out).
    const html = readFileSync(join(dir, "html", "n.html"), "utf8");
    const exported = (kind: "footnote" | "endnote") =>
      [...html.matchAll(new RegExp(`<div id="sd${kind}(\\d+)">([\\s\\S]*?)</div>`, "g"))].map((m) => ({
        n: Number(m[1]),
        text: m[2]!.replace(/<a [^>]*>[^<]*<\/a>/, "").replace(/<[^>]+>/g, "").replace(/\s+/g, " ").trim(),
      }));
    const ours = (prefix: string) =>
      [...aside.matchAll(new RegExp(`^\\[\\^${prefix}(\\d+)\\]: (.*)$`, "gm"))].map((m) => ({ n: Number(m[1]), text: m[2]! }));
    expect(exported("footnote")).toHaveLength(3);
    expect(ours("")).toEqual(exported("footnote"));
    expect(ours("n")).toEqual(exported("endnote"));
    expect(body).toContain("Premier[^1] puis second[^2].");
    expect(body).toContain("troisième[^3] fin[^n1].");
  });
});

describe("ODT read as LibreOffice reads it", () => {
  it("keeps footnote marks and bodies and numbers its lists as the text export does; a bullet list stays bullets", async () => {
    const source = SOURCE.replace(
      "</office:text>",
      `<text:list text:style-name="Puces"><text:list-item><text:p>puce</text:p></text:list-item></text:list>
<text:list text:style-name="Romains"><text:list-item><text:p>un</text:p></text:list-item><text:list-item text:start-value="4"><text:p>quatre</text:p></text:list-item></text:list>
<text:p>Fin<text:note text:id="e1" text:note-class="endnote"><text:note-citation>i</text:note-citation><text:note-body><text:p>Note de fin.</text:p></text:note-body></text:note>.</text:p>
</office:text>`,
    ).replace(
      "</office:styles>",
      `<text:list-style style:name="Puces"><text:list-level-style-bullet text:level="1" text:bullet-char="•"/></text:list-style>
<text:list-style style:name="Romains"><text:list-level-style-number text:level="1" style:num-suffix=")" style:num-format="i"/></text:list-style>
</office:styles>`,
    );
    const dir = tempDir("zv-odtref-");
    writeFileSync(join(dir, "o.fodt"), source);
    convertWithLibreOffice([join(dir, "o.fodt")], "odt", dir);
    convertWithLibreOffice([join(dir, "o.odt")], "txt:Text", join(dir, "txt"));
    const doc = await readOdt(new Uint8Array(readFileSync(join(dir, "o.odt"))));
    const cut = doc.markdown.indexOf("\n\n## Notes");
    const [body, aside] = [doc.markdown.slice(0, cut), doc.markdown.slice(cut + 2)];
    // LibreOffice's text export leaves headers, footers and comments out of an ODT's body as we do,
    // and prints each note's citation after its word.
    const reference = readFileSync(join(dir, "txt", "o.txt"), "utf8").replace(/^\uFEFF/, "").split(/\r?\n/).map((l) => l.trim()).filter(Boolean);
    // A bullet is "- " in Markdown where the export prints the style's "•".
    expect(asExportLines(body.replace(/\[\^n1\]/g, "i").replace(/^- /gm, "• "))).toEqual(reference.filter((l) => !/^(Entête du rapport|Pied confidentiel)$/.test(l)));
    expect(body).toContain("1. premier\n\n2. deuxième\n\n  a. sous un\n\n  b. sous deux\n\n3. troisième");
    expect(body).toContain("- puce\n\ni) un\n\niv) quatre");
    expect(body).toContain("Texte avec note[^1] et suite.");
    expect(aside).toBe("## Notes de bas de page\n\n[^1]: La note de bas.\n\n## Notes de fin\n\n[^n1]: Note de fin.");
  });
});

// A deletion and an insertion tracked and not yet accepted, and a plain twin.
const TRACKED = (tracked: boolean) => `<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" xmlns:dc="http://purl.org/dc/elements/1.1/" office:version="1.3" office:mimetype="application/vnd.oasis.opendocument.text">
<office:body><office:text>${
  tracked
    ? `<text:tracked-changes><text:changed-region text:id="ct1"><text:deletion><office:change-info><dc:creator>Ana</dc:creator><dc:date>2026-01-01T00:00:00</dc:date></office:change-info><text:p>ancien </text:p></text:deletion></text:changed-region><text:changed-region text:id="ct2"><text:insertion><office:change-info><dc:creator>Ana</dc:creator><dc:date>2026-01-01T00:00:00</dc:date></office:change-info></text:insertion></text:changed-region></text:tracked-changes>
<text:p>Le contrat <text:change text:change-id="ct1"/><text:change-start text:change-id="ct2"/>nouveau <text:change-end text:change-id="ct2"/>texte.</text:p>`
    : `<text:p>Le contrat nouveau texte.</text:p>`
}
<text:p>Fin.</text:p>
</office:text></office:body></office:document>
`;

describe("tracked changes read as LibreOffice shows them, and said", () => {
  it.each([
    ["with a deletion and an insertion pending", true],
    ["without any (the twin)", false],
  ])("ODT and DOCX %s", async (_label, tracked) => {
    const dir = tempDir("zv-tracked-");
    writeFileSync(join(dir, "t.fodt"), TRACKED(tracked));
    convertWithLibreOffice([join(dir, "t.fodt")], "odt", dir);
    convertWithLibreOffice([join(dir, "t.fodt")], "docx", dir);
    for (const [file, read] of [
      ["t.odt", readOdt],
      ["t.docx", readDocx],
    ] as const) {
      convertWithLibreOffice([join(dir, file)], "txt:Text", join(dir, `txt-${file}`));
      const reference = readFileSync(join(dir, `txt-${file}`, "t.txt"), "utf8").replace(/^\uFEFF/, "").split(/\r?\n/).map((l) => l.trim()).filter(Boolean);
      const doc = await read(new Uint8Array(readFileSync(join(dir, file))));
      // A document without headings is cut into numbered parts: those marks are ours alone.
      const lines = doc.markdown.split("\n").filter((l) => l && !/^## Partie \d+$/.test(l));
      const note = "> Modifications suivies non acceptées : 1 suppression (barrées ~~ainsi~~) et 1 insertion (dans le texte).";
      if (tracked) {
        expect(lines[0], file).toBe(note);
        // The deleted words stand where they were, struck through; the text is LibreOffice's.
        expect(lines[1], file).toBe("Le contrat ~~ancien~~ nouveau texte.");
        expect(lines.slice(1).map((l) => l.replace(/~~/g, "")), file).toEqual(reference);
      } else {
        expect(lines, file).toEqual(reference);
        expect(doc.markdown, file).not.toContain("Modifications suivies");
      }
    }
  });
});
