// The Markdown record every document reader returns, and the pieces they share.

export interface DocumentText {
  markdown: string;
  pages?: number;
  tables: number;
  headed: boolean;
  paged?: { unreadable: number[] };
  facts?: string;
  how?: string;
  outlineMarks?: string[];
  notes?: number;
}

export const PART_SIZE = 7000;

/** Deleted text struck through, its edge blanks outside the marks (Markdown strikes no blank edge). */
export function struck(text: string): string {
  const m = /^(\s*)([\s\S]*?)(\s*)$/.exec(text)!;
  return m[2] ? `${m[1]}~~${m[2]}~~${m[3]}` : text;
}

/**
 * The line that opens a document holding tracked changes not yet accepted: the text shows
 * both sides, as the word processor does, deletions struck through.
 */
export function pendingChangesNote(deletions: number, insertions: number): string {
  const part = (n: number, one: string, many: string) => `${n} ${n > 1 ? many : one}`;
  return `> Modifications suivies non acceptées : ${part(deletions, "suppression", "suppressions")} (barrées ~~ainsi~~) et ${part(insertions, "insertion", "insertions")} (dans le texte).`;
}
const HEADING_LINE = /^#{1,6} /m;

export const hasHeading = (markdown: string): boolean => HEADING_LINE.test(markdown);

/** A text without headings cut in parts of about 7000 characters, at blank lines when possible. */
export function splitIntoParts(text: string): string {
  const pieces: string[] = [];
  let rest = text.trim();
  while (rest.length > PART_SIZE) {
    const head = rest.slice(0, PART_SIZE);
    let cut = head.lastIndexOf("\n\n");
    if (cut < PART_SIZE / 2) cut = head.lastIndexOf("\n");
    if (cut < PART_SIZE / 2) cut = PART_SIZE;
    pieces.push(rest.slice(0, cut).trim());
    rest = rest.slice(cut).trim();
  }
  pieces.push(rest);
  return pieces.map((p, i) => `## Partie ${i + 1}\n\n${p}`).join("\n\n");
}

/** A reader's blocks as a document: split in parts when no heading came out. */
export function documentFromBlocks(blocks: string[], tables: number, pages?: number): DocumentText {
  const markdown = blocks.filter((b) => b !== "").join("\n\n");
  const headed = hasHeading(markdown);
  const doc: DocumentText = { markdown: headed ? markdown : splitIntoParts(markdown), tables, headed };
  if (pages !== undefined) doc.pages = pages;
  return doc;
}

export const collapse = (text: string): string => text.replace(/\s+/g, " ").trim();

export function markdownTable(rows: string[][]): string {
  const width = rows.reduce((w, r) => Math.max(w, r.length), 0);
  if (!rows.length || width === 0) return "";
  const cell = (c: string | undefined) => collapse((c ?? "").replace(/\|/g, "¦"));
  const line = (r: string[]) => `| ${Array.from({ length: width }, (_v, i) => cell(r[i])).join(" | ")} |`;
  return [line(rows[0]!), `|${" --- |".repeat(width)}`, ...rows.slice(1).map(line)].join("\n");
}

/** Words: pieces between white space holding an ASCII letter, a digit or an underscore; headings left out. */
export function countWords(markdown: string): number {
  const body = markdown.replace(/^#{1,6} .*$/gm, "");
  return body.split(/\s+/).filter((w) => /[A-Za-z0-9_]/.test(w)).length;
}

export function demoteHeadings(markdown: string, by = 2): string {
  return markdown.replace(/^(#{1,6}) /gm, (_m, h: string) => `${"#".repeat(Math.min(6, h.length + by))} `);
}
