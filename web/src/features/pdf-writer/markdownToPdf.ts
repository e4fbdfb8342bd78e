// Markdown typeset into a small self-contained PDF 1.4: A4 pages, the three standard fonts (or
// embedded ones when the text needs letters beyond WinAnsi), headings, paragraphs, lists, code,
// simple tables, rules and page numbers.
import { visualOrder } from "./bidi";
import { num, type FontKey } from "./fonts";
import { loadUnicodeFonts, needsUnicodeFonts, STANDARD_FONTS, unicodeFontSet, utf16Hex, type FontFileReader, type FontSet } from "./unicodeFonts";

export const PAGE_W = 595.28;
export const PAGE_H = 841.89;
const LEFT = 56;
const TOP = 64;
const BOTTOM = 64;
const WIDTH = 483.28;

export interface StyledRun {
  text: string;
  font: FontKey;
}

export function styledRuns(text: string, base: FontKey = "F1"): StyledRun[] {
  const plain = text
    .replace(/!?\[([^\]]*)\]\(([^)\s]*)\)/g, (_m, label: string, url: string) => (label ? `${label} (${url})` : url))
    .replace(/(^|[^*])\*(?!\*)([^*]+?)\*(?!\*)/g, "$1$2");
  const runs: StyledRun[] = [];
  let bold = false;
  for (const [i, piece] of plain.split("**").entries()) {
    if (i > 0) bold = !bold;
    const parts = piece.split(/(`[^`]*`)/);
    for (const part of parts) {
      if (!part) continue;
      if (part.startsWith("`") && part.endsWith("`") && part.length >= 2) runs.push({ text: part.slice(1, -1), font: "F3" });
      else runs.push({ text: part, font: bold ? "F2" : base });
    }
  }
  return runs.filter((r) => r.text !== "");
}

type Line = StyledRun[];

/** Breaks runs into lines within `width`; a word wider than the line is cut. */
export function breakLines(runs: StyledRun[], size: number, width: number, fonts: FontSet = STANDARD_FONTS): Line[] {
  const textWidth = fonts.width;
  const lines: Line[] = [];
  let line: Line = [];
  let w = 0;
  const push = (text: string, font: FontKey) => {
    const last = line[line.length - 1];
    if (last && last.font === font) last.text += text;
    else line.push({ text, font });
    w += textWidth(text, font, size);
  };
  const flush = () => {
    const last = line[line.length - 1];
    if (last) last.text = last.text.replace(/ +$/, "");
    line = line.filter((r) => r.text !== "");
    lines.push(line);
    line = [];
    w = 0;
  };
  for (const run of runs) {
    for (const token of run.text.split(/(\s+)/)) {
      if (!token) continue;
      if (/^\s+$/.test(token)) {
        if (line.length) push(" ", run.font);
        continue;
      }
      const tw = textWidth(token, run.font, size);
      if (w + tw > width + 0.01 && line.length) flush();
      if (tw > width + 0.01) {
        let rest = token;
        while (rest) {
          let n = rest.length;
          while (n > 2 && textWidth(rest.slice(0, n), run.font, size) > width + 0.01) n--;
          const piece = rest.slice(0, Math.max(2, n));
          rest = rest.slice(piece.length);
          push(piece, run.font);
          if (rest) flush();
        }
        continue;
      }
      push(token, run.font);
    }
  }
  if (line.length || !lines.length) flush();
  return lines;
}

class Layout {
  pages: string[][] = [];
  y = PAGE_H - TOP;
  constructor(readonly fonts: FontSet) {
    this.newPage();
  }
  get ops(): string[] {
    return this.pages[this.pages.length - 1]!;
  }
  newPage() {
    this.pages.push([]);
    this.y = PAGE_H - TOP;
  }
  room(h: number) {
    if (this.y - h < BOTTOM && this.y < PAGE_H - TOP) this.newPage();
  }
  // Right-to-left runs go on the page in visual order, their glyphs right to left.
  drawLine(line: Line, x: number, size: number) {
    for (const r of visualOrder(line)) {
      if (!r.text) continue;
      this.ops.push(`BT /${r.font} ${num(size)} Tf ${num(x)} ${num(this.y)} Td ${this.fonts.show(r.text, r.font, r.reversed)} Tj ET`);
      x += this.fonts.width(r.text, r.font, size);
    }
  }
  text(runs: StyledRun[], size: number, indent = 0, bullet?: string) {
    const lh = 1.4 * size;
    breakLines(runs, size, WIDTH - indent, this.fonts).forEach((line, i) => {
      this.room(lh);
      this.y -= lh;
      if (bullet && i === 0) this.drawLine([{ text: bullet, font: "F1" }], LEFT + indent - 12, size);
      this.drawLine(line, LEFT + indent, size);
    });
  }
  rule() {
    this.room(14);
    this.y -= 8;
    this.ops.push(`0.6 G 0.5 w ${LEFT} ${num(this.y)} m 539.28 ${num(this.y)} l S 0 G`);
    this.y -= 6;
  }
  table(rows: string[][]) {
    const size = 9.5;
    const lh = size * 1.35;
    const cols = rows.reduce((n, r) => Math.max(n, r.length), 0);
    let widths = Array.from({ length: cols }, (_v, c) =>
      Math.max(30, ...rows.map((r, ri) => this.fonts.width(r[c] ?? "", ri === 0 ? "F2" : "F1", size) + 8)),
    );
    const total = widths.reduce((a, b) => a + b, 0);
    if (total > WIDTH) widths = widths.map((w) => (w * WIDTH) / total);
    const layoutRow = (r: string[], header: boolean) => {
      const cells = widths.map((w, c) => breakLines([{ text: r[c] ?? "", font: header ? "F2" : "F1" }], size, w - 8, this.fonts));
      return { cells, h: Math.max(...cells.map((l) => l.length)) * lh + 8 };
    };
    const header = rows[0] ? layoutRow(rows[0], true) : null;
    const draw = (row: { cells: Line[][]; h: number }, isHeader: boolean) => {
      const top = this.y;
      const rect = `${num(LEFT)} ${num(top - row.h)} ${num(widths.reduce((a, b) => a + b, 0))} ${num(row.h)} re`;
      if (isHeader) this.ops.push(`0.93 g ${rect} f 0 g`);
      let x = LEFT;
      row.cells.forEach((lines, c) => {
        lines.forEach((line, k) => {
          const saved = this.y;
          this.y = top - 4 - (k + 1) * lh + 3;
          this.drawLine(line, x + 4, size);
          this.y = saved;
        });
        x += widths[c]!;
      });
      this.ops.push(`0.6 G 0.5 w ${rect} S 0 G`);
      this.y -= row.h;
    };
    this.y -= 4;
    rows.forEach((r, i) => {
      const row = i === 0 && header ? header : layoutRow(r, false);
      if (this.y - row.h < BOTTOM && this.y < PAGE_H - TOP) {
        this.newPage();
        if (i > 0 && header) draw(header, true);
      }
      draw(row, i === 0);
    });
    this.y -= 6;
  }
}

const HEADING_SIZES = [20, 15, 12.5, 11.5, 11, 11];

export function markdownToPdf(markdown: string, defaultTitle = "Document", fonts: FontSet = STANDARD_FONTS): { pdf: string; pages: number; title: string } {
  const layout = new Layout(fonts);
  const lines = markdown.replace(/\r\n?/g, "\n").split("\n");
  let pending: string[] = [];
  let title: string | null = null;
  const flush = () => {
    if (!pending.length) return;
    layout.text(styledRuns(pending.join(" ")), 10.5);
    layout.y -= 5;
    pending = [];
  };
  for (let i = 0; i < lines.length; i++) {
    const line = lines[i]!;
    if (/^\s*```/.test(line)) {
      flush();
      layout.y -= 2;
      for (i++; i < lines.length && !/^\s*```/.test(lines[i]!); i++) {
        const code = lines[i]!.replace(/\t/g, "  ") || " ";
        layout.text([{ text: code, font: "F3" }], 8.5, 8);
      }
      layout.y -= 6;
      continue;
    }
    if (/^\s*\|/.test(line)) {
      flush();
      const rows: string[][] = [];
      for (; i < lines.length && /^\s*\|/.test(lines[i]!); i++) {
        const t = lines[i]!.trim();
        if (/^[|\s:-]+$/.test(t)) continue;
        rows.push(t.replace(/^\|/, "").replace(/\|$/, "").split("|").map((c) => c.trim()));
      }
      i--;
      layout.table(rows);
      continue;
    }
    const heading = /^(#{1,6})\s+(.*)$/.exec(line);
    if (heading) {
      flush();
      const size = HEADING_SIZES[heading[1]!.length - 1]!;
      const text = heading[2]!.trim();
      title ??= text.replace(/[*`]/g, "");
      layout.room(3.2 * size);
      layout.y -= 0.6 * size;
      layout.text(styledRuns(text, "F2"), size);
      layout.y -= 0.35 * size;
      continue;
    }
    if (/^\s*([-*_])(\s*\1){2,}\s*$/.test(line)) {
      flush();
      layout.rule();
      continue;
    }
    const item = /^(\s*)([-*+]|\d+[.)])\s+(.*)$/.exec(line);
    if (item) {
      flush();
      const level = Math.floor(item[1]!.replace(/\t/g, "  ").length / 2);
      const marker = /\d/.test(item[2]!) ? item[2]! : "•";
      layout.text(styledRuns(item[3]!), 10.5, 14 + 14 * level, marker);
      continue;
    }
    if (!line.trim()) {
      flush();
      continue;
    }
    pending.push(line.trim());
  }
  flush();
  const pages = layout.pages;
  const n = pages.length;
  pages.forEach((ops, i) => {
    const label = `${i + 1} / ${n}`;
    ops.push(`0.45 g BT /F1 8.5 Tf ${num((PAGE_W - fonts.width(label, "F1", 8.5)) / 2)} 30 Td ${fonts.show(label, "F1")} Tj ET 0 g`);
  });
  const docTitle = title ?? defaultTitle;
  return { pdf: assemble(pages, docTitle, fonts), pages: n, title: docTitle };
}


function assemble(pages: string[][], title: string, fontSet: FontSet): string {
  const objects: string[] = [];
  const n = pages.length;
  const fonts = fontSet.objects(3 + 2 * n);
  const resources = fonts.fonts.map(([key, obj]) => `/${key} ${obj} 0 R`).join(" ");
  objects.push("<< /Type /Catalog /Pages 2 0 R >>");
  objects.push(`<< /Type /Pages /Kids [${pages.map((_p, i) => `${3 + 2 * i} 0 R`).join(" ")}] /Count ${n} >>`);
  pages.forEach((ops, i) => {
    objects.push(
      `<< /Type /Page /Parent 2 0 R /MediaBox [0 0 ${PAGE_W} ${PAGE_H}] /Contents ${4 + 2 * i} 0 R /Resources << /Font << ${resources} >> >> >>`,
    );
    const content = ops.join("\n");
    objects.push(`<< /Length ${content.length} >>\nstream\n${content}\nendstream`);
  });
  objects.push(...fonts.bodies);
  objects.push(`<< /Title <FEFF${utf16Hex(title)}> /Producer (Zentrova) >>`);
  let out = "%PDF-1.4\n";
  const offsets: number[] = [];
  objects.forEach((body, k) => {
    offsets.push(out.length);
    out += `${k + 1} 0 obj\n${body}\nendobj\n`;
  });
  const xref = out.length;
  out += `xref\n0 ${objects.length + 1}\n0000000000 65535 f \n`;
  for (const o of offsets) out += `${String(o).padStart(10, "0")} 00000 n \n`;
  out += `trailer\n<< /Size ${objects.length + 1} /Root 1 0 R /Info ${objects.length} 0 R >>\nstartxref\n${xref}\n%%EOF\n`;
  return out;
}

/** The fonts a document needs: the standard ones while they write every letter, else embedded ones. */
export async function fontsFor(markdown: string, read?: FontFileReader): Promise<FontSet> {
  if (!needsUnicodeFonts(markdown)) return STANDARD_FONTS;
  try {
    return unicodeFontSet(await loadUnicodeFonts(read));
  } catch {
    // Without its fonts the document is still written, its missing letters as "?".
    return STANDARD_FONTS;
  }
}

const SHOWN_MISSING = 20;

/** The letters of a text the fonts write as "?", each once, in order of appearance. */
export function missingLetters(text: string, fonts: FontSet): string[] {
  const out = new Set<string>();
  for (const ch of text) if (!/\s/u.test(ch) && fonts.lacks(ch)) out.add(ch);
  return [...out];
}

/** The answer's note on letters written "?": never a silent replacement. */
export function missingLettersNote(missing: readonly string[]): string {
  if (!missing.length) return "";
  const shown = missing.slice(0, SHOWN_MISSING).join(" ");
  const more = missing.length > SHOWN_MISSING ? ` … (${missing.length} en tout)` : "";
  return ` ; ⚠ ${missing.length} caractère(s) sans police embarquée qui les dessine, écrits « ? » dans le PDF : ${shown}${more}`;
}

/** What a created file holds: a PDF typeset from Markdown for ".pdf", else the content as is. */
export async function renderFileContent(path: string, content: string, read?: FontFileReader): Promise<{ text: string; summary: string }> {
  if (/\.pdf$/i.test(path.trim())) {
    const fonts = await fontsFor(content, read);
    const { pdf, pages } = markdownToPdf(content, "Document", fonts);
    return { text: pdf, summary: `PDF ${pages} pages, ${pdf.length} octets, rendu du Markdown${missingLettersNote(missingLetters(content, fonts))}` };
  }
  return { text: content, summary: `${content.length}c, ${content.split("\n").length} lignes` };
}
