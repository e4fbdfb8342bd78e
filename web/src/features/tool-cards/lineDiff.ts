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

export function lineDiff(before: string, after: string): DiffLine[] {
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
  while (i < a.length || j < b.length) {
    if (i < a.length && j < b.length && a[i] === b[j]) {
      out.push({ kind: "context", text: a[i]!, oldNo: oldStart + i, newNo: newStart + j });
      i++;
      j++;
    } else if (i < a.length && (j >= b.length || lcs[(i + 1) * w + j]! >= lcs[i * w + j + 1]!)) {
      out.push({ kind: "del", text: a[i]!, oldNo: oldStart + i, newNo: null });
      i++;
    } else {
      out.push({ kind: "add", text: b[j]!, oldNo: null, newNo: newStart + j });
      j++;
    }
  }
  return out;
}

export const diffStats = (lines: readonly DiffLine[]) => ({
  added: lines.filter((l) => l.kind === "add").length,
  deleted: lines.filter((l) => l.kind === "del").length,
});
