// PowerPoint decks: slides in presentation order, titles, bodies, tables and speaker notes.
import { listZipEntries, readZipText, xmlAttr, xmlUnescape, type ZipEntry } from "$features/containers";
import { collapse, markdownTable, type DocumentText } from "./documentText";
import { renderSlides, type SlideContent } from "./slides";

const SKIPPED = new Set(["sldNum", "dt", "ftr", "sldImg", "hdr"]);

/** Resolves a relationship target against the folder of the part that names it. */
export function resolvePartPath(folder: string, target: string): string {
  if (target.startsWith("/")) return target.slice(1);
  const parts = folder ? folder.split("/") : [];
  for (const piece of target.split("/")) {
    if (piece === "..") parts.pop();
    else if (piece !== "." && piece !== "") parts.push(piece);
  }
  return parts.join("/");
}

export function relationships(xml: string): Array<{ id: string; type: string; target: string }> {
  return [...xml.matchAll(/<Relationship\b([^>]*?)\/?>/g)].map((m) => ({
    id: xmlAttr(m[1]!, "Id") ?? "",
    type: xmlAttr(m[1]!, "Type") ?? "",
    target: xmlAttr(m[1]!, "Target") ?? "",
  }));
}

interface Para {
  text: string;
  level: number;
}

function paragraphs(xml: string): Para[] {
  const out: Para[] = [];
  for (const p of xml.matchAll(/<a:p\b[^>]*?(?:\/>|>([\s\S]*?)<\/a:p>)/g)) {
    const body = p[1] ?? "";
    let text = "";
    for (const r of body.matchAll(/<a:t\b[^>]*?(?:\/>|>([\s\S]*?)<\/a:t>)|<a:br\b[^>]*\/?>/g)) text += r[0].startsWith("<a:br") ? "\n" : xmlUnescape(r[1] ?? "");
    text = text.trim();
    if (!text) continue;
    const ppr = /<a:pPr\b([^>]*)/.exec(body);
    out.push({ text, level: Number((ppr && xmlAttr(ppr[1]!, "lvl")) ?? 0) });
  }
  return out;
}

function placeholderType(shape: string): string | null {
  const ph = /<p:ph\b([^>]*?)\/?>/.exec(shape);
  if (!ph) return null;
  return xmlAttr(ph[1]!, "type") ?? "body";
}

function notesText(xml: string): string {
  const parts: string[] = [];
  for (const sp of xml.matchAll(/<p:sp\b[\s\S]*?<\/p:sp>/g)) {
    if (placeholderType(sp[0]) !== "body") continue;
    parts.push(...paragraphs(sp[0]).map((p) => p.text));
  }
  return parts.join("\n\n");
}

export async function readPptx(bytes: Uint8Array): Promise<DocumentText> {
  const entries = new Map<string, ZipEntry>(listZipEntries(bytes, "PPTX").map((e) => [e.name, e]));
  const text = async (name: string) => {
    const e = entries.get(name);
    return e ? readZipText(bytes, e) : null;
  };
  const presentation = await text("ppt/presentation.xml");
  if (presentation === null) throw new Error("PPTX illisible : ppt/presentation.xml absent");
  const rels = relationships((await text("ppt/_rels/presentation.xml.rels")) ?? "");
  const slides: SlideContent[] = [];
  for (const m of presentation.matchAll(/<p:sldId\b([^>]*?)\/?>/g)) {
    const rid = xmlAttr(m[1]!, "r:id");
    const rel = rels.find((r) => r.id === rid);
    if (!rel) continue;
    const path = resolvePartPath("ppt", rel.target);
    const xml = await text(path);
    if (xml === null) continue;
    const folder = path.slice(0, path.lastIndexOf("/"));
    const file = path.slice(path.lastIndexOf("/") + 1);
    const slideRels = relationships((await text(`${folder}/_rels/${file}.rels`)) ?? "");
    const notesRel = slideRels.find((r) => r.type.endsWith("/notesSlide"));
    const notesXml = notesRel ? await text(resolvePartPath(folder, notesRel.target)) : null;
    const slide: SlideContent = { title: "", hidden: /<p:sld\b[^>]*\bshow="0"/.test(xml), blocks: [], notes: notesXml ? notesText(notesXml) : "", tables: 0 };
    let titled = false;
    for (const shape of xml.matchAll(/<p:sp\b[\s\S]*?<\/p:sp>|<p:graphicFrame\b[\s\S]*?<\/p:graphicFrame>/g)) {
      const s = shape[0];
      if (s.startsWith("<p:graphicFrame")) {
        if (!/<a:tbl\b/.test(s)) continue;
        const rows = [...s.matchAll(/<a:tr\b[\s\S]*?<\/a:tr>/g)].map((tr) =>
          [...tr[0].matchAll(/<a:tc\b[\s\S]*?<\/a:tc>/g)].map((tc) => paragraphs(tc[0]).map((p) => p.text).join(" ")),
        );
        const t = markdownTable(rows);
        if (t) {
          slide.blocks.push(t);
          slide.tables++;
        }
        continue;
      }
      const type = placeholderType(s);
      if (type && SKIPPED.has(type)) continue;
      const paras = paragraphs(s);
      if (!titled && (type === "title" || type === "ctrTitle")) {
        slide.title = collapse(paras.map((p) => p.text).join(" "));
        titled = true;
        continue;
      }
      if (!paras.length) continue;
      if (type && type !== "subTitle") slide.blocks.push(paras.map((p) => `${"  ".repeat(p.level)}- ${p.text.replace(/\n/g, " ")}`).join("\n"));
      else slide.blocks.push(paras.map((p) => p.text).join("\n"));
    }
    slides.push(slide);
  }
  return renderSlides(slides);
}
