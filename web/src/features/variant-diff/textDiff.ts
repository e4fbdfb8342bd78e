// The texts of one aligned row compared column by column: common and divergent line blocks,
// shared words inside divergent blocks, missing-line markers, the one-trunk decision and the
// ranges the view ghosts or tints. Every step has a hard bound so a huge variant degrades to
// "no match" instead of holding the page.
import { normalizeGlobally } from "./registry";

const MAX_LINES = 20_000;
const MAX_EDITS = 3_000;
const MAX_TABLE = 4_000_000;
const MAX_SIMILARITY_CELLS = 250_000;
const TRIVIAL_BLOCK_LINES = 2;
const QUASI_RATIO = 0.95;
export const DEFAULT_TRUNK_RATIO = 0.55;
const SIMILAR = 0.6;
const DISSIMILAR_WEIGHT = 0.001;
const TIE = 1e-9;
const PENDING_MIN_LINE = 6;
const PENDING_PREFIX = 60;

export type Texts = ReadonlyArray<string | null>;
export type Range = [number, number];

// --- Sequence matching -----------------------------------------------------------------------

/** Index in `a` → index in `b` of the elements a shortest edit script keeps. */
export function matchSequences(a: readonly string[], b: readonly string[]): Map<number, number> {
  const n = a.length;
  const m = b.length;
  const out = new Map<number, number>();
  const limit = Math.min(n + m, MAX_EDITS);
  const offset = limit + 1;
  let v = new Int32Array(2 * offset + 1);
  const trace: Int32Array[] = [];
  let end = -1;
  for (let d = 0; d <= limit && end < 0; d++) {
    for (let k = -d; k <= d; k += 2) {
      let x = k === -d || (k !== d && v[offset + k - 1]! < v[offset + k + 1]!) ? v[offset + k + 1]! : v[offset + k - 1]! + 1;
      let y = x - k;
      while (x < n && y < m && a[x] === b[y]) x++, y++;
      v[offset + k] = x;
      if (x >= n && y >= m) end = d;
    }
    trace.push(v);
    v = v.slice();
  }
  if (end >= 0) {
    let x = n;
    let y = m;
    for (let d = end; d > 0; d--) {
      const prev = trace[d - 1]!;
      const k = x - y;
      const down = k === -d || (k !== d && prev[offset + k - 1]! < prev[offset + k + 1]!);
      const pk = down ? k + 1 : k - 1;
      const px = prev[offset + pk]!;
      const py = px - pk;
      while (x > (down ? px : px + 1) && y > (down ? py + 1 : py)) out.set(--x, --y);
      x = px;
      y = py;
    }
    while (x > 0 && y > 0) out.set(--x, --y);
    return new Map([...out].sort((p, q) => p[0] - q[0]));
  }
  if (n * m > MAX_TABLE) return out;
  const w = m + 1;
  const dp = new Int32Array((n + 1) * w);
  for (let i = n - 1; i >= 0; i--) for (let j = m - 1; j >= 0; j--) dp[i * w + j] = a[i] === b[j] ? dp[(i + 1) * w + j + 1]! + 1 : Math.max(dp[(i + 1) * w + j]!, dp[i * w + j + 1]!);
  let i = 0;
  let j = 0;
  while (i < n && j < m) {
    if (a[i] === b[j]) out.set(i++, j++);
    else if (dp[(i + 1) * w + j]! >= dp[i * w + j + 1]!) i++;
    else j++;
  }
  return out;
}

// --- Line blocks -----------------------------------------------------------------------------

export type LineBlock =
  | { kind: "common"; lines: string[]; cols: Array<string[] | null>; starts: Array<number | null> }
  | { kind: "split"; cols: Array<string[] | null>; starts: Array<number | null> };

const referenceOf = (texts: Texts, ref: number) => (texts[ref] != null ? ref : texts.findIndex((t) => t != null));
const lineKey = (line: string, exact: boolean) => (exact ? line.trim() : normalizeGlobally(line.trim()));
const isTrivial = (line: string) => line.trim().length <= 2 || !/[\p{L}\p{N}]/u.test(line);

/** The texts cut into stretches common to every column and stretches where they differ. */
export function lineBlocks(texts: Texts, ref: number, exact = false): LineBlock[] {
  const lines = texts.map((t) => (t == null ? null : t.split("\n")));
  const r = referenceOf(texts, ref);
  const present = lines.filter((l) => l !== null);
  if (present.length < 2 || present.some((l) => l.length > MAX_LINES)) return [{ kind: "split", cols: lines, starts: lines.map((l) => (l ? 0 : null)) }];
  const keys = lines.map((l) => l?.map((x) => lineKey(x, exact)) ?? null);
  const maps = keys.map((k, c) => (k && c !== r ? matchSequences(keys[r]!, k) : null));
  const refLines = lines[r]!;
  const blocks: LineBlock[] = [];
  const last = lines.map(() => -1);
  const take = (c: number, to: number) => lines[c]?.slice(last[c]! + 1, to) ?? null;
  for (let i = 0; i < refLines.length; i++) {
    if (!maps.every((m, c) => c === r || !lines[c] || m!.has(i))) continue;
    const pos = lines.map((l, c) => (l === null ? null : c === r ? i : maps[c]!.get(i)!));
    const gap = lines.map((_l, c) => (pos[c] === null ? null : take(c, pos[c]!)));
    const prev = blocks.at(-1);
    if (gap.some((g) => g && g.length)) blocks.push({ kind: "split", cols: gap, starts: last.map((p, c) => (lines[c] ? p + 1 : null)) });
    else if (prev?.kind === "common" && blocks.length && pos.every((p, c) => p === null || p === last[c]! + 1)) {
      prev.lines.push(refLines[i]!);
      pos.forEach((p, c) => p !== null && prev.cols[c]!.push(lines[c]![p]!));
      pos.forEach((p, c) => p !== null && (last[c] = p));
      continue;
    }
    blocks.push({ kind: "common", lines: [refLines[i]!], cols: pos.map((p, c) => (p === null ? null : [lines[c]![p]!])), starts: pos.map((p) => p) });
    pos.forEach((p, c) => p !== null && (last[c] = p));
  }
  const tail = lines.map((l, c) => (l ? take(c, l.length) : null));
  if (tail.some((t) => t && t.length)) blocks.push({ kind: "split", cols: tail, starts: last.map((p, c) => (lines[c] ? p + 1 : null)) });
  // A lone brace or blank between two divergent stretches reads better as part of them.
  for (let b = 1; b + 1 < blocks.length; b++) {
    const [before, mid, after] = [blocks[b - 1]!, blocks[b]!, blocks[b + 1]!];
    if (before.kind !== "split" || mid.kind !== "common" || after.kind !== "split") continue;
    if (mid.lines.length > TRIVIAL_BLOCK_LINES || !mid.lines.every(isTrivial)) continue;
    const cols = before.cols.map((l, c) => (l === null ? null : [...l, ...mid.cols[c]!, ...after.cols[c]!]));
    blocks.splice(b - 1, 3, { kind: "split", cols, starts: before.starts });
    b--;
  }
  return blocks;
}

// --- Words -----------------------------------------------------------------------------------

const TOKEN = /\d{2}:\d{2}:\d{2}|\d+(?:[.,]\d+)?\s?(?:ms|s|min|h)(?![\p{L}\p{N}_])|\s+|--?[\p{L}\p{N}]+|[\p{L}\p{N}]+|[\s\S]/gu;
const WORD = /[\p{L}\p{N}]/u;
const BLANK = /^\s+$/;

export function tokens(text: string): string[] {
  return text.match(TOKEN) ?? [];
}

export const isWordToken = (token: string) => WORD.test(token);
export const tokenKey = (token: string, exact: boolean) => (BLANK.test(token) ? " " : exact ? token : normalizeGlobally(token));

function onlyContentOfLines(toks: readonly string[], from: number, to: number): boolean {
  for (let i = from - 1; i >= 0; i--) {
    if (!BLANK.test(toks[i]!)) return false;
    if (toks[i]!.includes("\n")) break;
  }
  for (let i = to + 1; i < toks.length; i++) {
    if (!BLANK.test(toks[i]!)) return false;
    if (toks[i]!.includes("\n")) break;
  }
  return true;
}

/** Matched token pairs kept as runs of shared words: long enough, all the words of a side, or a whole line. */
export function wordRuns(ta: readonly string[], tb: readonly string[], ka: readonly string[], kb: readonly string[], minRun: number): Array<[number, number]> {
  if (ta.length > MAX_LINES || tb.length > MAX_LINES) return [];
  const pairs = [...matchSequences(ka, kb)].filter(([i]) => !BLANK.test(ta[i]!));
  const wordsA = ta.filter(isWordToken).length;
  const wordsB = tb.filter(isWordToken).length;
  const hasWord = (t: readonly string[], from: number, to: number) => t.slice(from, to).some(isWordToken);
  const runs: Array<Array<[number, number]>> = [];
  for (const p of pairs) {
    const run = runs.at(-1);
    const prev = run?.at(-1);
    if (run && prev && !hasWord(ta, prev[0] + 1, p[0]) && !hasWord(tb, prev[1] + 1, p[1])) run.push(p);
    else runs.push([p]);
  }
  return runs
    .filter((run) => {
      const words = run.filter(([i]) => isWordToken(ta[i]!)).length;
      if (words >= minRun) return true;
      if (words >= 1 && (words === wordsA || words === wordsB)) return true;
      const [a0, b0] = run[0]!;
      const [a1, b1] = run.at(-1)!;
      return onlyContentOfLines(ta, a0, a1) && onlyContentOfLines(tb, b0, b1);
    })
    .flat();
}

export interface WordPiece {
  text: string;
  shared: boolean;
}

function fold(toks: readonly string[], shared: readonly boolean[]): WordPiece[] {
  const pieces: WordPiece[] = [];
  toks.forEach((t, i) => {
    const last = pieces.at(-1);
    const state = BLANK.test(t) ? (last?.shared ?? false) : shared[i]!;
    if (last && last.shared === state) last.text += t;
    else pieces.push({ text: t, shared: state });
  });
  return pieces;
}

/** Each column's text as pieces shared with the reference (or, for the reference, with any column). */
export function sharedPieces(texts: Texts, ref: number, exact = false, minRun = 3): Array<WordPiece[] | null> {
  const r = referenceOf(texts, ref);
  const toks = texts.map((t) => (t == null ? null : tokens(t)));
  const keys = toks.map((t) => t?.map((x) => tokenKey(x, exact)) ?? null);
  const shared = toks.map((t) => (t ? new Array<boolean>(t.length).fill(false) : null));
  toks.forEach((t, c) => {
    if (!t || c === r || r < 0) return;
    for (const [i, j] of wordRuns(toks[r]!, t, keys[r]!, keys[c]!, minRun)) {
      shared[r]![i] = true;
      shared[c]![j] = true;
    }
  });
  return toks.map((t, c) => (t ? fold(t, shared[c]!) : null));
}

// --- Raw segments ----------------------------------------------------------------------------

export type RawSegment =
  | { kind: "common"; lines: string[]; cols: Array<string[] | null>; key: string }
  | { kind: "own"; cols: Array<string | null> }
  | { kind: "shared"; cols: Array<string | null> };

const trimNewlines = (t: string) => t.replace(/^\n+|\n+$/g, "");

/** Line blocks for the raw view: divergent blocks cut again at stretches every column shares. */
export function rawSegments(blocks: readonly LineBlock[], ref: number, rowKey: string): RawSegment[] {
  const out: RawSegment[] = [];
  blocks.forEach((block, index) => {
    if (block.kind === "common") {
      out.push({ kind: "common", lines: block.lines, cols: block.cols, key: `${rowKey}:c${index}` });
      return;
    }
    const texts = block.cols.map((l) => (l === null ? null : l.join("\n")));
    const r = referenceOf(texts, ref);
    const present = texts.filter((t) => t !== null).length;
    const own = (cols: Array<string | null>, always: boolean) => {
      const trimmed = cols.map((t) => (t === null ? null : trimNewlines(t)));
      if (always || trimmed.some((t) => t && t.trim())) out.push({ kind: "own", cols: trimmed });
    };
    if (r < 0 || present < 2) return own(texts, true);
    const toks = texts.map((t) => (t === null ? null : tokens(t)));
    const keys = toks.map((t) => t?.map((x) => tokenKey(x, false)) ?? null);
    const pairings = toks.map((t, c) => (t && c !== r ? new Map(wordRuns(toks[r]!, t, keys[r]!, keys[c]!, 1)) : null));
    const others = pairings.map((p, c) => (p ? c : -1)).filter((c) => c >= 0);
    const stretches: Array<{ from: number[]; to: number[]; words: number }> = [];
    toks[r]!.forEach((tok, i) => {
      if (!others.every((c) => pairings[c]!.has(i))) return;
      const at = texts.map((_t, c) => (c === r ? i : (pairings[c]?.get(i) ?? -1)));
      const s = stretches.at(-1);
      const continues =
        s &&
        others.every((c) => at[c]! > s.to[c]! && !toks[c]!.slice(s.to[c]! + 1, at[c]).some(isWordToken)) &&
        !toks[r]!.slice(s.to[r]! + 1, i).some(isWordToken);
      if (continues) {
        s.to = at;
        s.words += isWordToken(tok) ? 1 : 0;
      } else stretches.push({ from: at, to: at, words: isWordToken(tok) ? 1 : 0 });
    });
    const kept = stretches.filter((s) => s.words >= 3);
    if (!kept.length) return own(texts, true);
    const slice = (c: number, from: number, to: number) => (toks[c] ? toks[c]!.slice(from, to).join("") : null);
    let cursor = texts.map(() => 0);
    for (const s of kept) {
      own(texts.map((_t, c) => slice(c, cursor[c]!, s.from[c]!)), false);
      out.push({ kind: "shared", cols: texts.map((_t, c) => slice(c, s.from[c]!, s.to[c]! + 1)) });
      cursor = s.to.map((t) => t + 1);
    }
    own(texts.map((_t, c) => slice(c, cursor[c]!, toks[c]?.length ?? 0)), false);
  });
  return out;
}

// --- Similarity and trunk --------------------------------------------------------------------

export interface Similarity {
  ratio: number;
  diffLines: number;
  quasi: boolean;
}

export function similarity(texts: Texts, ref: number): Similarity {
  const present = texts.filter((t): t is string => t !== null);
  if (present.length < 2) return { ratio: 0, diffLines: 0, quasi: false };
  const common = lineBlocks(texts, ref).reduce((n, b) => n + (b.kind === "common" ? b.lines.length : 0), 0);
  const largest = Math.max(...present.map((t) => t.split("\n").length));
  const ratio = largest === 0 ? 1 : common / largest;
  const normalized = present.map((t) => normalizeGlobally(t));
  return { ratio, diffLines: largest - common, quasi: !normalized.every((t) => t === normalized[0]) && ratio >= QUASI_RATIO };
}

/** Whether the row's columns are close enough to be shown as one common trunk. */
export function trunkDecision(texts: Texts, ref: number, options: { ratio?: number; allSame?: boolean; missing?: boolean } = {}): { merged: boolean; sim: Similarity } {
  const sim = similarity(texts, ref);
  const threshold = typeof options.ratio === "number" && options.ratio > 0 ? options.ratio : DEFAULT_TRUNK_RATIO;
  const present = texts.filter((t) => t !== null);
  const allSame = options.allSame ?? present.every((t) => t === present[0]);
  return { merged: !options.missing && present.length >= 2 && (allSame || sim.ratio >= threshold), sim };
}

// --- Similarity line alignment ---------------------------------------------------------------

interface LineRecord {
  key: string;
  field: string | null;
  words: Map<string, number>;
  count: number;
}

function recordOf(line: string): LineRecord {
  const words = new Map<string, number>();
  let count = 0;
  for (const w of line.toLowerCase().match(/[\p{L}\p{N}]+/gu) ?? []) {
    words.set(w, (words.get(w) ?? 0) + 1);
    count++;
  }
  return { key: normalizeGlobally(line.trim()), field: /^\s*"([^"]*)"\s*:/.exec(line)?.[1] ?? null, words, count };
}

function lineSimilarity(x: LineRecord, y: LineRecord): number {
  if (x.key === y.key) return 1;
  if (!x.count || !y.count) return 0;
  let common = 0;
  for (const [w, n] of x.words) common += Math.min(n, y.words.get(w) ?? 0);
  const dice = (2 * common) / (x.count + y.count);
  return x.field !== null && x.field === y.field ? Math.max(dice, SIMILAR) : dice;
}

/** Rows of one non-blank line index per column (null where the column has none), or null past the bound. */
function alignSimilarLines(cols: ReadonlyArray<readonly string[] | null>, ref: number): Array<Array<number | null>> | null {
  const r = cols[ref] ? ref : cols.findIndex((c) => c !== null);
  if (r < 0) return [];
  const records = cols.map((c) => c?.map((l) => (l.trim() ? recordOf(l) : null)) ?? null);
  const nonBlank = (c: number) => records[c]!.map((x, i) => (x ? i : -1)).filter((i) => i >= 0);
  let rows: Array<Array<number | null>> = nonBlank(r).map((i) => cols.map((_c, c) => (c === r ? i : null)));
  for (let c = 0; c < cols.length; c++) {
    if (c === r || !cols[c]) continue;
    const lines = nonBlank(c);
    const R = rows.length;
    const L = lines.length;
    if ((R + 1) * (L + 1) > MAX_SIMILARITY_CELLS) return null;
    const weight = (e: number, x: number) => {
      let s = 0;
      rows[e]!.forEach((li, k) => li !== null && (s = Math.max(s, lineSimilarity(records[c]![lines[x]!]!, records[k]![li]!))));
      return s >= SIMILAR ? 1 + s : DISSIMILAR_WEIGHT;
    };
    const W = L + 1;
    const best = new Float64Array((R + 1) * W);
    const w = new Float64Array(R * L);
    for (let e = R - 1; e >= 0; e--)
      for (let x = L - 1; x >= 0; x--) {
        w[e * L + x] = weight(e, x);
        best[e * W + x] = Math.max(w[e * L + x]! + best[(e + 1) * W + x + 1]!, best[(e + 1) * W + x]!, best[e * W + x + 1]!);
      }
    const next: Array<Array<number | null>> = [];
    let e = 0;
    let x = 0;
    while (e < R || x < L) {
      const here = best[e * W + x]!;
      if (e < R && x < L && w[e * L + x]! + best[(e + 1) * W + x + 1]! >= here - TIE) {
        rows[e]![c] = lines[x++]!;
        next.push(rows[e++]!);
      } else if (e < R && best[(e + 1) * W + x]! >= here - TIE) next.push(rows[e++]!);
      else {
        const row = cols.map(() => null as number | null);
        row[c] = lines[x++]!;
        next.push(row);
      }
    }
    rows = next;
  }
  return rows;
}

export interface Absence {
  lines: number;
  neutral: boolean;
  presentIn: number[];
}

interface SimilarBand extends Absence {
  /** Per column, its lines in this band (blank lines riding with the next non-blank one), or null when it has none. */
  cols: Array<string[] | null>;
  /** Per column, the index of its first line in the band. */
  first: Array<number | null>;
}

function similarBands(cols: ReadonlyArray<readonly string[] | null>, ref: number): SimilarBand[] | null {
  const rows = alignSimilarLines(cols, ref);
  if (rows === null) return null;
  const r = cols[ref] ? ref : cols.findIndex((c) => c !== null);
  // Each non-blank line carries the blank lines before it; the trailing blanks ride with the last.
  const carried = cols.map((lines) => {
    if (!lines) return null;
    const spans = new Map<number, [number, number]>();
    let from = 0;
    let lastNonBlank = -1;
    lines.forEach((l, i) => {
      if (!l.trim()) return;
      spans.set(i, [from, i]);
      from = i + 1;
      lastNonBlank = i;
    });
    if (lastNonBlank >= 0) spans.set(lastNonBlank, [spans.get(lastNonBlank)![0], lines.length - 1]);
    return spans;
  });
  const pattern = (row: Array<number | null>) => row.map((x, c) => (cols[c] ? (x === null ? "0" : "1") : "-")).join("");
  const complete = (row: Array<number | null>) => row.every((x, c) => !cols[c] || x !== null);
  const groups: Array<Array<Array<number | null>>> = [];
  for (const row of rows) {
    const last = groups.at(-1);
    if (last && !complete(row) && !complete(last[0]!) && pattern(last[0]!) === pattern(row)) last.push(row);
    else groups.push([row]);
  }
  return groups.map((g) => {
    const bandCols = cols.map((lines, c) => {
      if (!lines) return null;
      const picked = g.flatMap((row) => {
        const x = row[c];
        if (x === null || x === undefined) return [];
        const [a, b] = carried[c]!.get(x)!;
        return lines.slice(a, b + 1);
      });
      return picked.length ? picked : null;
    });
    const first = cols.map((_l, c) => {
      const x = g.find((row) => row[c] !== null)?.[c];
      return x === undefined || x === null ? null : carried[c]!.get(x)![0];
    });
    return { cols: bandCols, first, lines: g.length, neutral: r < 0 || g.every((row) => row[r] === null), presentIn: g[0]!.map((x, c) => (x !== null ? c : -1)).filter((c) => c >= 0) };
  });
}

// --- Trunk blocks ----------------------------------------------------------------------------

export type Band = { parts: WordPiece[] | null; absent: number; neutral: boolean; presentIn: number[] } | null;
export type TrunkBlock = { kind: "common"; lines: string[]; key: string } | { kind: "split"; bands: Band[][] };

const nonBlankCount = (lines: readonly string[] | null) => lines?.filter((l) => l.trim()).length ?? 0;

/** The row as one trunk: common stretches once, divergent ones band by band with shared words ghosted. */
export function trunkBlocks(texts: Texts, ref: number, rowKey: string, allSame = false, exact = false, minRun = 3): TrunkBlock[] {
  const r = referenceOf(texts, ref);
  if (allSame && r >= 0) return [{ kind: "common", lines: texts[r]!.split("\n"), key: `${rowKey}:t0` }];
  return lineBlocks(texts, ref, exact).map((block, index): TrunkBlock => {
    if (block.kind === "common") return { kind: "common", lines: block.lines, key: `${rowKey}:t${index}` };
    const bands = similarBands(block.cols, r);
    if (bands === null) {
      const joined = block.cols.map((l) => (l === null ? null : l.join("\n")));
      const pieces = sharedPieces(joined, r, exact, minRun);
      const refCount = nonBlankCount(block.cols[r] ?? null);
      return {
        kind: "split",
        bands: [
          block.cols.map((l, c): Band => {
            if (l === null) return null;
            if (nonBlankCount(l)) return { parts: pieces[c]!, absent: 0, neutral: false, presentIn: [] };
            if (c !== r && refCount) return { parts: null, absent: refCount, neutral: false, presentIn: [r] };
            return { parts: [], absent: 0, neutral: false, presentIn: [] };
          }),
        ],
      };
    }
    return {
      kind: "split",
      bands: bands.map((band) => {
        const pieces = sharedPieces(band.cols.map((l) => (l === null ? null : l.join("\n"))), r, exact, minRun);
        return block.cols.map((l, c): Band => {
          if (l === null) return null;
          if (band.cols[c]) return { parts: pieces[c]!, absent: 0, neutral: false, presentIn: [] };
          return { parts: null, absent: band.lines, neutral: band.neutral, presentIn: band.presentIn };
        });
      }),
    };
  });
}

// --- Ranges, tones and markers ---------------------------------------------------------------

function mergeRanges(ranges: Range[]): Range[] {
  const sorted = ranges.filter(([a, b]) => b > a).sort((p, q) => p[0] - q[0]);
  const out: Range[] = [];
  for (const [a, b] of sorted) {
    const last = out.at(-1);
    if (last && a <= last[1]) last[1] = Math.max(last[1], b);
    else out.push([a, b]);
  }
  return out;
}

function lineOffsets(text: string): number[] {
  const starts = [0];
  for (let i = 0; i < text.length; i++) if (text[i] === "\n") starts.push(i + 1);
  return starts;
}

function pieceRanges(pieces: readonly WordPiece[], base = 0): Range[] {
  const out: Range[] = [];
  let at = base;
  for (const p of pieces) {
    if (p.shared) out.push([at, at + p.text.length]);
    at += p.text.length;
  }
  return out;
}

/** Per column, the character ranges shared with the reference: whole common lines, and shared words when asked. */
export function sharedRanges(texts: Texts, ref: number, exact = false, minRun = 3, words = true): Range[][] {
  const r = texts[ref] != null ? ref : -1;
  if (r < 0) {
    return sharedPieces(texts, ref, exact, minRun).map((pieces, c) => {
      if (!pieces || pieces.map((p) => p.text).join("") !== texts[c]) return [];
      return mergeRanges(pieceRanges(pieces));
    });
  }
  const out: Range[][] = texts.map(() => []);
  const refText = texts[r]!;
  const refStarts = lineOffsets(refText);
  texts.forEach((text, c) => {
    if (text === null || c === r) return;
    const starts = lineOffsets(text);
    const mark = (into: Range[], at: number[], body: string, from: number, count: number) => {
      if (!count) return;
      const end = from + count < at.length ? at[from + count]! - 1 : body.length;
      into.push([at[from]!, end]);
    };
    for (const block of lineBlocks([refText, text], 0, exact)) {
      const [a, b] = [block.cols[0]!, block.cols[1]!];
      const [sa, sb] = [block.starts[0]!, block.starts[1]!];
      if (block.kind === "common") {
        mark(out[r]!, refStarts, refText, sa, a.length);
        mark(out[c]!, starts, text, sb, b.length);
      } else if (words && a.length && b.length) {
        const [pa, pb] = sharedPieces([a.join("\n"), b.join("\n")], 0, exact, minRun);
        out[r]!.push(...pieceRanges(pa!, refStarts[sa]!));
        out[c]!.push(...pieceRanges(pb!, starts[sb]!));
      }
    }
  });
  return out.map(mergeRanges);
}

export interface Tones {
  ok: Range[];
  ko: Range[];
}

/** Per column, the differences to tint: "ok" equal after normalisation or validated, "ko" real or pending. */
export function tones(texts: Texts, ref: number, pending: ReadonlyArray<readonly string[]> = [], validated = false): Array<Tones | null> {
  const bytes = texts.map((t) => (t === null ? null : new Uint8Array(t.length).fill(validated ? 2 : 0)));
  const r = texts[ref] != null ? ref : -1;
  if (!validated && r >= 0) {
    const norm = sharedRanges(texts, ref, false, 3, false);
    norm.forEach((ranges, c) => ranges.forEach(([a, b]) => bytes[c]!.fill(2, a, b)));
  }
  texts.forEach((text, c) => {
    if (text === null) return;
    for (const version of pending[c] ?? [])
      for (const raw of version.split("\n")) {
        const line = raw.trim();
        if (line.length < PENDING_MIN_LINE) continue;
        const at = text.indexOf(line.slice(0, PENDING_PREFIX));
        if (at >= 0) bytes[c]!.fill(3, at, at + line.length);
      }
  });
  for (const minRun of [3, 1]) sharedRanges(texts, ref, true, minRun).forEach((ranges, c) => ranges.forEach(([a, b]) => bytes[c]?.fill(1, a, b)));
  return texts.map((text, c) => {
    if (text === null) return null;
    const b = bytes[c]!;
    const out: Tones = { ok: [], ko: [] };
    let i = 0;
    while (i < b.length) {
      if (b[i] === 1) {
        i++;
        continue;
      }
      const ok = b[i] === 2;
      let j = i;
      while (j < b.length && b[j] !== 1 && (b[j] === 2) === ok) j++;
      if (/\S/.test(text.slice(i, j))) (ok ? out.ok : out.ko).push([i, j]);
      i = j;
    }
    return out;
  });
}

export interface AbsenceMarker extends Absence {
  /** Character offset where the marker stands in the column's text. */
  offset: number;
}

/** Per column, where lines the others have are missing from it. */
export function absenceMarkers(texts: Texts, ref: number): AbsenceMarker[][] {
  const out: AbsenceMarker[][] = texts.map(() => []);
  const r = referenceOf(texts, ref);
  const starts = texts.map((t) => (t === null ? null : lineOffsets(t)));
  const offsetOf = (c: number, line: number) => (line < starts[c]!.length ? starts[c]![line]! : texts[c]!.length);
  for (const block of lineBlocks(texts, ref)) {
    if (block.kind !== "split") continue;
    const bands = similarBands(block.cols, r);
    if (bands === null) {
      const refCount = nonBlankCount(block.cols[r] ?? null);
      block.cols.forEach((l, c) => {
        if (l !== null && c !== r && refCount && !nonBlankCount(l)) out[c]!.push({ offset: offsetOf(c, block.starts[c]!), lines: refCount, neutral: false, presentIn: [r] });
      });
      continue;
    }
    block.cols.forEach((l, c) => {
      if (l === null) return;
      let next = block.starts[c]!;
      let open: AbsenceMarker | null = null;
      for (const band of bands) {
        if (band.cols[c]) {
          next = block.starts[c]! + band.first[c]! + band.cols[c]!.length;
          open = null;
          continue;
        }
        if (open && open.neutral === band.neutral) {
          open.lines += band.lines;
          open.presentIn = [...new Set([...open.presentIn, ...band.presentIn])].sort((a, b) => a - b);
        } else {
          open = { offset: offsetOf(c, next), lines: band.lines, neutral: band.neutral, presentIn: [...band.presentIn] };
          out[c]!.push(open);
        }
      }
    });
  }
  return out;
}

/** The marker as the view writes it, with its title. */
export function absenceText(lines: number, presentIn: readonly number[], labels: readonly string[]): { text: string; title: string } {
  return {
    text: `_____ ${lines} ligne${lines === 1 ? " absente" : "s absentes"}`,
    title: `présent chez ${presentIn.map((c) => labels[c] ?? "?").join(", ")}`,
  };
}
