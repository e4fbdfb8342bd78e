// The document profile attached with a file: facts and outline, no body text.
import { countWords } from "$features/office-readers";
import { estimateTokens } from "$features/data-tables";
import { documentKindOf, isSlideKind } from "./kinds";
import { loadDocumentText, type ReadBytes } from "./load";

export const DOCUMENT_PROFILE_BUDGET = 4000;

export interface DocumentProfile {
  text: string;
  tokens: number;
  pages?: number;
  slides?: number;
  words: number;
}

const attr = (v: string) => v.replace(/&/g, "&amp;").replace(/"/g, "&quot;");

export async function profileDocument(path: string, fileName: string, readBytes: ReadBytes): Promise<DocumentProfile> {
  const kind = documentKindOf(path);
  const doc = await loadDocumentText(path, readBytes, true);
  const slides = isSlideKind(kind);
  const lines = doc.markdown.split("\n");
  const headings: Array<{ level: number; title: string }> = [];
  for (const line of lines) {
    const m = /^(#{1,6}) (.*)$/.exec(line);
    if (!m) continue;
    if (slides && m[1]!.length !== 2) continue;
    headings.push({ level: m[1]!.length, title: m[2]!.trim() });
  }
  const words = countWords(doc.markdown);
  const paged = !!doc.paged;
  let facts = doc.facts;
  if (facts === undefined) {
    const items = [kind.toUpperCase()];
    if (doc.pages !== undefined) items.push(slides ? `${doc.pages} diapos` : `${doc.pages} pages`);
    items.push(`${words} mots`);
    if (doc.tables > 0) items.push(`${doc.tables} tableaux`);
    if (slides) items.push(`${doc.notes ?? 0} avec notes`);
    if (!slides && !paged) items.push(doc.headed ? `${headings.length} titres` : `${headings.length} parties de ~7000 car.`);
    if (paged && doc.paged!.unreadable.length) items.push(`pages illisibles : ${doc.paged!.unreadable.join(", ")}`);
    facts = items.filter(Boolean).join(" · ");
  }
  let how = doc.how;
  if (how === undefined) {
    if (slides) how = 'Lis une diapo : read_file({path, sections: ["Diapo 4"]}) ; ses notes seules : sections: ["Diapo 4 > Notes du présentateur"].';
    else if (paged) how = 'Lis une page exacte : read_file({path, sections: ["Page 41"]}) ; plusieurs : sections: ["Page 3", "Page 4"]. Sommaire : 1ʳᵉ ligne de chaque page.';
    else if (doc.headed) how = 'Lis une section : read_file({path, sections: ["Titre > Sous-titre"]}) ; sommaire complet : read_file({path, heading_depth: 3}).';
    else how = `Pas de titres${kind === "pdf" ? " (pages non séparées par l'extracteur)" : ""} : lis par partie, read_file({path, sections: ["Partie 2"]}).`;
  }
  const entries: string[] = [];
  if (paged) {
    const blocks = doc.markdown.split(/^(?=## Page \d+$)/m);
    for (const b of blocks) {
      const head = /^## (Page \d+)$/m.exec(b);
      if (!head) continue;
      const first = b.split("\n").slice(1).map((l) => l.trim()).find((l) => l !== "") ?? "";
      entries.push(`- ${head[1]} : ${first.length > 70 ? `${first.slice(0, 69)}…` : first}`);
    }
  } else {
    const kept = headings.filter((h) => h.level <= 3);
    let marks: string[] | undefined = doc.outlineMarks;
    if (!marks && !doc.headed && doc.pages !== undefined) {
      const parts = doc.markdown.split(/^## Partie \d+$/m).slice(1).map((p) => p.trim().length);
      const total = parts.reduce((a, b) => a + b, 0) || 1;
      const pages = doc.pages;
      let before = 0;
      marks = parts.map((len) => {
        const a = Math.min(pages, Math.floor((before / total) * pages) + 1);
        const b = Math.max(a, Math.ceil(((before + len) / total) * pages));
        before += len;
        return ` (≈ p. ${a}–${b})`;
      });
    }
    kept.forEach((h, i) => entries.push(`${"  ".repeat(h.level - 1)}- ${h.title}${marks?.[i] ?? ""}`));
  }
  const render = (n: number) => {
    const out = [`<document_profile file="${attr(fileName)}" path="${attr(path)}">`, `Texte NON chargé. ${facts}. ${how}`, ...entries.slice(0, n)];
    if (n < entries.length) out.push(`… ${entries.length - n} entrées de plus (heading_depth pour la suite)`);
    out.push("</document_profile>");
    return out.filter((l) => l !== "").join("\n");
  };
  let n = entries.length;
  let text = render(n);
  while (n > 0 && estimateTokens(text.length) > DOCUMENT_PROFILE_BUDGET) text = render(--n);
  const out: DocumentProfile = { text, tokens: estimateTokens(text.length), words };
  if (slides) {
    if (doc.pages !== undefined) out.slides = doc.pages;
  } else if (doc.pages !== undefined) out.pages = doc.pages;
  return out;
}
