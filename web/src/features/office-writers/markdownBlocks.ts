// Markdown read into blocks and inline runs, shared by the Word and presentation writers.

export type MdBlock =
  | { kind: "heading"; level: number; text: string }
  | { kind: "para"; text: string; quote: boolean }
  | { kind: "code"; lines: string[] }
  | { kind: "table"; rows: string[][] }
  | { kind: "list"; ordered: boolean; items: Array<{ level: number; text: string }> };

export interface InlineRun {
  text: string;
  bold?: boolean;
  italic?: boolean;
  code?: boolean;
}

const RULE = /^\s*([-*_])(\s*\1){2,}\s*$/;
const SEPARATOR = /^\s*\|?\s*:?-{3,}:?\s*(\|\s*:?-{3,}:?\s*)*\|?\s*$/;

export function tableCells(line: string): string[] {
  const t = line.trim().replace(/^\|/, "").replace(/(?<!\\)\|$/, "");
  return t.split(/(?<!\\)\|/).map((c) => c.replace(/\\\|/g, "|").trim());
}

const isBarLine = (l: string) => /^\s*\|.*\|\s*$/.test(l);

export function parseMarkdownBlocks(text: string): MdBlock[] {
  const lines = text.replace(/\r\n?/g, "\n").split("\n");
  const blocks: MdBlock[] = [];
  let pending: string[] = [];
  const flush = () => {
    if (!pending.length) return;
    const quote = pending.every((l) => l.trimStart().startsWith(">"));
    const parts = quote ? pending.map((l) => l.trimStart().replace(/^>\s?/, "")) : pending.map((l) => l.trim());
    blocks.push({ kind: "para", text: parts.join(" ").trim(), quote });
    pending = [];
  };
  for (let i = 0; i < lines.length; i++) {
    const line = lines[i]!;
    if (/^\s*```/.test(line)) {
      flush();
      const code: string[] = [];
      for (i++; i < lines.length && !/^\s*```/.test(lines[i]!); i++) code.push(lines[i]!);
      blocks.push({ kind: "code", lines: code });
      continue;
    }
    const heading = /^(#{1,6})\s+(.*?)[\s#]*$/.exec(line);
    if (heading) {
      flush();
      blocks.push({ kind: "heading", level: heading[1]!.length, text: heading[2]!.trim() });
      continue;
    }
    const next = lines[i + 1] ?? "";
    const withSep = /^\s*\|/.test(line) && SEPARATOR.test(next);
    const bare = isBarLine(line) && isBarLine(next) && tableCells(line).length >= 2 && tableCells(line).length === tableCells(next).length;
    if (withSep || bare) {
      flush();
      const rows = [tableCells(line)];
      i += withSep ? 2 : 1;
      for (; i < lines.length && /^\s*\|/.test(lines[i]!); i++) rows.push(tableCells(lines[i]!));
      i--;
      blocks.push({ kind: "table", rows });
      continue;
    }
    const item = /^([ \t]*)([-*+]|\d+[.)])\s+(.*)$/.exec(line);
    if (item && !RULE.test(line)) {
      flush();
      const level = Math.min(2, Math.floor(item[1]!.replace(/\t/g, "  ").length / 2));
      const ordered = /\d/.test(item[2]!);
      const last = blocks[blocks.length - 1];
      if (last?.kind === "list" && (level > 0 || last.ordered === ordered)) last.items.push({ level, text: item[3]!.trim() });
      else blocks.push({ kind: "list", ordered, items: [{ level, text: item[3]!.trim() }] });
      continue;
    }
    if (!line.trim() || RULE.test(line)) {
      flush();
      continue;
    }
    const last = blocks[blocks.length - 1];
    if (/^\s+\S/.test(line) && !pending.length && last?.kind === "list" && (lines[i - 1] ?? "").trim()) {
      const it = last.items[last.items.length - 1]!;
      it.text = `${it.text} ${line.trim()}`;
      continue;
    }
    pending.push(line);
  }
  flush();
  return blocks;
}

const INLINE = /\*\*\*(.+?)\*\*\*|\*\*(.+?)\*\*|__(.+?)__|\*(?!\s)(.+?)\*|(?<![\p{L}\p{N}])_(.+?)_(?![\p{L}\p{N}])|`([^`]+)`|\[([^\]]*)\]\(([^)\s]+)\)/gu;

export function parseInlineRuns(text: string): InlineRun[] {
  const runs: InlineRun[] = [];
  let at = 0;
  for (const m of text.matchAll(INLINE)) {
    if (m.index > at) runs.push({ text: text.slice(at, m.index) });
    if (m[1] !== undefined) runs.push({ text: m[1], bold: true, italic: true });
    else if (m[2] !== undefined || m[3] !== undefined) runs.push({ text: (m[2] ?? m[3])!, bold: true });
    else if (m[4] !== undefined || m[5] !== undefined) runs.push({ text: (m[4] ?? m[5])!, italic: true });
    else if (m[6] !== undefined) runs.push({ text: m[6], code: true });
    else runs.push({ text: m[7] === m[8] ? m[7]! : `${m[7]} (${m[8]})` });
    at = m.index + m[0].length;
  }
  if (at < text.length) runs.push({ text: text.slice(at) });
  return runs.filter((r) => r.text !== "");
}

/** Letters and digits after compatibility decomposition, lower-cased. */
const reduced = (t: string) => t.normalize("NFKD").replace(/[^\p{L}\p{N}]/gu, "").toLowerCase();

export function similarTitles(a: string, b: string): boolean {
  const x = reduced(a);
  const y = reduced(b);
  return !!x && !!y && (x.startsWith(y) || y.startsWith(x));
}

/** The title rule: a leading heading like the title is dropped and the longer text kept. */
export function applyTitle(blocks: MdBlock[], title: string | null, level1Only = false): { blocks: MdBlock[]; title: string | null } {
  const first = blocks[0];
  if (title && first?.kind === "heading" && (!level1Only || first.level === 1) && similarTitles(first.text, title)) {
    const longer = reduced(first.text).length > reduced(title).length ? first.text : title;
    return { blocks: blocks.slice(1), title: longer };
  }
  return { blocks, title };
}
