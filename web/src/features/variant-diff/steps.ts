// Variants cut into the steps of the repair procedure, the steps of all variants in one order,
// and the entries of each step aligned into rows with one cell per variant.
import { normalizeGlobally } from "./registry";
import type { DiffCell, DiffEntry, DiffRow, StepSegment } from "./types";

const STEP_COMMANDS = ["ke-fix-step.py", "uifx-step-validate.sh", "uifx-init.sh"];
const STEP_LINE = /^[ \t]*🔵 §(\d[A-Za-z0-9._-]*) démarrée \(([^)\n]*)\)[ \t\r]*$/m;
const MILESTONE_LINE = /^[ \t]*📍 jalon §1\.3 émis \(([^)\n]*)\)[ \t\r]*$/m;

/** The step a tool result starts, when its text carries a step script's marker. */
export function stepOfResult(result: string, call: string | null): { step: string; at: string | null } | null {
  if (call !== null && !STEP_COMMANDS.some((c) => call.includes(c))) return null;
  const started = STEP_LINE.exec(result);
  if (started) return { step: started[1]!, at: started[2] || null };
  const milestone = MILESTONE_LINE.exec(result);
  return milestone ? { step: "1.3", at: milestone[1] || null } : null;
}

export interface EntrySegment {
  key: string;
  step: string | null;
  at: string | null;
  entries: DiffEntry[];
}

/** One variant's entries by step: "pre" (system and tools), "start", then one segment per step start. */
export function segmentEntries(entries: readonly DiffEntry[]): EntrySegment[] {
  const pre: EntrySegment = { key: "pre", step: null, at: null, entries: [] };
  const segments: EntrySegment[] = [pre, { key: "start", step: null, at: null, entries: [] }];
  const seen = new Map<string, number>();
  const open = (step: string, at: string | null): EntrySegment => {
    const n = (seen.get(step) ?? 0) + 1;
    seen.set(step, n);
    const segment = { key: `${step}#${n}`, step, at, entries: [] };
    segments.push(segment);
    return segment;
  };
  let current = segments[1]!;
  let lastCall: DiffEntry | null = null;
  for (const e of entries) {
    if (e.role === "system" || e.role === "tools") {
      pre.entries.push(e);
      continue;
    }
    if (e.role === "tool_use" && e.anchor) {
      current = open(e.anchor.step, e.anchor.at);
    } else if (e.role === "tool_result") {
      const marker = stepOfResult(e.text, lastCall?.text ?? null);
      if (marker) {
        const previous = current;
        current = open(marker.step, marker.at);
        if (lastCall && previous.entries.at(-1) === lastCall) current.entries.push(previous.entries.pop()!);
      }
    }
    if (e.role === "tool_use") lastCall = e;
    current.entries.push(e);
  }
  return segments.filter((s) => (s.key !== "pre" && s.key !== "start") || s.entries.length > 0);
}

/** The keys of every variant in one sequence that keeps each variant's own order. */
export function mergeStepKeys(lists: ReadonlyArray<readonly string[]>): string[] {
  const merged: string[] = [];
  for (const keys of lists) {
    let at = -1;
    for (const key of keys) {
      const found = merged.indexOf(key);
      if (found >= 0) at = found;
      else merged.splice(++at, 0, key);
    }
  }
  return merged;
}

export function segmentTitle(segment: { key: string; step: string | null }): string {
  if (segment.key === "pre") return "Système";
  if (segment.key === "start") return "Avant §1";
  const occurrence = Number(segment.key.slice(segment.key.lastIndexOf("#") + 1));
  return `§${segment.step}${occurrence > 1 ? ` ×${occurrence}` : ""}`;
}

// --- Signatures ------------------------------------------------------------------------------

const INTERPRETERS = new Set(["python", "python3", "bash", "sh", "zsh", "node", "npx", "uv", "uvx"]);
const PLAIN_WORD = /^[A-Za-z][A-Za-z0-9_-]*$/;
const fileName = (word: string) => word.split("/").at(-1) ?? word;

/** What a shell command runs: its programs, scripts and first plain words, part by part. */
export function commandSignature(command: string): string {
  const first = command.split("\n")[0] ?? "";
  const parts: string[] = [];
  for (const part of first.split(/&&|\|\||;|\|/)) {
    const words = part.trim().split(/\s+/).filter(Boolean);
    while (words.length && /^[A-Za-z_][A-Za-z0-9_]*=/.test(words[0]!)) words.shift();
    if (!words.length || words[0] === "cd") continue;
    const program = fileName(words.shift()!);
    const kept = [program];
    if (INTERPRETERS.has(program)) {
      while (words.length && words[0]!.startsWith("-")) words.shift();
      if (words.length) kept.push(fileName(words.shift()!));
    }
    if (words.length && PLAIN_WORD.test(words[0]!)) kept.push(words[0]!);
    parts.push(kept.join(" "));
  }
  return parts.join(" ; ");
}

function callArguments(text: string): Record<string, unknown> | null {
  try {
    const value = JSON.parse(text) as unknown;
    return typeof value === "object" && value !== null && !Array.isArray(value) ? (value as Record<string, unknown>) : null;
  } catch {
    return null;
  }
}

/** How calls pair across variants: the tool and what it works on. */
export function alignmentSignature(entry: DiffEntry): string {
  if (entry.role === "assistant") return "a";
  if (entry.role !== "tool_use") return "";
  const args = callArguments(entry.text) ?? {};
  let what = "";
  if (typeof args.command === "string") what = commandSignature(args.command);
  else if (typeof args.mode === "string") what = args.mode;
  else if (typeof args.path === "string") what = args.path.replace(/^.*\/\.claude\/worktrees\/[^/]+\//, "");
  return `u:${entry.toolName ?? ""}:${what}`;
}

// --- Alignment -------------------------------------------------------------------------------

// A longer pair of sequences is matched by its common head, then position by position, so
// that a huge variant cannot hold the page: the table would need that many cells.
const MAX_TABLE_CELLS = 4_000_000;

/**
 * The index pairs a longest common subsequence matches, in order: a pair is taken when the two
 * are equal and on an optimal path; otherwise `a` advances when that loses nothing.
 */
export function commonPairs<A, B>(a: readonly A[], b: readonly B[], eq: (x: A, y: B) => boolean): Array<[number, number]> {
  const pairs: Array<[number, number]> = [];
  let head = 0;
  while (head < a.length && head < b.length && eq(a[head]!, b[head]!)) pairs.push([head, head++]);
  const n = a.length - head;
  const m = b.length - head;
  if ((n + 1) * (m + 1) > MAX_TABLE_CELLS) {
    for (let k = 0; k < Math.min(n, m); k++) if (eq(a[head + k]!, b[head + k]!)) pairs.push([head + k, head + k]);
    return pairs;
  }
  const width = m + 1;
  const dp = new Uint32Array((n + 1) * width);
  for (let i = n - 1; i >= 0; i--)
    for (let j = m - 1; j >= 0; j--)
      dp[i * width + j] = eq(a[head + i]!, b[head + j]!) ? dp[(i + 1) * width + j + 1]! + 1 : Math.max(dp[(i + 1) * width + j]!, dp[i * width + j + 1]!);
  let i = 0;
  let j = 0;
  while (i < n && j < m) {
    if (eq(a[head + i]!, b[head + j]!) && dp[i * width + j] === dp[(i + 1) * width + j + 1]! + 1) pairs.push([head + i++, head + j++]);
    else if (dp[(i + 1) * width + j]! >= dp[i * width + j + 1]!) i++;
    else j++;
  }
  return pairs;
}

/** Sequences merged one after the other into rows, a row standing for its first present element. */
export function alignSequences<T>(sequences: ReadonlyArray<readonly T[]>, eq: (a: T, b: T) => boolean): Array<Array<T | null>> {
  const width = sequences.length;
  let rows: Array<Array<T | null>> = [];
  sequences.forEach((seq, s) => {
    const lead = rows.map((r) => r.find((x) => x !== null)!);
    const next: Array<Array<T | null>> = [];
    let i = 0;
    let j = 0;
    const fresh = (x: T) => {
      const row = new Array<T | null>(width).fill(null);
      row[s] = x;
      return row;
    };
    // Between two matches, the rows kept alone come before the elements that open rows.
    for (const [ri, sj] of [...commonPairs(lead, seq, eq), [rows.length, seq.length] as [number, number]]) {
      while (i < ri) next.push(rows[i++]!);
      while (j < sj) next.push(fresh(seq[j++]!));
      if (ri < rows.length) {
        rows[ri]![s] = seq[sj]!;
        next.push(rows[ri]!);
        i++;
        j++;
      }
    }
    rows = next;
  });
  return rows;
}

interface Turn {
  kind: string;
  lead: boolean;
  entries: DiffEntry[];
}

function turnsOf(entries: readonly DiffEntry[]): Turn[] {
  const turns: Turn[] = [{ kind: "", lead: true, entries: [] }];
  for (const e of entries) {
    if (e.role === "user" || e.role === "assistant") turns.push({ kind: e.mark ? `${e.role}:${e.mark}` : e.role, lead: false, entries: [e] });
    else turns.at(-1)!.entries.push(e);
  }
  return turns;
}

/**
 * Items of every column aligned to the reference's: before each reference item the other
 * columns' unmatched items waiting there (aligned among themselves), then the reference's row.
 */
function alignToReference<T>(columns: ReadonlyArray<readonly T[] | null>, ref: number, eq: (a: T, b: T) => boolean): Array<Array<T | null>> {
  const reference = columns[ref] ?? [];
  const matched = columns.map(() => new Array<T | null>(reference.length).fill(null));
  const waiting = columns.map(() => Array.from({ length: reference.length + 1 }, () => [] as T[]));
  columns.forEach((items, c) => {
    if (c === ref || !items) return;
    // Unmatched items wait before the next matched reference item, those after the last match at the end.
    let j = 0;
    for (const [ri, cj] of commonPairs(reference, items, eq)) {
      waiting[c]![ri]!.push(...items.slice(j, cj));
      matched[c]![ri] = items[cj]!;
      j = cj + 1;
    }
    waiting[c]![reference.length]!.push(...items.slice(j));
  });
  const rows: Array<Array<T | null>> = [];
  for (let r = 0; r <= reference.length; r++) {
    const added = columns.map((_x, c) => (c === ref ? [] : waiting[c]![r]!));
    if (added.some((a) => a.length)) rows.push(...alignSequences(added, eq));
    if (r < reference.length) rows.push(columns.map((_x, c) => (c === ref ? reference[r]! : matched[c]![r]!)));
  }
  return rows;
}

export type EntryKey = (entry: DiffEntry) => string;

/** Role, tool and the text under the accepted normalisations: what "same" compares. */
export const entryKey =
  (normalize: (text: string) => string = normalizeGlobally): EntryKey =>
  (e) =>
    `${e.role}\u0000${e.toolName ?? ""}\u0000${normalize(e.text)}`;

function cellsOf(entries: ReadonlyArray<DiffEntry | null>, ref: number, key: EntryKey): DiffCell[] {
  const refEntry = entries[ref] ?? null;
  return entries.map((entry, c): DiffCell => {
    if (!entry) return { entry: null, kind: "missing" };
    if (c === ref) return { entry, kind: "ref" };
    if (!refEntry) return { entry, kind: "added" };
    return key(entry) === key(refEntry) ? { entry, kind: "same" } : { entry, kind: "changed", refEntry };
  });
}

interface Group {
  role: string;
  entries: DiffEntry[];
}

function groupsOf(entries: readonly DiffEntry[]): Group[] {
  const groups: Group[] = [];
  for (const e of entries) {
    const last = groups.at(-1);
    if (last && last.role === e.role) last.entries.push(e);
    else groups.push({ role: e.role, entries: [e] });
  }
  return groups;
}

/** Each column's calls in the order of their pairing across columns, unpaired ones last. */
function pairCalls(columns: ReadonlyArray<DiffEntry[] | null>, ref: number): Array<number[] | null> {
  const order = [ref, ...columns.map((_c, i) => i).filter((i) => i !== ref)];
  const indexed = order.map((c) => (columns[c] ?? []).map((entry, i) => ({ entry, i })));
  const rows = alignSequences(indexed, (a, b) => alignmentSignature(a.entry) === alignmentSignature(b.entry));
  const paired = rows.filter((r) => r.filter((x) => x !== null).length >= 2);
  return columns.map((list, c) => {
    if (!list) return null;
    const slot = order.indexOf(c);
    const first = paired.map((r) => r[slot]?.i).filter((i): i is number => i !== undefined);
    return [...first, ...list.map((_e, i) => i).filter((i) => !first.includes(i))];
  });
}

const permute = (list: DiffEntry[], order: number[] | null): DiffEntry[] =>
  order ? [...order.filter((i) => i < list.length).map((i) => list[i]!), ...list.filter((_e, i) => !order.includes(i))] : list;

function rowsOfSegment(columns: ReadonlyArray<readonly DiffEntry[] | null>, ref: number, key: EntryKey): DiffRow[] {
  const reached = columns.map((c) => c !== null);
  const out: DiffRow[] = [];
  const push = (entries: ReadonlyArray<DiffEntry | null>) => {
    const cells = cellsOf(entries, ref, key);
    out.push({ identical: cells.every((cell, c) => !reached[c] || cell.kind === "ref" || cell.kind === "same"), cells });
  };
  const turnRows = alignToReference(
    columns.map((c) => (c ? turnsOf(c) : null)),
    ref,
    (a, b) => a.kind === b.kind && a.lead === b.lead,
  );
  for (const row of turnRows) {
    const lead = row.some((t) => t?.lead);
    if (!lead) push(row.map((t) => t?.entries[0] ?? null));
    const rests = row.map((t) => (t ? groupsOf(lead ? t.entries : t.entries.slice(1)) : null));
    const groupRows = alignToReference(rests, ref, (a, b) => a.role === b.role);
    let pairing: Array<number[] | null> | null = null;
    for (const groupRow of groupRows) {
      let lists = groupRow.map((g) => (g ? [...g.entries] : null));
      const role = groupRow.find((g) => g)?.role;
      if (role === "tool_use") {
        pairing = pairCalls(lists, ref);
        lists = lists.map((l, c) => (l ? permute(l, pairing![c] ?? null) : null));
      } else if (role === "tool_result" && pairing) {
        const order = pairing;
        lists = lists.map((l, c) => (l ? permute(l, order[c] ?? null) : null));
        pairing = null;
      } else pairing = null;
      const depth = Math.max(0, ...lists.map((l) => l?.length ?? 0));
      for (let i = 0; i < depth; i++) push(lists.map((l) => l?.[i] ?? null));
    }
  }
  return out;
}

/** Every variant's steps side by side, each with its rows. */
export function alignedSegments(sources: ReadonlyArray<{ entries: readonly DiffEntry[] }>, refIndex = 0, key: EntryKey = entryKey()): StepSegment[] {
  const perSource = sources.map((s) => segmentEntries(s.entries));
  const keys = mergeStepKeys(perSource.map((segments) => segments.map((s) => s.key)));
  return keys.map((k) => {
    const found = perSource.map((segments) => segments.find((s) => s.key === k) ?? null);
    const reached = found.map((s) => s !== null);
    const ref = reached[refIndex] ? refIndex : reached.indexOf(true);
    return {
      key: k,
      step: found.find((s) => s)?.step ?? null,
      at: found.map((s) => s?.at ?? null),
      reached,
      refIndex: ref,
      rows: rowsOfSegment(
        found.map((s) => s?.entries ?? null),
        ref,
        key,
      ),
    };
  });
}

