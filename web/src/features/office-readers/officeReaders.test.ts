import { describe, expect, it } from "vitest";
import { inflateBudgetOf, listZipEntries, readZipText, toBase64, utf8Bytes, writeZip } from "$features/containers";
import { zerosZip } from "$features/containers/testing/bombs";
import { buildCfb, type CfbNode } from "$features/containers/testing/cfbBuilder";
import { htmlToText, readDocx, readEml, readMsg, readOdp, readOdt, readPptx, renderMail, sizeLabel, splitIntoParts } from "./index";

const zip = (files: Record<string, string>) => writeZip(Object.entries(files).map(([name, t]) => ({ name, data: utf8Bytes(t) })));

describe("DOCX", () => {
  const styles = `<w:styles><w:style w:styleId="Titre1"><w:name w:val="heading 1"/></w:style><w:style w:styleId="Plan"><w:name w:val="Plan"/><w:pPr><w:outlineLvl w:val="1"/></w:pPr></w:style></w:styles>`;
  it("reads headings by style name, lists, runs and tables in order", async () => {
    const body = `<w:body><w:p><w:pPr><w:pStyle w:val="Titre1"/></w:pPr><w:r><w:t>Rapport  annuel</w:t></w:r></w:p>
      <w:p><w:r><w:t xml:space="preserve">Un </w:t></w:r><w:r><w:t>texte</w:t><w:tab/><w:t>&amp; suite</w:t></w:r></w:p><w:p/>
      <w:p><w:pPr><w:numPr><w:ilvl w:val="0"/></w:numPr></w:pPr><w:r><w:t>point</w:t></w:r></w:p>
      <w:p><w:pPr><w:pStyle w:val="Plan"/></w:pPr><w:r><w:t>Section</w:t></w:r></w:p>
      <w:tbl><w:tr><w:tc><w:p><w:r><w:t>a|b</w:t></w:r></w:p></w:tc><w:tc><w:p><w:r><w:t>c</w:t></w:r></w:p></w:tc></w:tr><w:tr><w:tc><w:p><w:r><w:t>1</w:t></w:r></w:p></w:tc></w:tr></w:tbl></w:body>`;
    const doc = await readDocx(await zip({ "word/document.xml": `<w:document>${body}</w:document>`, "word/styles.xml": styles, "docProps/app.xml": "<Properties><Pages>3</Pages></Properties>" }));
    expect(doc.markdown).toBe("# Rapport annuel\n\nUn texte\t& suite\n\n- point\n\n## Section\n\n| a¦b | c |\n| --- | --- |\n| 1 |  |");
    expect([doc.headed, doc.tables, doc.pages]).toEqual([true, 1, 3]);
  });

  it("cuts a document without headings into parts and names a missing body", async () => {
    const doc = await readDocx(await zip({ "word/document.xml": "<w:document><w:body><w:p><w:r><w:t>seul</w:t></w:r></w:p></w:body></w:document>" }));
    expect(doc.markdown).toBe("## Partie 1\n\nseul");
    expect(doc.headed).toBe(false);
    await expect(readDocx(await zip({ "x.xml": "" }))).rejects.toThrow("DOCX illisible : word/document.xml absent");
  });

  it("names DOCX, its own kind, when its body is a compression bomb; a small body reads (the twin)", async () => {
    await expect(readDocx(await zerosZip("word/document.xml", 1 << 20, 1 << 30))).rejects.toThrow("DOCX illisible : archive trop volumineuse une fois décompressée");
    await expect(readDocx(utf8Bytes("pas une archive"))).rejects.toThrow("DOCX illisible : archive zip invalide");
    expect((await readDocx(await zip({ "word/document.xml": "<w:document><w:body><w:p><w:r><w:t>ok</w:t></w:r></w:p></w:body></w:document>" }))).markdown).toBe("## Partie 1\n\nok");
  });
});

describe("parts", () => {
  it.each([
    [7000, 1],
    [7001, 2],
  ])("a %d-character text without line breaks gives %d part(s)", (n, parts) => {
    const out = splitIntoParts("x".repeat(n));
    expect(out.match(/^## Partie \d+$/gm)).toHaveLength(parts);
    if (parts === 2) expect(out).toBe(`## Partie 1\n\n${"x".repeat(7000)}\n\n## Partie 2\n\nx`);
  });
});

describe("presentations", () => {
  it("reads PPTX slides in order with titles, levels, tables, notes and hidden slides", async () => {
    const sp = (ph: string, paras: string) => `<p:sp>${ph}<p:txBody>${paras}</p:txBody></p:sp>`;
    const slide1 = `<p:sld><p:cSld><p:spTree>${sp('<p:nvSpPr><p:nvPr><p:ph type="title"/></p:nvPr></p:nvSpPr>', "<a:p><a:r><a:t>Budget</a:t></a:r></a:p>")}
      ${sp('<p:nvSpPr><p:nvPr><p:ph idx="1"/></p:nvPr></p:nvSpPr>', '<a:p><a:r><a:t>Un</a:t></a:r></a:p><a:p><a:pPr lvl="1"/><a:r><a:t>deux</a:t></a:r><a:br/><a:r><a:t>suite</a:t></a:r></a:p>')}
      ${sp('<p:nvSpPr><p:nvPr><p:ph type="sldNum"/></p:nvPr></p:nvSpPr>', "<a:p><a:r><a:t>7</a:t></a:r></a:p>")}
      <p:graphicFrame><a:graphic><a:tbl><a:tr><a:tc><a:txBody><a:p><a:r><a:t>k</a:t></a:r></a:p></a:txBody></a:tc></a:tr></a:tbl></a:graphic></p:graphicFrame></p:spTree></p:cSld></p:sld>`;
    const slide2 = `<p:sld show="0"><p:cSld><p:spTree>${sp("", "<a:p><a:r><a:t>libre</a:t></a:r></a:p>")}</p:spTree></p:cSld></p:sld>`;
    const notes = `<p:notes><p:cSld><p:spTree>${sp('<p:nvSpPr><p:nvPr><p:ph type="sldImg"/></p:nvPr></p:nvSpPr>', "")}${sp('<p:nvSpPr><p:nvPr><p:ph type="body" idx="1"/></p:nvPr></p:nvSpPr>', "<a:p><a:r><a:t>Dire merci</a:t></a:r></a:p>")}</p:spTree></p:cSld></p:notes>`;
    const doc = await readPptx(
      await zip({
        "[Content_Types].xml": "<Types/>",
        "ppt/presentation.xml": '<p:presentation><p:sldIdLst><p:sldId id="257" r:id="rId3"/><p:sldId id="256" r:id="rId2"/></p:sldIdLst></p:presentation>',
        "ppt/_rels/presentation.xml.rels": '<Relationships><Relationship Id="rId2" Target="slides/slide1.xml"/><Relationship Id="rId3" Target="/ppt/slides/slide2.xml"/></Relationships>',
        "ppt/slides/slide1.xml": slide1,
        "ppt/slides/slide2.xml": slide2,
        "ppt/slides/_rels/slide1.xml.rels": '<Relationships><Relationship Id="rId1" Type="http://x/notesSlide" Target="../notesSlides/notesSlide1.xml"/></Relationships>',
        "ppt/notesSlides/notesSlide1.xml": notes,
      }),
    );
    expect(doc.markdown).toBe(
      "## Diapo 1\n\nlibre\n\n## Diapo 2\n\n**Budget**\n\n- Un\n  - deux suite\n\n| k |\n| --- |\n\n### Notes du présentateur\n\nDire merci",
    );
    expect(doc.outlineMarks).toEqual([" — (sans titre) · masquée", " — Budget · notes · 1 tableau"]);
    expect([doc.pages, doc.notes, doc.tables]).toEqual([2, 1, 1]);
  });

  it("reads ODT headings, nested lists, spaces and tables, and ODP hidden slides with notes", async () => {
    const odt = await zip({
      "content.xml": `<office:document-content><office:body><office:text><text:h text:outline-level="2">Titre</text:h><text:p>a<text:s text:c="2"/>b<text:note>note</text:note></text:p>
      <text:list><text:list-item><text:p>un</text:p><text:list><text:list-item><text:p>deux</text:p></text:list-item></text:list></text:list-item></text:list>
      <table:table><table:table-row><table:table-cell><text:p>x</text:p></table:table-cell></table:table-row></table:table></office:text></office:body></office:document-content>`,
    });
    const t = await readOdt(odt);
    expect(t.markdown).toBe("## Titre\n\na  b[^1]\n\n- un\n\n  - deux\n\n| x |\n| --- |\n\n## Notes de bas de page\n\n[^1]: note");
    const odp = await zip({
      "content.xml": `<office:document-content><office:automatic-styles><style:style style:name="dp2"><style:drawing-page-properties presentation:visibility="hidden"/></style:style></office:automatic-styles>
      <office:body><office:presentation><draw:page draw:style-name="dp2"><draw:frame presentation:class="title"><draw:text-box><text:p>Plan</text:p></draw:text-box></draw:frame>
      <draw:frame presentation:class="outline"><draw:text-box><text:p>point</text:p></draw:text-box></draw:frame><draw:frame presentation:class="page-number"><text:p>3</text:p></draw:frame>
      <presentation:notes><draw:frame presentation:class="notes"><draw:text-box><text:p>à dire</text:p></draw:text-box></draw:frame></presentation:notes></draw:page></office:presentation></office:body></office:document-content>`,
    });
    const p = await readOdp(odp);
    expect(p.markdown).toBe("## Diapo 1\n\n**Plan** _(masquée)_\n\n- point\n\n### Notes du présentateur\n\nà dire");
  });
});

const CRLF = (s: string) => s.replace(/\n/g, "\r\n");

describe("mail", () => {
  it("reads a multipart message: encoded words, RFC 2231 names, inline images dropped, attachments read", async () => {
    const eml = CRLF(`From: =?UTF-8?B?w4lsb2TDrWU=?= <elo@x.fr>
To: a@x.fr
Subject: =?UTF-8?B?UmFwcG9y?= =?UTF-8?B?dCBmaW5hbA==?=
Date: Mon, 1 Jan 2024 10:00:00 +0100
Content-Type: multipart/mixed; boundary="B1"

--B1
Content-Type: multipart/related; boundary=B2

--B2
Content-Type: text/html; charset=utf-8
Content-Transfer-Encoding: quoted-printable

<p>Bonjour&nbsp;=C3=A0 vous</p><p>Ligne<br>deux</p>
--B2
Content-Type: image/png
Content-Disposition: inline; filename=logo.png
Content-ID: <logo>
Content-Transfer-Encoding: base64

iVBORw0KGgo=
--B2--
--B1
Content-Type: text/csv; name="x.csv"
Content-Disposition: attachment; filename*0*=utf-8''%C3%A9t; filename*1*=%C3%A9.csv
Content-Transfer-Encoding: base64

${btoa("a,b\n1,2\n")}
--B1--
`);
    const seen: string[] = [];
    const doc = await readEml(utf8Bytes(eml), (f) => {
      seen.push(`${f.name}|${f.type}|${new TextDecoder().decode(f.bytes)}`);
      return "lu";
    });
    expect(seen).toEqual(["été.csv|text/csv|a,b\n1,2\n"]);
    expect(doc.markdown).toContain("- **De** : Élodíe <elo@x.fr>\n- **À** : a@x.fr\n- **Date** : Mon, 1 Jan 2024 10:00:00 +0100\n- **Objet** : Rapport final");
    expect(doc.markdown).toContain("## Message\n\nBonjour à vous\nLigne\ndeux\n\n## Pièces jointes");
    expect(doc.markdown).toContain("| # | Nom | Type | Taille |\n| --- | --- | --- | --- |\n| 1 | été.csv | text/csv | 8 o |\n\n## PJ 1 — été.csv\n\nlu");
    expect(doc.facts).toBe("MAIL · De Élodíe <elo@x.fr> · Mon, 1 Jan 2024 10:00:00 +0100 · Objet « Rapport final » · 4 mots · 1 pièce jointe (été.csv, 8 o)");
    await expect(readEml(utf8Bytes("X: y\r\n\r\nz"), () => null)).rejects.toThrow("EML illisible : ni « From » ni « Subject »");
  });

  describe("attachments share the mail's inflation budget", () => {
    // Three zipped attachments of 2,000 bytes each; the reader inflates each one's entry.
    async function mailWithZips(): Promise<Uint8Array> {
      const parts = await Promise.all([1, 2, 3].map(async (i) => `--B\nContent-Type: application/zip\nContent-Disposition: attachment; filename=p${i}.zip\nContent-Transfer-Encoding: base64\n\n${toBase64(await zerosZip("a.xml", 2000))}\n`));
      return utf8Bytes(CRLF(`From: a@x.fr\nSubject: pièces\nContent-Type: multipart/mixed; boundary="B"\n\n--B\nContent-Type: text/plain\n\ncorps\n${parts.join("")}--B--\n`));
    }
    const readZip = async (f: { bytes: Uint8Array }) => `${(await readZipText(f.bytes, listZipEntries(f.bytes)[0]!)).length} octets`;

    it("lists the attachments past the budget as not read", async () => {
      const eml = await mailWithZips();
      inflateBudgetOf(eml).left = 2000;
      const doc = await readEml(eml, readZip);
      expect(doc.markdown).toContain("## PJ 1 — p1.zip\n\n2000 octets");
      expect(doc.markdown).toContain("## PJ 2 — p2.zip\n\n_(non lue : le document a épuisé son budget de décompression)_");
      expect(doc.markdown).toContain("## PJ 3 — p3.zip\n\n_(non lue : le document a épuisé son budget de décompression)_");
    });

    it("reads every attachment within the budget (the working twin)", async () => {
      const doc = await readEml(await mailWithZips(), readZip);
      expect(doc.markdown.match(/2000 octets/g)).toHaveLength(3);
    });
  });

  it("shows attachment failures and empty texts without failing the message", async () => {
    const mail = { from: "a", to: "", cc: "", date: "", subject: "s", body: "", files: [1, 2, 3].map((i) => ({ name: `f${i}`, type: "x/y", bytes: new Uint8Array(i * 600) })) };
    const doc = await renderMail(mail, (f) => (f.name === "f1" ? "" : f.name === "f2" ? null : Promise.reject(new Error("cassé"))), "MAIL");
    expect(doc.markdown).toContain("## Message\n\n_(corps vide)_");
    expect(doc.markdown).toContain("## PJ 1 — f1\n\n_(vide)_\n\n## PJ 3 — f3\n\n_(non lisible : cassé)_");
    expect(doc.markdown).not.toContain("PJ 2");
  });

  it.each([
    [500, "500 o"],
    [2048, "2.0 ko"],
    [20_000, "20 ko"],
    [3_000_000, "2.9 Mo"],
  ])("sizes %d bytes as %s", (n, label) => {
    expect(sizeLabel(n)).toBe(label);
  });

  it("turns HTML into text", () => {
    expect(htmlToText("<html><head><title>t</title><style>p{}</style></head><body><ul><li>un</li><li>deux&eacute;</li></ul><table><tr><td>a</td><td>b</td></tr></table>&#x41;&unknown;</body></html>")).toBe(
      "- un\n\n- deuxé\na | b |\n\nA&unknown;",
    );
  });
});

function props(entries: Array<[number, number, number?]>, header: number): Uint8Array {
  const out = new Uint8Array(header + 16 * entries.length);
  const dv = new DataView(out.buffer);
  entries.forEach(([id, type, value], i) => {
    dv.setUint32(header + 16 * i, ((id << 16) | type) >>> 0, true);
    if (value !== undefined) dv.setInt32(header + 16 * i + 8, value, true);
  });
  return out;
}
const utf16 = (s: string) => new Uint8Array(new Uint16Array([...s].map((c) => c.charCodeAt(0))).buffer);
const str = (id: number, text: string): CfbNode => ({ name: `__substg1.0_${id.toString(16).toUpperCase().padStart(4, "0")}001F`, data: utf16(text) });

describe("Outlook messages", () => {
  it("reads sender, recipients, an RTF-only body and a nested message", async () => {
    const inner: CfbNode[] = [
      { name: "__properties_version1.0", data: props([], 24) },
      str(0x0037, "Intérieur"),
      str(0x0c1a, "Zoé"),
      str(0x1000, "corps interne"),
      { name: "__attach_version1.0_#00000000", kids: [{ name: "__properties_version1.0", data: props([], 8) }, str(0x3707, "deep.txt")] },
    ];
    const file = buildCfb([
      { name: "__properties_version1.0", data: props([[0x1009, 0x0102]], 32) },
      str(0x0037, "Sujet"),
      str(0x0c1a, "Ana"),
      str(0x5d01, "ana@x.fr"),
      { name: "__substg1.0_10090102", data: new Uint8Array([1, 2, 3]) },
      { name: "__recip_version1.0_#00000001", kids: [{ name: "__properties_version1.0", data: props([[0x0c15, 3, 2]], 8) }, str(0x3001, "Cy"), str(0x39fe, "cy@x.fr")] },
      { name: "__recip_version1.0_#00000000", kids: [{ name: "__properties_version1.0", data: props([[0x0c15, 3, 1]], 8) }, str(0x3001, "Bob"), str(0x39fe, "bob@x.fr")] },
      {
        name: "__attach_version1.0_#00000000",
        kids: [{ name: "__properties_version1.0", data: props([[0x3705, 3, 5]], 8) }, { name: "__substg1.0_3701000D", kids: inner }],
      },
    ]);
    const doc = await readMsg(file, () => "jamais");
    expect(doc.markdown).toContain("- **De** : Ana <ana@x.fr>\n- **À** : Bob <bob@x.fr>\n- **Cc** : Cy <cy@x.fr>\n- **Objet** : Sujet");
    expect(doc.markdown).toContain("## Message\n\n_(corps au format RTF seul : non lu)_");
    expect(doc.markdown).toMatch(/\| 1 \| Intérieur\.msg \| message\/rfc822 \| \d+ o \|/);
    expect(doc.markdown).toContain("## PJ 1 — Intérieur.msg\n\n#### En-têtes\n- **De** : Zoé\n- **Objet** : Intérieur\n\n#### Message\n\ncorps interne\n\n#### Pièces jointes");
    expect(doc.markdown).toContain("| 1 | deep.txt | application/octet-stream | 0 o |");
    expect(doc.markdown).not.toContain("jamais");
    expect(doc.facts?.startsWith("MAIL OUTLOOK · De Ana <ana@x.fr>")).toBe(true);
  });

  it.each([
    ["a compound file without Outlook properties", [{ name: "autre", data: new Uint8Array(1) }], "MSG illisible : fichier OLE sans propriétés Outlook"],
    ["a message with nothing in it", [{ name: "__properties_version1.0", data: props([], 32) }], "MSG illisible : ni objet, ni expéditeur, ni corps"],
  ])("refuses %s", async (_l, nodes, message) => {
    await expect(readMsg(buildCfb(nodes), () => null)).rejects.toThrow(message);
  });
});
