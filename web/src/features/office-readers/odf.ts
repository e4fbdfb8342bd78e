// OpenDocument text and presentation files, walked as element trees.
import { attrOf, findAll, findFirst, listZipEntries, parseXmlTree, readZipText, type XmlElement, type XmlNode } from "$features/containers";
import { collapse, documentFromBlocks, markdownTable, type DocumentText } from "./documentText";
import { renderSlides, type SlideContent } from "./slides";

const LEFT_OUT = new Set(["text:note", "office:annotation"]);
const SKIPPED = new Set(["office:annotation", "text:table-of-content", "text:alphabetical-index"]);

export function odfText(node: XmlNode): string {
  if (typeof node === "string") return node;
  if (node.name === "text:s") return " ".repeat(Number(attrOf(node, "text:c") ?? 1) || 1);
  if (node.name === "text:tab") return "\t";
  if (node.name === "text:line-break") return "\n";
  if (LEFT_OUT.has(node.name)) return "";
  return node.children.map(odfText).join("");
}

interface Walk {
  blocks: string[];
  tables: number;
}

function tableOf(el: XmlElement): string {
  const rows = findAll(el, "table:table-row").map((row) =>
    row.children
      .filter((c): c is XmlElement => typeof c !== "string" && (c.name === "table:table-cell" || c.name === "table:covered-table-cell"))
      .map((cell) => collapse(cell.children.map(odfText).join(" "))),
  );
  return markdownTable(rows);
}

/** Walks the children of an element into blocks; `depth` is the list nesting, `prefix` its marker. */
export function walkOdf(el: XmlElement, out: Walk, depth = 0, prefix = "- "): void {
  for (const c of el.children) {
    if (typeof c === "string") continue;
    if (SKIPPED.has(c.name)) continue;
    if (c.name === "text:h") {
      const level = Math.min(6, Math.max(1, Number(attrOf(c, "text:outline-level") ?? 1) || 1));
      const text = collapse(odfText(c));
      if (text) out.blocks.push(`${"#".repeat(level)} ${text}`);
    } else if (c.name === "text:p") {
      const text = odfText(c);
      if (depth > 0) {
        const t = collapse(text);
        if (t) out.blocks.push(`${"  ".repeat(depth - 1)}${prefix}${t}`);
      } else if (text.trim()) out.blocks.push(text.trim());
    } else if (c.name === "text:list") {
      for (const item of c.children) if (typeof item !== "string" && item.name === "text:list-item") walkOdf(item, out, depth + 1, prefix);
    } else if (c.name === "table:table") {
      const t = tableOf(c);
      if (t) {
        out.blocks.push(t);
        out.tables++;
      }
    } else walkOdf(c, out, depth, prefix);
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
  const out: Walk = { blocks: [], tables: 0 };
  walkOdf(text, out);
  return documentFromBlocks(out.blocks, out.tables);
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
