// The reading entry: a file's kind, the reader of that kind, the shaping for the file-reading
// tool, and mail attachments of any kind.
import { latin1 } from "$features/containers";
import { isDataPath, profileDataFile, QUERY_HINT } from "$features/data-tables";
import {
  demoteHeadings,
  readDocx,
  readEml,
  readMsg,
  readOdp,
  readOdt,
  readPages,
  readPptx,
  splitIntoParts,
  type DocumentText,
  type MailFile,
} from "$features/office-readers";
import { formFieldsSection } from "$features/pdf-forms";
import { documentKindOf, isPdfPath, type DocumentKind } from "./kinds";
import { extractPdfTextFromBytes, pdfTextPort } from "./pdfText";

export type ReadBytes = (path: string) => Promise<Uint8Array>;

const READERS: Partial<Record<DocumentKind, (bytes: Uint8Array) => Promise<DocumentText>>> = {
  docx: readDocx,
  pptx: readPptx,
  odt: readOdt,
  odp: readOdp,
  pages: readPages,
  eml: (b) => readEml(b, readAttachmentMarkdown),
  msg: (b) => readMsg(b, readAttachmentMarkdown),
};

/** The largest page count announced by a /Type /Pages dictionary, the file read as Latin-1. */
export function pdfPageCount(bytes: Uint8Array): number | undefined {
  const text = latin1(bytes);
  let best = 0;
  for (const m of text.matchAll(/\/Type\s*\/Pages(?![A-Za-z0-9])/g)) {
    const open = text.lastIndexOf("<<", m.index);
    const close = text.indexOf(">>", m.index);
    const dict = text.slice(open < 0 ? m.index : open, close < 0 ? text.length : close);
    for (const c of dict.matchAll(/\/Count\s+(\d+)/g)) best = Math.max(best, Number(c[1]));
  }
  return best > 0 ? best : undefined;
}

export function pagedMarkdown(pages: readonly string[], unreadable: readonly number[]): string {
  return pages
    .map((t, i) => {
      const body = t.trim() || (unreadable.includes(i + 1) ? "(page illisible par l'extracteur)" : "(aucun texte : page scannée ou vide)");
      return `## Page ${i + 1}\n\n${body}`;
    })
    .join("\n\n");
}

export async function loadDocumentText(path: string, readBytes: ReadBytes, withPageCount = false): Promise<DocumentText> {
  const kind = documentKindOf(path);
  const reader = READERS[kind];
  if (reader) return reader(await readBytes(path));
  const extract = await pdfTextPort().fromPath(path);
  const unreadable = extract.unreadable_pages ?? [];
  let doc: DocumentText;
  let bytes: Uint8Array | null = null;
  const bytesOnce = async () => (bytes ??= await readBytes(path));
  if (Array.isArray(extract.pages) && extract.pages.length) {
    doc = { markdown: pagedMarkdown(extract.pages, unreadable), pages: extract.pages.length, tables: 0, headed: false, paged: { unreadable: [...unreadable] } };
  } else {
    doc = { markdown: splitIntoParts(extract.text ?? ""), tables: 0, headed: false };
    if (withPageCount) {
      const n = pdfPageCount(await bytesOnce());
      if (n !== undefined) doc.pages = n;
    }
  }
  try {
    const section = await formFieldsSection(await bytesOnce());
    if (section) doc.markdown += `\n\n${section}`;
  } catch {
    // The form section never makes a reading fail.
  }
  return doc;
}

export interface ToolReading {
  content: string;
  header: string;
  hint: string;
  failed?: string;
}

const PDF_HINT =
  "\n\n[lecture texte seule — figures, tableaux et mise en page non rendus, et un PDF scanné ressort vide. Si insuffisant, relance en lecture vision : read_file({path, vision: true}) → OCR Mistral (souverain EU).]";

export async function readDocumentForTool(path: string, readBytes: ReadBytes): Promise<ToolReading> {
  const kind = documentKindOf(path);
  try {
    const doc = await loadDocumentText(path, readBytes);
    const unit =
      kind === "pptx" || kind === "odp"
        ? "diapos (« Diapo N »)"
        : kind === "eml" || kind === "msg"
          ? "en-têtes, message, pièces jointes"
          : doc.paged
            ? "pages (## Page N)"
            : doc.headed
              ? "titres"
              : "parties";
    return {
      content: doc.markdown,
      header: `[${kind.toUpperCase()} · Markdown · ${doc.markdown.length} caractères · découpé en ${unit}, lisible par sections ou heading_depth]\n`,
      hint: kind === "pdf" ? PDF_HINT : "",
    };
  } catch (err) {
    const m = err instanceof Error ? err.message : String(err);
    const failed =
      kind === "pdf"
        ? `[PDF non lisible] ${m}\n\n[Si le PDF est scanné (image), relance en lecture vision : read_file({path, vision: true}) → OCR Mistral.]`
        : `[${kind.toUpperCase()} non lisible] ${m}`;
    return { content: "", header: "", hint: "", failed };
  }
}

const ATTACHMENT_DOC = /\.(docx|pptx|odt|odp|pages|eml|msg|pdf)$/i;

export async function readAttachmentMarkdown(file: Pick<MailFile, "name" | "type" | "bytes">): Promise<string | null> {
  let kind: DocumentKind | null = null;
  if (ATTACHMENT_DOC.test(file.name)) kind = documentKindOf(file.name);
  else if (file.type === "message/rfc822") kind = "eml";
  if (kind) {
    let md: string;
    if (kind === "eml") md = (await readEml(file.bytes, () => null)).markdown;
    else if (kind === "msg") md = (await readMsg(file.bytes, () => null)).markdown;
    else if (kind === "pdf") md = splitIntoParts(await extractPdfTextFromBytes(file.bytes));
    else md = (await READERS[kind]!(file.bytes)).markdown;
    return demoteHeadings(md);
  }
  if (isDataPath(file.name)) {
    const { text } = await profileDataFile(file.name, file.bytes, undefined, "Lignes non extraites : profil seul.");
    return demoteHeadings(text);
  }
  return null;
}

export { QUERY_HINT };
