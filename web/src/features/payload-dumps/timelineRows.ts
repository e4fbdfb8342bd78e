// The turn-by-turn rows of a conversation's dumps: the system prompt cut around its context files,
// the tools, each message position and the response, with each cell's size, hash and the row's
// stability, and the cache-breaking rewrites between neighbouring turns.
import type { NormalizedDump } from "./normalize";

export type Stability = "unique" | "stable" | "partial" | "drift";
export type RowGroup = "sys" | "tools" | "msg" | "resp";

export interface Cell {
  text: string;
  tokens: number;
  hash: string;
  label: string;
  preview: string;
  format: "markdown" | "json" | "text";
  empty?: boolean;
}

export interface TimelineRow {
  key: string;
  group: RowGroup;
  cells: Array<Cell | null>;
  stability: Stability;
}

export const estimateTokens = (text: string): number => (text ? Math.max(1, Math.round(text.length / 4)) : 0);

/** The first 4 hex digits of the 32-bit FNV-1a of the text's UTF-16 code units. */
export function hash4(text: string): string {
  let h = 2166136261;
  for (let i = 0; i < text.length; i++) {
    h ^= text.charCodeAt(i);
    h = Math.imul(h, 16777619) >>> 0;
  }
  return h.toString(16).padStart(8, "0").slice(0, 4);
}

const CONTEXT_FILE = /<context_file\b[^>]*\bpath\s*=\s*["']([^"']*)["'][^>]*>[\s\S]*?<\/context_file>/g;

/** The system text as pieces: "S" before the first context file, "S1", "S2"… for each, "S+" between and after. */
export function systemPieces(text: string): Array<{ label: string; text: string; preview: string }> {
  const out: Array<{ label: string; text: string; preview: string }> = [];
  let last = 0;
  let n = 0;
  for (const m of text.matchAll(CONTEXT_FILE)) {
    const before = text.slice(last, m.index);
    if (before.trim()) out.push({ label: n === 0 ? "S" : "S+", text: before, preview: previewLine(before) });
    n += 1;
    out.push({ label: `S${n}`, text: m[0], preview: m[1]!.split(/[\\/]/).filter(Boolean).slice(-2).join("/") });
    last = m.index! + m[0].length;
  }
  const rest = text.slice(last);
  if (rest.trim()) out.push({ label: n === 0 ? "S" : "S+", text: rest, preview: previewLine(rest) });
  return out;
}

const previewLine = (text: string, max = 200) => {
  const flat = text.replace(/[\r\n]+/g, " ").trim();
  return flat.length > max ? `${flat.slice(0, max)}…` : flat;
};

const cellOf = (text: string, label: string, preview: string, format: Cell["format"]): Cell => ({ text, tokens: estimateTokens(text), hash: hash4(text), label, preview, format });

export function stabilityOf(cells: ReadonlyArray<Cell | null>): Stability {
  const filled = cells.filter((c): c is Cell => !!c && !c.empty);
  if (filled.length <= 1) return "unique";
  const hashes = new Set(filled.map((c) => c.hash));
  if (hashes.size === 1) return filled.length === cells.length ? "stable" : "partial";
  return "drift";
}

/** Dumps in turn order: message index, then iteration (missing counts as 0). */
export const sortTurns = (dumps: readonly NormalizedDump[]): NormalizedDump[] =>
  [...dumps].sort((a, b) => (a.messageIndex ?? 0) - (b.messageIndex ?? 0) || (a.iteration ?? 0) - (b.iteration ?? 0));

export function timelineRows(turns: readonly NormalizedDump[]): TimelineRow[] {
  const rows: TimelineRow[] = [];
  const pieces = turns.map((d) => systemPieces(d.systemMessage?.full ?? ""));
  const sysCount = Math.max(0, ...pieces.map((p) => p.length));
  for (let i = 0; i < sysCount; i++)
    rows.push({ key: `sys_${i}`, group: "sys", cells: pieces.map((p) => (p[i] ? cellOf(p[i]!.text, p[i]!.label, p[i]!.preview, "text") : null)), stability: "unique" });
  rows.push({
    key: "Tls",
    group: "tools",
    cells: turns.map((d) => {
      const count = Array.isArray(d.toolsRaw) ? d.toolsRaw.length : 0;
      return d.toolsHtml ? cellOf(d.toolsHtml, "Tls", `${count} ${count === 1 ? "tool" : "tools"} forwardés`, "json") : null;
    }),
    stability: "unique",
  });
  const msgCount = Math.max(0, ...turns.map((d) => d.messages.length));
  for (let i = 0; i < msgCount; i++)
    rows.push({
      key: `msg_${i}`,
      group: "msg",
      cells: turns.map((d) => {
        const m = d.messages[i];
        return m ? cellOf(m.full, m.label, m.preview, m.format) : null;
      }),
      stability: "unique",
    });
  if (turns.some((d) => d.responseText))
    rows.push({
      key: "Resp",
      group: "resp",
      cells: turns.map((d) => (d.responseText ? cellOf(d.responseText, "Resp", d.responseText.slice(0, 200), "markdown") : { ...cellOf("", "Resp", "(slot vide)", "text"), empty: true })),
      stability: "unique",
    });
  const kept = rows.filter((r) => r.cells.some((c) => c && !c.empty));
  for (const r of kept) r.stability = stabilityOf(r.cells);
  return kept;
}

export interface CacheBreak {
  row: string;
  from: number;
  to: number;
}

/** Cells whose nearest filled cell to the left differs: the prompt prefix was rewritten there. */
export function cacheBreaks(row: TimelineRow): CacheBreak[] {
  if (row.group === "resp") return [];
  const out: CacheBreak[] = [];
  let left = -1;
  row.cells.forEach((c, i) => {
    if (!c || c.empty) return;
    if (left >= 0 && row.cells[left]!.hash !== c.hash) out.push({ row: row.key, from: left, to: i });
    left = i;
  });
  return out;
}

export interface LineDiff {
  lines: Array<{ kind: " " | "-" | "+" | "…"; text: string }>;
}

/** The changed middle of two texts with 3 lines of context each side, at most 80 lines removed and 80 added. */
export function prefixDiff(before: string, after: string): LineDiff {
  const a = before.split("\n");
  const b = after.split("\n");
  let head = 0;
  while (head < a.length && head < b.length && a[head] === b[head]) head++;
  let tail = 0;
  while (tail < a.length - head && tail < b.length - head && a[a.length - 1 - tail] === b[b.length - 1 - tail]) tail++;
  const lines: LineDiff["lines"] = [];
  const ctxHead = Math.min(3, head);
  if (head - ctxHead > 0) lines.push({ kind: "…", text: `… ${head - ctxHead} lignes inchangées` });
  for (let i = head - ctxHead; i < head; i++) lines.push({ kind: " ", text: a[i]! });
  const removed = a.slice(head, a.length - tail);
  const added = b.slice(head, b.length - tail);
  for (const text of removed.slice(0, 80)) lines.push({ kind: "-", text });
  for (const text of added.slice(0, 80)) lines.push({ kind: "+", text });
  const changed = removed.length + added.length;
  if (changed > 160) lines.push({ kind: "…", text: `… ${changed - Math.min(80, removed.length) - Math.min(80, added.length)} lignes modifiées masquées` });
  const ctxTail = Math.min(3, tail);
  for (let i = a.length - tail; i < a.length - tail + ctxTail; i++) lines.push({ kind: " ", text: a[i]! });
  if (tail - ctxTail > 0) lines.push({ kind: "…", text: `… ${tail - ctxTail} lignes inchangées` });
  return { lines };
}

/** "-" for 0, the integer below 1,000, else thousands with one decimal and "k". */
export function tokenFigure(n: number): string {
  if (!n) return "-";
  if (n < 1000) return String(Math.round(n));
  return `${(n / 1000).toFixed(1)}k`;
}

export const tokenClass = (n: number): string => (n < 1000 ? "tk-faint" : n >= 100_000 ? "tk-red" : n >= 50_000 ? "tk-orange" : n >= 20_000 ? "tk-yellow" : "");
