import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import { utf8Bytes, writeZip } from "$features/containers";
import { startMakerApi, type MakerApiStandIn } from "../../../../tests/standins/maker-api/server.mjs";
import {
  documentKindOf,
  isDocumentPath,
  loadDocumentText,
  pdfPageCount,
  profileDocument,
  readAttachmentMarkdown,
  readDocumentForTool,
  recognizePdf,
  setPdfTextPort,
  visionReadingText,
  type PdfExtract,
} from "./index";

const zip = (files: Record<string, string>) => writeZip(Object.entries(files).map(([name, t]) => ({ name, data: utf8Bytes(t) })));
const docx = (body: string) => zip({ "word/document.xml": `<w:document><w:body>${body}</w:body></w:document>` });
const para = (t: string, style?: string) => `<w:p>${style ? `<w:pPr><w:outlineLvl w:val="${style}"/></w:pPr>` : ""}<w:r><w:t>${t}</w:t></w:r></w:p>`;

function pdfPort(extract: PdfExtract | Error) {
  setPdfTextPort({
    fromPath: async () => {
      if (extract instanceof Error) throw extract;
      return extract;
    },
    fromBytes: async () => {
      if (extract instanceof Error) throw extract;
      return extract;
    },
  });
}
afterEach(() => setPdfTextPort(null));

const MINI_PDF = utf8Bytes("%PDF-1.4\n1 0 obj << /Type /Pages /Kids [] /Count 3 >> endobj\n2 0 obj << /Type /Pages /Count 12 /Kids [] >> endobj\n%%EOF");

describe("kinds", () => {
  it.each([
    ["Rapport.DOCX ", true, "docx"],
    ["a.zip", false, "docx"],
    ["deck.pptx", true, "pptx"],
    ["m.EML", true, "eml"],
    ["f.pdf", true, "pdf"],
    ["sans_extension", false, "docx"],
  ])("%j is a document: %s, kind %s", (path, isDoc, kind) => {
    expect(isDocumentPath(path)).toBe(isDoc);
    expect(documentKindOf(path)).toBe(kind);
  });

  it("counts the pages announced by the page tree", () => {
    expect(pdfPageCount(MINI_PDF)).toBe(12);
    expect(pdfPageCount(utf8Bytes("%PDF-1.4 /Count 5"))).toBeUndefined();
  });
});

describe("PDF reading through the back end's text", () => {
  it("builds the paged form with unreadable and empty pages", async () => {
    pdfPort({ text: "", pages: ["Un", "", " ", "Quatre"], unreadable_pages: [2] });
    const doc = await loadDocumentText("/x/f.pdf", async () => MINI_PDF);
    expect(doc.markdown).toBe("## Page 1\n\nUn\n\n## Page 2\n\n(page illisible par l'extracteur)\n\n## Page 3\n\n(aucun texte : page scannée ou vide)\n\n## Page 4\n\nQuatre");
    expect(doc.paged).toEqual({ unreadable: [2] });
    const tool = await readDocumentForTool("/x/f.pdf", async () => MINI_PDF);
    expect(tool.header).toBe(`[PDF · Markdown · ${doc.markdown.length} caractères · découpé en pages (## Page N), lisible par sections ou heading_depth]\n`);
    expect(tool.hint).toMatch(/^\n\n\[lecture texte seule — figures/);
  });

  it("splits flat text into parts with the page count when asked", async () => {
    pdfPort({ text: "texte plat" });
    expect(await loadDocumentText("/x/f.pdf", async () => MINI_PDF, true)).toEqual({ markdown: "## Partie 1\n\ntexte plat", pages: 12, tables: 0, headed: false });
  });

  it.each([
    ["/x/f.pdf", "PDFX-003: aucun texte", "[PDF non lisible] PDFX-003: aucun texte\n\n[Si le PDF est scanné (image), relance en lecture vision : read_file({path, vision: true}) → OCR Mistral.]"],
    ["/x/f.docx", "", "[DOCX non lisible] DOCX illisible : archive zip invalide"],
  ])("turns a failure of %s into its text", async (path, message, failed) => {
    pdfPort(new Error(message));
    expect(await readDocumentForTool(path, async () => utf8Bytes("pas un zip"))).toEqual({ content: "", header: "", hint: "", failed });
  });
});

describe("document profile", () => {
  it("gives facts, hint and outline of a headed document", async () => {
    const bytes = await docx(para("Intro", "0") + para("un deux trois") + para("Détail", "1") + para("Niveau 4", "3"));
    const p = await profileDocument("/d/r.docx", "r.docx", async () => bytes);
    expect(p.text).toBe(
      [
        '<document_profile file="r.docx" path="/d/r.docx">',
        'Texte NON chargé. DOCX · 3 mots · 3 titres. Lis une section : read_file({path, sections: ["Titre > Sous-titre"]}) ; sommaire complet : read_file({path, heading_depth: 3}).',
        "- Intro",
        "  - Détail",
        "</document_profile>",
      ].join("\n"),
    );
    expect([p.words, p.pages, p.tokens]).toEqual([3, undefined, Math.ceil(p.text.length / 3.5)]);
  });

  it("drops outline entries from the end to stay within 4000 tokens and says how many", async () => {
    const body = Array.from({ length: 900 }, (_v, i) => para(`Chapitre numéro ${i} avec un titre assez long pour peser`, "0")).join("");
    const bytes = await docx(body);
    const p = await profileDocument("/d/long.docx", "long.docx", async () => bytes);
    expect(p.tokens).toBeLessThanOrEqual(4000);
    expect(p.text).toMatch(/\n… \d+ entrées de plus \(heading_depth pour la suite\)\n<\/document_profile>$/);
  });

  it("marks page ranges of an unheaded PDF and lists paged PDFs by their first line", async () => {
    pdfPort({ text: `${"a".repeat(6000)}\n\n${"b".repeat(6000)}` });
    const flat = await profileDocument("/d/f.pdf", "f.pdf", async () => MINI_PDF);
    expect(flat.text).toContain("  - Partie 1 (≈ p. 1–6)\n  - Partie 2 (≈ p. 7–12)");
    expect(flat.text).toContain("Pas de titres (pages non séparées par l'extracteur) : lis par partie");
    expect(flat.pages).toBe(12);
    pdfPort({ text: "", pages: ["\n  Première ligne\nsuite", "x".repeat(80)], unreadable_pages: [] });
    const paged = await profileDocument("/d/f.pdf", "f.pdf", async () => MINI_PDF);
    expect(paged.text).toContain(`- Page 1 : Première ligne\n- Page 2 : ${"x".repeat(69)}…`);
  });
});

describe("mail attachments", () => {
  it.each([
    ["a.pdf", "application/pdf", "#### Partie 1\n\ncorps du pdf"],
    ["x.bin", "message/rfc822", "#### En-têtes"],
    ["notes.txt", "text/plain", null],
  ])("reads %s (%s)", async (name, type, start) => {
    pdfPort({ text: "corps du pdf" });
    const bytes = name === "x.bin" ? utf8Bytes("From: a\r\nSubject: s\r\n\r\ncorps") : utf8Bytes("x");
    const md = await readAttachmentMarkdown({ name, type, bytes });
    if (start === null) expect(md).toBeNull();
    else expect(md!.startsWith(start)).toBe(true);
  });

  it("profiles an attached data file without the query hint, headings demoted", async () => {
    const md = await readAttachmentMarkdown({ name: "v.csv", type: "text/csv", bytes: utf8Bytes("a,b\n1,2\n") });
    expect(md).toContain("Contenu brut NON chargé : profil calculé par code (exact). Lignes non extraites : profil seul.");
    expect(md).toContain("#### v.csv — 1 lignes × 2 colonnes");
    expect(md).not.toContain("query_data");
  });

  it("lists the attachments of an attached message without reading them", async () => {
    const inner = "From: b\r\nSubject: interne\r\nContent-Type: multipart/mixed; boundary=Z\r\n\r\n--Z\r\nContent-Type: text/plain\r\n\r\nsalut\r\n--Z\r\nContent-Type: text/csv\r\nContent-Disposition: attachment; filename=d.csv\r\n\r\na,b\r\n--Z--\r\n";
    const outer = `From: a\r\nSubject: externe\r\nContent-Type: multipart/mixed; boundary=Y\r\n\r\n--Y\r\nContent-Type: text/plain\r\n\r\ncorps\r\n--Y\r\nContent-Type: message/rfc822\r\n\r\n${inner}\r\n--Y--\r\n`;
    const doc = await loadDocumentText("/m/a.eml", async () => utf8Bytes(outer));
    expect(doc.markdown).toContain("## PJ 1 — message_1.eml");
    expect(doc.markdown).toContain("| 1 | d.csv | text/csv |");
    expect(doc.markdown).not.toContain("d.csv — ");
  });
});

describe("vision reading through the maker API", () => {
  let api: MakerApiStandIn;
  beforeAll(async () => {
    api = await startMakerApi({ offline: false });
  });
  afterAll(async () => api.close());

  it("posts the PDF with the key in both headers and reads the answer", async () => {
    api.queue("/ai/ocr", { status: 200, headers: { "Content-Type": "application/json" }, body: JSON.stringify({ markdown: "# Scan", pages: 2, cost_usd: 0.01 }) });
    const r = await recognizePdf("/d/s.pdf", "clé-test", "s.pdf", async () => utf8Bytes("%PDF-1"), api.url);
    expect(r).toEqual({ markdown: "# Scan", pages: 2, cost_usd: 0.01 });
    const req = api.requests.find((q) => q.path === "/ai/ocr")!;
    expect([req.headers.authorization, req.headers["x-api-key"], req.headers["content-type"]]).toEqual(["Bearer clé-test", "clé-test", "application/json"]);
    expect(req.json).toEqual({ pdf_base64: btoa("%PDF-1"), filename: "s.pdf", client_version: "zvd_1.0.663" });
  });

  it.each([
    [422, JSON.stringify({ detail: "PDF trop grand" }), "PDF trop grand"],
    [400, JSON.stringify({ detail: [{ loc: "pdf" }] }), '[{"loc":"pdf"}]'],
    [503, "indisponible", "HTTP 503"],
  ])("reports a %d answer", async (status, body, message) => {
    api.queue("/ai/ocr", { status, body });
    const out = await visionReadingText("/d/s.pdf", "s.pdf", "k", async () => utf8Bytes("%PDF"), api.url);
    expect(out).toEqual({ output: `[PDF vision · s.pdf] OCR Mistral indisponible : ${message}.\nReplie-toi sur l'extraction texte : read_file({path}) sans vision.`, isError: true });
  });

  it("never sends the key over plain http to another machine, nor without a key", async () => {
    await expect(recognizePdf("/d/s.pdf", "k", "s.pdf", async () => new Uint8Array(1), "http://example.org")).rejects.toThrow(/https requis/);
    expect((await visionReadingText("/d/s.pdf", "s.pdf", null, async () => new Uint8Array(1))).output).toBe(
      "[PDF vision · s.pdf] lecture OCR indisponible : clé API absente.\nLe texte brut reste lisible via read_file({path}) sans vision.",
    );
  });
});
