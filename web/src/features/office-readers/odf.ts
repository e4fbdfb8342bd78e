// OpenDocument text and presentation files, walked as element trees.
import { attrOf, findAll, findFirst, listZipEntries, parseXmlTree, readZipText, type XmlElement, type XmlNode } from "$features/containers";
import { collapse, documentFromBlocks, markdownTable, pendingChangesNote, struck, type DocumentText } from "./documentText";
import { renderSlides, type SlideContent } from "./slides";

// Tracked changes keep their deleted text apart, drawn where its `text:change` mark stands.
const SKIPPED = new Set(["office:annotation", "text:table-of-content", "text:alphabetical-index", "text:tracked-changes"]);

/** Footnote and endnote bodies, in the order of their marks; the text of tracked deletions by change id. */
export interface OdfNotes {
  footnotes: string[];
  endnotes: string[];
  deleted?: Map<string, string>;
}

/**
 * The text of an element. Notes are left out, unless `notes` collects them: then a note leaves
 * its mark in the text ("[^1]" for the first footnote, "[^n1]" for the first endnote, as the
 * Word reader marks them) and its body goes to `notes`.
 */
export function odfText(node: XmlNode, notes?: OdfNotes): string {
  if (typeof node === "string") return node;
  if (node.name === "text:s") return " ".repeat(Number(attrOf(node, "text:c") ?? 1) || 1);
  if (node.name === "text:tab") return "\t";
  if (node.name === "text:line-break") return "\n";
  if (node.name === "office:annotation" || node.name === "text:tracked-changes") return "";
  if (node.name === "text:change") {
    const deleted = notes?.deleted?.get(attrOf(node, "text:change-id") ?? "");
    return deleted ? struck(deleted) : "";
  }
  if (node.name === "text:note") {
    if (!notes) return "";
    const end = attrOf(node, "text:note-class") === "endnote";
    const list = end ? notes.endnotes : notes.footnotes;
    const mark = `[^${end ? "n" : ""}${list.length + 1}]`;
    const at = list.push("") - 1;
    // A note written without its body element holds its text directly.
    const body = findFirst(node, "text:note-body") ?? node;
    list[at] = `${mark}: ${collapse(body.children.filter((c) => typeof c === "string" || c.name !== "text:note-citation").map((c) => odfText(c, notes)).join(" "))}`;
    return mark;
  }
  return node.children.map((c) => odfText(c, notes)).join("");
}

/** How one level of a list style numbers its items; none for a bullet level. */
interface LevelNumbering {
  format: string;
  prefix: string;
  suffix: string;
  start: number;
}

/** List styles by name, each level's numbering by level (1-based). */
export type ListStyles = Map<string, Map<number, LevelNumbering | null>>;

export function listStylesOf(...trees: XmlElement[]): ListStyles {
  const out: ListStyles = new Map();
  for (const tree of trees)
    for (const style of findAll(tree, "text:list-style")) {
      const levels = new Map<number, LevelNumbering | null>();
      for (const c of style.children) {
        if (typeof c === "string") continue;
        const level = Number(attrOf(c, "text:level") ?? 0);
        if (c.name === "text:list-level-style-number")
          levels.set(level, {
            format: attrOf(c, "style:num-format") ?? "1",
            prefix: attrOf(c, "style:num-prefix") ?? "",
            suffix: attrOf(c, "style:num-suffix") ?? ".",
            start: Number(attrOf(c, "text:start-value") ?? 1) || 1,
          });
        else if (c.name.startsWith("text:list-level-style-")) levels.set(level, null);
      }
      out.set(attrOf(style, "style:name") ?? "", levels);
    }
  return out;
}

const roman = (n: number) => {
  const parts: Array<[number, string]> = [[1000, "m"], [900, "cm"], [500, "d"], [400, "cd"], [100, "c"], [90, "xc"], [50, "l"], [40, "xl"], [10, "x"], [9, "ix"], [5, "v"], [4, "iv"], [1, "i"]];
  let out = "";
  for (const [v, s] of parts) for (; n >= v; n -= v) out += s;
  return out;
};
const letters = (n: number) => {
  let out = "";
  for (; n > 0; n = Math.floor((n - 1) / 26)) out = String.fromCharCode(97 + ((n - 1) % 26)) + out;
  return out;
};

/** An item's number as the list style writes it ("3.", "b)", "iv."). */
function numberText(n: LevelNumbering, k: number): string {
  const value = n.format === "a" ? letters(k) : n.format === "A" ? letters(k).toUpperCase() : n.format === "i" ? roman(k) : n.format === "I" ? roman(k).toUpperCase() : String(k);
  return `${n.prefix}${value}${n.suffix} `;
}

interface Walk {
  blocks: string[];
  tables: number;
  /** Note bodies, when the walk keeps them (text documents). */
  notes?: OdfNotes;
  /** The document's list styles, when its numbered lists are numbered. */
  listStyles?: ListStyles;
}

function tableOf(el: XmlElement, notes?: OdfNotes): string {
  const rows = findAll(el, "table:table-row").map((row) =>
    row.children
      .filter((c): c is XmlElement => typeof c !== "string" && (c.name === "table:table-cell" || c.name === "table:covered-table-cell"))
      .map((cell) => collapse(cell.children.map((c) => odfText(c, notes)).join(" "))),
  );
  return markdownTable(rows);
}

/**
 * Walks the children of an element into blocks; `depth` is the list nesting, `prefix` its marker
 * and `style` the list style in force (a nested list without its own takes its parent's).
 */
export function walkOdf(el: XmlElement, out: Walk, depth = 0, prefix = "- ", style?: string): void {
  for (const c of el.children) {
    if (typeof c === "string") continue;
    if (SKIPPED.has(c.name)) continue;
    if (c.name === "text:h") {
      const level = Math.min(6, Math.max(1, Number(attrOf(c, "text:outline-level") ?? 1) || 1));
      const text = collapse(odfText(c, out.notes));
      if (text) out.blocks.push(`${"#".repeat(level)} ${text}`);
    } else if (c.name === "text:p") {
      const text = odfText(c, out.notes);
      if (depth > 0) {
        const t = collapse(text);
        if (t) out.blocks.push(`${"  ".repeat(depth - 1)}${prefix}${t}`);
      } else if (text.trim()) out.blocks.push(text.trim());
    } else if (c.name === "text:list") {
      const listStyle = attrOf(c, "text:style-name") ?? style;
      const numbering = out.listStyles?.get(listStyle ?? "")?.get(depth + 1) ?? null;
      let k = numbering ? numbering.start - 1 : 0;
      for (const item of c.children) {
        if (typeof item === "string" || item.name !== "text:list-item") continue;
        const start = attrOf(item, "text:start-value");
        k = start !== undefined && Number(start) > 0 ? Number(start) : k + 1;
        // An item holding only a nested list carries no number of its own in the text.
        walkOdf(item, out, depth + 1, numbering ? numberText(numbering, k) : prefix, listStyle);
      }
    } else if (c.name === "table:table") {
      const t = tableOf(c, out.notes);
      if (t) {
        out.blocks.push(t);
        out.tables++;
      }
    } else walkOdf(c, out, depth, prefix, style);
  }
}

async function contentTree(bytes: Uint8Array, kind: string): Promise<XmlElement> {
  const entry = listZipEntries(bytes, kind).find((e) => e.name === "content.xml");
  if (!entry) throw new Error(`${kind} illisible : content.xml absent`);
  return parseXmlTree(await readZipText(bytes, entry));
}

export async function readOdt(bytes: Uint8Array): Promise<DocumentText> {
  const tree = await contentTree(bytes, "ODT");
  const text = findFirst(tree, "office:text");
  if (!text) throw new Error("ODT illisible : office:text absent");
  const stylesEntry = listZipEntries(bytes, "ODT").find((e) => e.name === "styles.xml");
  const styles = stylesEntry ? parseXmlTree(await readZipText(bytes, stylesEntry)) : null;
  const notes: OdfNotes = { footnotes: [], endnotes: [], deleted: new Map() };
  let insertions = 0;
  for (const region of findAll(text, "text:changed-region")) {
    const id = attrOf(region, "text:id") ?? attrOf(region, "xml:id") ?? "";
    const deletion = findFirst(region, "text:deletion");
    if (deletion) {
      const paragraphs = deletion.children.filter((c): c is XmlElement => typeof c !== "string" && c.name !== "office:change-info");
      notes.deleted!.set(id, paragraphs.map((c) => odfText(c)).join(" ").replace(/\s+/g, " "));
    } else if (findFirst(region, "text:insertion")) insertions++;
  }
  const out: Walk = { blocks: [], tables: 0, notes, listStyles: listStylesOf(tree, ...(styles ? [styles] : [])) };
  walkOdf(text, out);
  const doc = documentFromBlocks(out.blocks, out.tables);
  // Footnote and endnote bodies follow the text, each under its mark, as the Word reader lists them.
  const sections = [doc.markdown];
  if (notes.deleted!.size + insertions > 0) sections.unshift(pendingChangesNote(notes.deleted!.size, insertions));
  if (notes.footnotes.length) sections.push(`## Notes de bas de page\n\n${notes.footnotes.join("\n")}`);
  if (notes.endnotes.length) sections.push(`## Notes de fin\n\n${notes.endnotes.join("\n")}`);
  doc.markdown = sections.join("\n\n");
  return doc;
}

const SLIDE_SKIPPED = new Set(["page-number", "date-time", "footer", "header"]);

export async function readOdp(bytes: Uint8Array): Promise<DocumentText> {
  const tree = await contentTree(bytes, "ODP");
  const presentation = findFirst(tree, "office:presentation");
  if (!presentation) throw new Error("ODP illisible : office:presentation absent");
  const hidden = new Set<string>();
  for (const style of findAll(tree, "style:style")) {
    const props = findFirst(style, "style:drawing-page-properties");
    if (props && attrOf(props, "presentation:visibility") === "hidden") hidden.add(attrOf(style, "style:name") ?? "");
  }
  const slides: SlideContent[] = [];
  for (const page of findAll(presentation, "draw:page")) {
    const slide: SlideContent = { title: "", hidden: hidden.has(attrOf(page, "draw:style-name") ?? "\0"), blocks: [], notes: "", tables: 0 };
    let titled = false;
    const visit = (el: XmlElement) => {
      for (const c of el.children) {
        if (typeof c === "string") continue;
        const cls = attrOf(c, "presentation:class");
        if (c.name === "presentation:notes") {
          const notes: string[] = [];
          for (const frame of findAll(c, "draw:frame")) {
            if (attrOf(frame, "presentation:class") !== "notes") continue;
            const w: Walk = { blocks: [], tables: 0 };
            walkOdf(frame, w);
            notes.push(...w.blocks);
          }
          slide.notes = notes.join("\n\n");
        } else if (cls === "title" && !titled) {
          slide.title = collapse(odfText(c));
          titled = true;
        } else if (cls && SLIDE_SKIPPED.has(cls)) continue;
        else if (c.name === "draw:frame" || c.name === "draw:custom-shape") {
          const w: Walk = { blocks: [], tables: 0 };
          walkOdf(c, w, 0, "- ");
          if (cls === "outline") w.blocks = w.blocks.map((b) => (/^\s*- /.test(b) ? b : `- ${b}`));
          slide.blocks.push(...w.blocks);
          slide.tables += w.tables;
        } else visit(c);
      }
    };
    visit(page);
    slides.push(slide);
  }
  return renderSlides(slides);
}
