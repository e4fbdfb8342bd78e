// Text replacement inside a Word document's paragraphs, across runs, keeping the formatting of
// the run where each match starts.
import { xmlText, xmlUnescape, type OfficePackage } from "$features/containers";

const PARAGRAPH = /<w:p\b(?:[^>]*[^/>])?>[\s\S]*?<\/w:p>/g;
const TEXT = /<w:t(?:\s[^>]*?)?(?:\/>|>([\s\S]*?)<\/w:t>)/g;

const cut = (text: string, n: number): string => ([...text].length > n ? [...text].slice(0, n - 1).join("") + "…" : text);
const paragraphText = (xml: string): string => [...xml.matchAll(TEXT)].map((m) => xmlUnescape(m[1] ?? "")).join("");

/** The paragraph with every occurrence replaced, and how many there were. */
function replaceInParagraph(xml: string, find: string, replace: string): { xml: string; count: number } {
  const texts = [...xml.matchAll(TEXT)].map((m) => xmlUnescape(m[1] ?? ""));
  const joined = texts.join("");
  const hits: number[] = [];
  for (let at = joined.indexOf(find); at >= 0; at = joined.indexOf(find, at + find.length)) hits.push(at);
  if (!hits.length) return { xml, count: 0 };
  const starts: number[] = [];
  let pos = 0;
  for (const t of texts) {
    starts.push(pos);
    pos += t.length;
  }
  const holding = (offset: number) => texts.findIndex((t, i) => starts[i]! <= offset && offset < starts[i]! + t.length);
  // From the right, so that the offsets of earlier matches stay true.
  for (const s of hits.reverse()) {
    const e = s + find.length;
    const i = holding(s);
    const j = holding(e - 1);
    const ti = texts[i]!;
    if (i === j) {
      texts[i] = ti.slice(0, s - starts[i]!) + replace + ti.slice(e - starts[i]!);
      continue;
    }
    const tj = texts[j]!;
    texts[i] = ti.slice(0, s - starts[i]!) + replace;
    for (let k = i + 1; k < j; k++) texts[k] = "";
    texts[j] = tj.slice(e - starts[j]!);
  }
  let k = 0;
  return { xml: xml.replace(TEXT, () => `<w:t xml:space="preserve">${xmlText(texts[k++] ?? "")}</w:t>`), count: hits.length };
}

function notFound(pkg: OfficePackage, find: string): Error {
  const paras = [...pkg.text("word/document.xml").matchAll(PARAGRAPH)].map((m) => paragraphText(m[0])).filter((t) => t.trim());
  const lines: string[] = [];
  let size = 0;
  for (const [i, p] of paras.entries()) {
    const line = `${i + 1}. ${cut(p, 300)}`;
    if (size + line.length + 1 > 4000) {
      lines.push(`… (${paras.length - i} autres)`);
      break;
    }
    lines.push(line);
    size += line.length + 1;
  }
  return new Error(
    `replace_text : « ${cut(find, 120)} » introuvable dans le document (le texte doit tenir dans un seul paragraphe, à l'identique). Paragraphes :\n${lines.join("\n")}`,
  );
}

export function applyDocxOps(pkg: OfficePackage, ops: readonly unknown[]): string[] {
  if (!pkg.has("word/document.xml")) throw new Error("document Word illisible : word/document.xml absent");
  const specs = ops.map((raw) => {
    const op = (raw && typeof raw === "object" ? raw : {}) as Record<string, unknown>;
    if (op.op !== "replace_text") throw new Error(`« ${String(op.op ?? "")} » ne s'applique pas à un .docx : replace_text (find, replace)`);
    const find = typeof op.find === "string" ? op.find : "";
    if (!find) throw new Error("replace_text : `find` vide");
    return { find, replace: typeof op.replace === "string" ? op.replace : "" };
  });
  const extra = pkg
    .names()
    .filter((n) => /^word\/(header|footer)\d*\.xml$/.test(n))
    .sort((a, b) => a.localeCompare(b, "en", { numeric: true }));
  const parts = ["word/document.xml", ...extra];
  return specs.map(({ find, replace }) => {
    let count = 0;
    const samples: string[] = [];
    let changed = 0;
    for (const part of parts) {
      const xml = pkg.text(part);
      let touched = false;
      const next = xml.replace(PARAGRAPH, (para) => {
        const r = replaceInParagraph(para, find, replace);
        if (!r.count) return para;
        touched = true;
        count += r.count;
        changed++;
        if (samples.length < 3) samples.push(`« ${cut(paragraphText(para), 120)} » → « ${cut(paragraphText(r.xml), 120)} »`);
        return r.xml;
      });
      if (touched) pkg.setText(part, next);
    }
    if (!count) throw notFound(pkg, find);
    const more = changed > samples.length ? ` (+${changed - samples.length} autres)` : "";
    return `${count} ${count > 1 ? "remplacements" : "remplacement"} : ${samples.join(" ; ")}${more}`;
  });
}
