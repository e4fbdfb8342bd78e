// Word documents: headings by style, paragraphs, numbered and bulleted list items and tables, in
// document order; then footnotes, comments, headers and footers, each in a section of its own.
import { listZipEntries, readZipText, xmlAttr, xmlUnescape, type ZipEntry } from "$features/containers";
import { collapse, documentFromBlocks, markdownTable, pendingChangesNote, struck, type DocumentText } from "./documentText";

export function headingStyles(styles: string): Map<string, number> {
  const out = new Map<string, number>();
  for (const m of styles.matchAll(/<w:style\b([^>]*)>([\s\S]*?)<\/w:style>/g)) {
    const id = xmlAttr(m[1]!, "w:styleId");
    if (!id) continue;
    const name = (/<w:name\b([^>]*)\/?>/.exec(m[2]!)?.[1] ?? "").trim();
    const value = (xmlAttr(name, "w:val") ?? "").toLowerCase();
    const heading = /^heading (\d)$/.exec(value);
    if (heading) out.set(id, Number(heading[1]));
    else if (value === "title") out.set(id, 1);
    else {
      const lvl = /<w:outlineLvl\b([^>]*)\/?>/.exec(m[2]!);
      if (lvl) out.set(id, Number(xmlAttr(lvl[1]!, "w:val") ?? 0) + 1);
    }
  }
  return out;
}

// A tracked deletion keeps its text in `w:delText`, inside `w:del`; an empty `w:del` marks a
// deleted paragraph mark.
export function runText(xml: string): string {
  let out = "";
  let deletedFrom = -1;
  const RUN =
    /<w:(?:t|delText)\b[^>]*?(?:\/>|>([\s\S]*?)<\/w:(?:t|delText)>)|<w:tab\b[^>]*\/?>|<w:(?:br|cr)\b[^>]*\/?>|<w:(footnote|endnote)Reference\b([^>]*)\/?>|<w:del\b[^>]*?(\/?)>|<\/w:del>/g;
  for (const m of xml.matchAll(RUN)) {
    if (m[0] === "</w:del>") {
      out = out.slice(0, deletedFrom) + struck(out.slice(deletedFrom));
      deletedFrom = -1;
    } else if (m[0].startsWith("<w:del") && !m[0].startsWith("<w:delText")) {
      if (!m[4]) deletedFrom = out.length;
    } else if (m[2]) out += `[^${m[2] === "endnote" ? "n" : ""}${xmlAttr(m[3]!, "w:id") ?? ""}]`;
    else if (m[0].startsWith("<w:t") || m[0].startsWith("<w:delText")) out += m[0].startsWith("<w:tab") ? "\t" : xmlUnescape(m[1] ?? "");
    else if (m[0].startsWith("<w:tab")) out += "\t";
    else out += "\n";
  }
  return out;
}

interface ListLevel {
  format: string;
  start: number;
}

/** The list levels of each numbering instance: numId → ilvl → format and first number. */
export function numberingLevels(numbering: string): Map<string, Map<number, ListLevel>> {
  const abstract = new Map<string, Map<number, ListLevel>>();
  for (const m of numbering.matchAll(/<w:abstractNum\b([^>]*)>([\s\S]*?)<\/w:abstractNum>/g)) {
    const levels = new Map<number, ListLevel>();
    for (const l of m[2]!.matchAll(/<w:lvl\b([^>]*)>([\s\S]*?)<\/w:lvl>/g)) {
      const format = xmlAttr(/<w:numFmt\b([^>]*)\/?>/.exec(l[2]!)?.[1] ?? "", "w:val") ?? "decimal";
      const start = Number(xmlAttr(/<w:start\b([^>]*)\/?>/.exec(l[2]!)?.[1] ?? "", "w:val") ?? 1);
      levels.set(Number(xmlAttr(l[1]!, "w:ilvl") ?? 0), { format, start: Number.isFinite(start) ? start : 1 });
    }
    abstract.set(xmlAttr(m[1]!, "w:abstractNumId") ?? "", levels);
  }
  const out = new Map<string, Map<number, ListLevel>>();
  for (const m of numbering.matchAll(/<w:num\b([^>]*)>([\s\S]*?)<\/w:num>/g)) {
    const id = xmlAttr(/<w:abstractNumId\b([^>]*)\/?>/.exec(m[2]!)?.[1] ?? "", "w:val") ?? "";
    const levels = abstract.get(id);
    if (levels) out.set(xmlAttr(m[1]!, "w:numId") ?? "", levels);
  }
  return out;
}

const ROMAN: Array<[number, string]> = [[1000, "m"], [900, "cm"], [500, "d"], [400, "cd"], [100, "c"], [90, "xc"], [50, "l"], [40, "xl"], [10, "x"], [9, "ix"], [5, "v"], [4, "iv"], [1, "i"]];

function listNumber(n: number, format: string): string {
  const roman = () => {
    let out = "";
    let left = Math.min(Math.max(n, 1), 3999);
    for (const [v, s] of ROMAN) for (; left >= v; left -= v) out += s;
    return out;
  };
  const letter = () => {
    let out = "";
    for (let left = Math.max(n, 1); left > 0; left = Math.floor((left - 1) / 26)) out = String.fromCharCode(97 + ((left - 1) % 26)) + out;
    return out;
  };
  switch (format) {
    case "lowerLetter": return letter();
    case "upperLetter": return letter().toUpperCase();
    case "lowerRoman": return roman();
    case "upperRoman": return roman().toUpperCase();
    default: return String(n);
  }
}

/** Numbers the list items of one document as Word does: each level counts on until a shallower item restarts it. */
class ListCounter {
  private counts = new Map<string, number[]>();
  constructor(private readonly levels: Map<string, Map<number, ListLevel>>) {}

  /** The item's marker: "3.", "b.", or "-" for a bullet or an unknown list. */
  marker(numId: string, ilvl: number): string {
    const level = this.levels.get(numId)?.get(ilvl);
    if (!level || level.format === "bullet" || level.format === "none") return "-";
    const counts = this.counts.get(numId) ?? [];
    counts.length = Math.max(counts.length, ilvl + 1);
    counts[ilvl] = (counts[ilvl] ?? level.start - 1) + 1;
    counts.length = ilvl + 1;
    this.counts.set(numId, counts);
    return `${listNumber(counts[ilvl]!, level.format)}.`;
  }
}

function paragraph(xml: string, styles: Map<string, number>, lists: ListCounter): string {
  const text = runText(xml).trim();
  if (!text) return "";
  const style = /<w:pStyle\b([^>]*)\/?>/.exec(xml);
  const own = /<w:outlineLvl\b([^>]*)\/?>/.exec(xml);
  const level = (style && styles.get(xmlAttr(style[1]!, "w:val") ?? "")) || (own ? Number(xmlAttr(own[1]!, "w:val") ?? 0) + 1 : 0);
  if (level > 0) return `${"#".repeat(Math.min(level, 6))} ${collapse(text)}`;
  const numPr = /<w:numPr\b[^>]*>([\s\S]*?)<\/w:numPr>|<w:numPr\b[^>]*\/>/.exec(xml);
  if (numPr) {
    const inner = numPr[1] ?? "";
    const ilvl = Math.min(Number(xmlAttr(/<w:ilvl\b([^>]*)\/?>/.exec(inner)?.[1] ?? "", "w:val") ?? 0) || 0, 8);
    const numId = xmlAttr(/<w:numId\b([^>]*)\/?>/.exec(inner)?.[1] ?? "", "w:val") ?? "";
    // numId 0 takes a paragraph out of its list.
    if (numId !== "0") return `${"  ".repeat(ilvl)}${lists.marker(numId, ilvl)} ${text}`;
  }
  return text;
}

/**
 * Rows of cells; a cell spanning columns (gridSpan) is followed by empty ones, so that the next
 * value stays in its column; a cell continuing a vertical merge is empty.
 */
function table(xml: string): string {
  const rows: string[][] = [];
  for (const tr of xml.matchAll(/<w:tr\b[\s\S]*?<\/w:tr>/g)) {
    const row: string[] = [];
    for (const tc of tr[0].matchAll(/<w:tc\b[\s\S]*?<\/w:tc>/g)) {
      const span = Number(xmlAttr(/<w:gridSpan\b([^>]*)\/?>/.exec(tc[0])?.[1] ?? "", "w:val") ?? 1);
      const merge = /<w:vMerge\b([^>]*)\/?>/.exec(tc[0]);
      const continued = merge !== null && (xmlAttr(merge[1]!, "w:val") ?? "continue") === "continue";
      row.push(continued ? "" : collapse(runText(tc[0])));
      for (let k = 1; k < Math.min(Number.isFinite(span) ? span : 1, 64); k++) row.push("");
    }
    rows.push(row);
  }
  return markdownTable(rows);
}

/** The paragraphs of a part (a note, a comment, a header) as one line of text. */
const partText = (xml: string): string =>
  [...xml.matchAll(/<w:p\b[^>]*>[\s\S]*?<\/w:p>/g)].map((p) => collapse(runText(p[0]))).filter(Boolean).join(" ");

interface Note {
  /** "" for a footnote, "n" for an endnote, as in the reference marks. */
  kind: string;
  id: string;
  text: string;
}

/** Footnotes or endnotes in the order of their part, separators left out. */
function notes(xml: string, tag: "footnote" | "endnote", kind: string): Note[] {
  const out: Note[] = [];
  for (const m of xml.matchAll(new RegExp(`<w:${tag}\\b([^>]*)>([\\s\\S]*?)<\\/w:${tag}>`, "g"))) {
    if (xmlAttr(m[1]!, "w:type")) continue;
    out.push({ kind, id: xmlAttr(m[1]!, "w:id") ?? "", text: partText(m[2]!) });
  }
  return out;
}

/**
 * Notes are called by the number Word shows, not by their internal id (LibreOffice's start at 2):
 * each kind counts in the order of first reference, and notes never referenced come last.
 */
class NoteNumbers {
  private numbers = new Map<string, number>();
  private counts = new Map<string, number>();
  constructor(private readonly known: ReadonlySet<string>) {}

  private numberOf(kind: string, id: string): number {
    const key = `${kind}${id}`;
    let n = this.numbers.get(key);
    if (n === undefined) {
      n = (this.counts.get(kind) ?? 0) + 1;
      this.counts.set(kind, n);
      this.numbers.set(key, n);
    }
    return n;
  }

  /** `text` with each reference to a known note renumbered; one pass, so a number is never read twice. */
  references(text: string): string {
    return text.replace(/\[\^(n?)(-?\d+)\]/g, (m, kind: string, id: string) =>
      this.known.has(`${kind}${id}`) ? `[^${kind}${this.numberOf(kind, id)}]` : m,
    );
  }

  /** The notes of one kind as Markdown definitions, in the order of their numbers. */
  definitions(list: Note[]): string[] {
    return list
      .map((note) => ({ n: this.numberOf(note.kind, note.id), note }))
      .sort((a, b) => a.n - b.n)
      .map(({ n, note }) => `[^${note.kind}${n}]: ${note.text}`);
  }
}

function comments(xml: string): string[] {
  const out: string[] = [];
  for (const m of xml.matchAll(/<w:comment\b([^>]*)>([\s\S]*?)<\/w:comment>/g)) {
    const text = partText(m[2]!);
    const author = xmlUnescape(xmlAttr(m[1]!, "w:author") ?? "").trim();
    if (text) out.push(author ? `- **${collapse(author)}** : ${text}` : `- ${text}`);
  }
  return out;
}

export async function readDocx(bytes: Uint8Array): Promise<DocumentText> {
  const entries = new Map(listZipEntries(bytes, "DOCX").map((e) => [e.name, e]));
  const main = entries.get("word/document.xml");
  if (!main) throw new Error("DOCX illisible : word/document.xml absent");
  const styleEntry = entries.get("word/styles.xml");
  const styles = headingStyles(styleEntry ? await readZipText(bytes, styleEntry) : "");
  const numberingEntry = entries.get("word/numbering.xml");
  const lists = new ListCounter(numberingLevels(numberingEntry ? await readZipText(bytes, numberingEntry) : ""));
  const xml = await readZipText(bytes, main);
  const body = /<w:body\b[^>]*>([\s\S]*)<\/w:body>/.exec(xml)?.[1] ?? xml;
  const blocks: string[] = [];
  let tables = 0;
  for (const m of body.matchAll(/<w:tbl\b[\s\S]*?<\/w:tbl>|<w:p\b[^>]*\/>|<w:p\b[^>]*>[\s\S]*?<\/w:p>/g)) {
    if (m[0].startsWith("<w:tbl")) {
      const t = table(m[0]);
      if (t) {
        blocks.push(t);
        tables++;
      }
    } else if (!m[0].endsWith("/>") || m[0].includes("</w:p>")) blocks.push(paragraph(m[0], styles, lists));
  }
  const appEntry = entries.get("docProps/app.xml");
  const pagesText = appEntry ? /<Pages>(\d+)<\/Pages>/.exec(await readZipText(bytes, appEntry))?.[1] : undefined;
  const doc = documentFromBlocks(blocks, tables, pagesText === undefined ? undefined : Number(pagesText));
  const aside = await asideSections(bytes, entries, doc.markdown);
  const deletions = [...body.matchAll(/<w:del\b[^>]*?(\/?)>/g)].filter((m) => !m[1]).length;
  const insertions = [...body.matchAll(/<w:ins\b[^>]*?(\/?)>/g)].filter((m) => !m[1]).length;
  const pending = deletions + insertions > 0 ? pendingChangesNote(deletions, insertions) : "";
  doc.markdown = [pending, aside.body, ...aside.sections].filter(Boolean).join("\n\n");
  return doc;
}

/**
 * What sits beside the body: notes, comments, headers and footers, each under its own heading;
 * with the body whose note references now carry the numbers of the notes section.
 */
async function asideSections(bytes: Uint8Array, entries: Map<string, ZipEntry>, bodyText: string): Promise<{ body: string; sections: string[] }> {
  const text = async (name: string) => {
    const e = entries.get(name);
    return e ? readZipText(bytes, e) : "";
  };
  const footnotes = notes(await text("word/footnotes.xml"), "footnote", "");
  const endnotes = notes(await text("word/endnotes.xml"), "endnote", "n");
  const numbers = new NoteNumbers(new Set([...footnotes, ...endnotes].map((n) => `${n.kind}${n.id}`)));
  const body = numbers.references(bodyText);
  // References outside the body (a comment's) are numbered after the body's, before the notes are listed.
  const others: Array<[string, string[]]> = [["Commentaires", comments(await text("word/comments.xml")).map((l) => numbers.references(l))]];
  const ordered = [...entries.keys()].sort();
  for (const [kind, heading] of [["header", "En-tête"], ["footer", "Pied de page"]] as const) {
    const seen = new Set<string>();
    for (const name of ordered.filter((n) => new RegExp(`^word/${kind}\\d*\\.xml$`).test(n))) {
      const t = partText(await text(name));
      if (t) seen.add(t);
    }
    others.push([heading, [...seen].map((l) => numbers.references(l))]);
  }
  const sections: string[] = [];
  const add = (heading: string, lines: string[]) => {
    if (lines.length) sections.push(`## ${heading}\n\n${lines.join("\n")}`);
  };
  add("Notes de bas de page", numbers.definitions(footnotes));
  add("Notes de fin", numbers.definitions(endnotes));
  for (const [heading, lines] of others) add(heading, lines);
  return { body, sections };
}
