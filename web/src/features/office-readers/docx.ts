// Word documents: headings by style, paragraphs, list items and tables, in document order.
import { listZipEntries, readZipText, xmlAttr, xmlUnescape } from "$features/containers";
import { collapse, documentFromBlocks, markdownTable, type DocumentText } from "./documentText";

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

export function runText(xml: string): string {
  let out = "";
  for (const m of xml.matchAll(/<w:t\b[^>]*?(?:\/>|>([\s\S]*?)<\/w:t>)|<w:tab\b[^>]*\/?>|<w:(?:br|cr)\b[^>]*\/?>/g)) {
    if (m[0].startsWith("<w:t") && !m[0].startsWith("<w:tab")) out += xmlUnescape(m[1] ?? "");
    else if (m[0].startsWith("<w:tab")) out += "\t";
    else out += "\n";
  }
  return out;
}

function paragraph(xml: string, styles: Map<string, number>): string {
  const text = runText(xml).trim();
  if (!text) return "";
  const style = /<w:pStyle\b([^>]*)\/?>/.exec(xml);
  const own = /<w:outlineLvl\b([^>]*)\/?>/.exec(xml);
  const level = (style && styles.get(xmlAttr(style[1]!, "w:val") ?? "")) || (own ? Number(xmlAttr(own[1]!, "w:val") ?? 0) + 1 : 0);
  if (level > 0) return `${"#".repeat(Math.min(level, 6))} ${collapse(text)}`;
  if (/<w:numPr\b/.test(xml)) return `- ${text}`;
  return text;
}

function table(xml: string): string {
  const rows: string[][] = [];
  for (const tr of xml.matchAll(/<w:tr\b[\s\S]*?<\/w:tr>/g))
    rows.push([...tr[0].matchAll(/<w:tc\b[\s\S]*?<\/w:tc>/g)].map((tc) => collapse(runText(tc[0]))));
  return markdownTable(rows);
}

export async function readDocx(bytes: Uint8Array): Promise<DocumentText> {
  const entries = new Map(listZipEntries(bytes).map((e) => [e.name, e]));
  const main = entries.get("word/document.xml");
  if (!main) throw new Error("DOCX illisible : word/document.xml absent");
  const styleEntry = entries.get("word/styles.xml");
  const styles = headingStyles(styleEntry ? await readZipText(bytes, styleEntry) : "");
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
    } else if (!m[0].endsWith("/>") || m[0].includes("</w:p>")) blocks.push(paragraph(m[0], styles));
  }
  const appEntry = entries.get("docProps/app.xml");
  const pagesText = appEntry ? /<Pages>(\d+)<\/Pages>/.exec(await readZipText(bytes, appEntry))?.[1] : undefined;
  return documentFromBlocks(blocks, tables, pagesText === undefined ? undefined : Number(pagesText));
}
