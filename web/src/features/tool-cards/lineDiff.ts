// The line diff of an edit: common head and tail skipped (two lines of context kept), the changed
// block diffed line by line when it is small enough, else shown as all-deleted then all-added.

export interface DiffLine {
  kind: "context" | "del" | "add";
  text: string;
  oldNo: number | null;
  newNo: number | null;
}

export const DIFF_CONTEXT = 2;
export const MAX_LCS_CELLS = 250_000;

export function lineDiff(before: string, after: string): EditDiffLine[] {
  return contextDiff(before, after).map((l) => ({ ...l, html: escapeHtml(l.text) }));
}

function contextDiff(before: string, after: string): DiffLine[] {
  const a = before.split("\n");
  const b = after.split("\n");
  let head = 0;
  while (head < a.length && head < b.length && a[head] === b[head]) head++;
  let tail = 0;
  while (tail < a.length - head && tail < b.length - head && a[a.length - 1 - tail] === b[b.length - 1 - tail]) tail++;
  const out: DiffLine[] = [];
  const ctxStart = Math.max(0, head - DIFF_CONTEXT);
  for (let i = ctxStart; i < head; i++) out.push({ kind: "context", text: a[i]!, oldNo: i + 1, newNo: i + 1 });
  const oldBlock = a.slice(head, a.length - tail);
  const newBlock = b.slice(head, b.length - tail);
  out.push(...blockDiff(oldBlock, newBlock, head + 1, head + 1));
  const ctxEnd = Math.min(tail, DIFF_CONTEXT);
  for (let k = 0; k < ctxEnd; k++) {
    const i = a.length - tail + k;
    const j = b.length - tail + k;
    out.push({ kind: "context", text: a[i]!, oldNo: i + 1, newNo: j + 1 });
  }
  return out;
}

function blockDiff(a: string[], b: string[], oldStart: number, newStart: number): DiffLine[] {
  const dels = () => a.map((text, i): DiffLine => ({ kind: "del", text, oldNo: oldStart + i, newNo: null }));
  const adds = () => b.map((text, j): DiffLine => ({ kind: "add", text, oldNo: null, newNo: newStart + j }));
  if (!a.length || !b.length || a.length * b.length > MAX_LCS_CELLS) return [...dels(), ...adds()];
  // Longest common subsequence lengths from the end, then one walk from the start.
  const w = b.length + 1;
  const lcs = new Uint32Array((a.length + 1) * w);
  for (let i = a.length - 1; i >= 0; i--)
    for (let j = b.length - 1; j >= 0; j--)
      lcs[i * w + j] = a[i] === b[j] ? lcs[(i + 1) * w + j + 1]! + 1 : Math.max(lcs[(i + 1) * w + j]!, lcs[i * w + j + 1]!);
  const out: DiffLine[] = [];
  let i = 0;
  let j = 0;
  let run: DiffLine[] = [];
  // Between two matched lines, the old lines come first, then the new ones.
  const flush = () => {
    out.push(...run.filter((l) => l.kind === "del"), ...run.filter((l) => l.kind === "add"));
    run = [];
  };
  while (i < a.length || j < b.length) {
    if (i < a.length && j < b.length && a[i] === b[j]) {
      flush();
      out.push({ kind: "context", text: a[i]!, oldNo: oldStart + i, newNo: newStart + j });
      i++;
      j++;
    } else if (i < a.length && (j >= b.length || lcs[(i + 1) * w + j]! >= lcs[i * w + j + 1]!)) {
      run.push({ kind: "del", text: a[i]!, oldNo: oldStart + i, newNo: null });
      i++;
    } else {
      run.push({ kind: "add", text: b[j]!, oldNo: null, newNo: newStart + j });
      j++;
    }
  }
  flush();
  return out;
}

export const diffStats = (lines: readonly DiffLine[]) => ({
  added: lines.filter((l) => l.kind === "add").length,
  deleted: lines.filter((l) => l.kind === "del").length,
});

// --- the edit diff view's form: whole texts, in-line highlights --------------------------

export interface EditDiffLine extends DiffLine {
  html: string;
}

const escapeHtml = (t: string) => t.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;").replace(/"/g, "&quot;");

/** The whole edit as a line diff (an empty text has no line), each deleted line followed by an added one highlighted where they differ. */
export function editDiff(before: string, after: string, offset = 0): { lines: EditDiffLine[]; stats: { added: number; deleted: number } } {
  const a = before === "" ? [] : before.split("\n");
  const b = after === "" ? [] : after.split("\n");
  const lines: EditDiffLine[] = blockDiff(a, b, 1 + offset, 1 + offset).map((l) => ({ ...l, html: escapeHtml(l.text) }));
  for (let i = 0; i + 1 < lines.length; i++) {
    const del = lines[i]!;
    const add = lines[i + 1]!;
    if (del.kind !== "del" || add.kind !== "add") continue;
    let p = 0;
    while (p < del.text.length && p < add.text.length && del.text[p] === add.text[p]) p++;
    let q = 0;
    while (q < del.text.length - p && q < add.text.length - p && del.text[del.text.length - 1 - q] === add.text[add.text.length - 1 - q]) q++;
    const mark = (t: string, cls: string) => {
      const mid = t.slice(p, t.length - q);
      return mid ? `${escapeHtml(t.slice(0, p))}<span class="${cls}">${escapeHtml(mid)}</span>${escapeHtml(t.slice(t.length - q))}` : escapeHtml(t);
    };
    del.html = mark(del.text, "diff-inline-del");
    add.html = mark(add.text, "diff-inline-add");
    i++;
  }
  return { lines, stats: diffStats(lines) };
}

export interface SplitRow {
  before: EditDiffLine | null;
  after: EditDiffLine | null;
}

/** Side by side: unchanged lines on both sides, each run of changes paired position by position. */
export function splitRows(lines: readonly EditDiffLine[]): SplitRow[] {
  const rows: SplitRow[] = [];
  let dels: EditDiffLine[] = [];
  let adds: EditDiffLine[] = [];
  const flush = () => {
    for (let k = 0; k < Math.max(dels.length, adds.length); k++) rows.push({ before: dels[k] ?? null, after: adds[k] ?? null });
    dels = [];
    adds = [];
  };
  for (const l of lines) {
    if (l.kind === "context") {
      flush();
      rows.push({ before: l, after: l });
    } else (l.kind === "del" ? dels : adds).push(l);
  }
  flush();
  return rows;
}
