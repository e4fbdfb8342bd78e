// Word-level tools over the transcripts of one dictation: the sources and their weights, a word
import type { DictationResolution, UnionSegment } from "$features/dictation-door";
export type { DictationResolution, UnionSegment } from "$features/dictation-door";
// diff over the longest common subsequence, a similarity, the ranking and the union of sources.
// Pure functions only.

export interface Source {
  name: string;
  text: string;
  reliability: number;
  partial?: boolean;
}

export interface DiffOp {
  op: "equal" | "replace" | "delete" | "insert";
  i1: number;
  i2: number;
  j1: number;
  j2: number;
}

export interface UnionResult {
  text: string;
  segments: UnionSegment[];
  sources: Array<{ name: string; words: number; coverageVsUnion: number }>;
  pairwise: Array<{ a: string; b: string; similarity: number }>;
  maxDivergence: number;
}

export function reliabilityOf(name: string): number {
  if (name === "batch") return 3;
  if (name === "realtime" || name.startsWith("realtime-")) return 2;
  if (name === "parakeet-realtime" || name === "parakeet-batch") return 1;
  return 0;
}

export interface SourceTexts {
  realtime?: string | null;
  alternates?: Array<{ name: string; text: string | null | undefined }>;
  batch?: string | null;
  parakeetRealtime?: string | null;
  parakeetBatch?: string | null;
}

export function sourcesFromTexts(t: SourceTexts): Source[] {
  const out: Source[] = [];
  const add = (name: string, text: string | null | undefined) => {
    const trimmed = (text ?? "").trim();
    if (trimmed) out.push({ name, text: trimmed, reliability: reliabilityOf(name) });
  };
  add("realtime", t.realtime);
  for (const a of t.alternates ?? []) add(a.name, a.text);
  add("batch", t.batch);
  add("parakeet-realtime", t.parakeetRealtime);
  add("parakeet-batch", t.parakeetBatch);
  return out;
}

const words = (text: string): string[] => text.split(/\s+/).filter((w) => w !== "");
const normalize = (w: string): string => w.toLowerCase().replace(/[.,;:!?…"«»()-]/g, "");
const normalizedWords = (text: string): string[] => words(text).map(normalize).filter((w) => w !== "");

export function wordDiff(a: readonly string[], b: readonly string[]): DiffOp[] {
  const n = a.length, m = b.length;
  const w = m + 1;
  const cell = new Uint32Array((n + 1) * w);
  for (let i = n - 1; i >= 0; i--)
    for (let j = m - 1; j >= 0; j--)
      cell[i * w + j] = a[i] === b[j] ? 1 + cell[(i + 1) * w + j + 1]! : Math.max(cell[(i + 1) * w + j]!, cell[i * w + j + 1]!);
  const ops: DiffOp[] = [];
  const gap = (i1: number, i2: number, j1: number, j2: number) => {
    if (i2 > i1 && j2 > j1) ops.push({ op: "replace", i1, i2, j1, j2 });
    else if (i2 > i1) ops.push({ op: "delete", i1, i2, j1, j2 });
    else if (j2 > j1) ops.push({ op: "insert", i1, i2, j1, j2 });
  };
  let i = 0, j = 0, li = 0, lj = 0;
  while (i < n && j < m) {
    if (a[i] === b[j]) {
      gap(li, i, lj, j);
      const last = ops.at(-1);
      if (last && last.op === "equal" && last.i2 === i && last.j2 === j) {
        last.i2 = i + 1;
        last.j2 = j + 1;
      } else ops.push({ op: "equal", i1: i, i2: i + 1, j1: j, j2: j + 1 });
      i++;
      j++;
      li = i;
      lj = j;
    } else if (cell[(i + 1) * w + j]! >= cell[i * w + j + 1]!) i++;
    else j++;
  }
  gap(li, n, lj, m);
  return ops;
}

const equalCount = (ops: DiffOp[]) => ops.reduce((s, o) => s + (o.op === "equal" ? o.i2 - o.i1 : 0), 0);

function similarityOfWords(a: string[], b: string[]): number {
  if (a.length === 0 && b.length === 0) return 1;
  if (a.length === 0 || b.length === 0) return 0;
  return (2 * equalCount(wordDiff(a, b))) / (a.length + b.length);
}

export const wordSimilarity = (a: string, b: string): number => similarityOfWords(normalizedWords(a), normalizedWords(b));

export function rankSources(sources: readonly Source[]): Source[] {
  const live = sources.map((s, index) => ({ s, index, words: normalizedWords(s.text) })).filter((x) => x.s.text.trim() !== "");
  const agreement = live.map((x) => live.reduce((sum, y) => (y === x ? sum : sum + equalCount(wordDiff(x.words, y.words))), 0));
  return live
    .map((x, k) => ({ ...x, agreement: agreement[k]! }))
    .sort((p, q) => (q.s.reliability ?? 0) - (p.s.reliability ?? 0) || q.agreement - p.agreement || q.words.length - p.words.length || p.index - q.index)
    .map((x) => x.s);
}

const round4 = (x: number) => Math.round(x * 10000) / 10000;

export function unionOfSources(sources: readonly Source[]): UnionResult {
  const ranked = rankSources(sources);
  if (ranked.length === 0) return { text: "", segments: [], sources: [], pairwise: [], maxDivergence: 0 };
  let union: Array<{ word: string; tags: Set<string> }> = words(ranked[0]!.text).map((word) => ({ word, tags: new Set([ranked[0]!.name]) }));
  for (const src of ranked.slice(1)) {
    const srcWords = words(src.text);
    const ops = wordDiff(union.map((u) => normalize(u.word)), srcWords.map(normalize));
    const next: typeof union = [];
    for (const op of ops) {
      if (op.op === "equal") {
        for (let k = op.i1; k < op.i2; k++) {
          union[k]!.tags.add(src.name);
          next.push(union[k]!);
        }
      } else if (op.op === "delete" || op.op === "replace") for (let k = op.i1; k < op.i2; k++) next.push(union[k]!);
      else for (let k = op.j1; k < op.j2; k++) next.push({ word: srcWords[k]!, tags: new Set([src.name]) });
    }
    union = next;
  }
  const text = union.map((u) => u.word).join(" ");
  const segments: UnionSegment[] = [];
  const key = (t: Set<string>) => [...t].sort().join("\u0000");
  for (const u of union) {
    const last = segments.at(-1);
    const names = [...u.tags].sort();
    if (last && last.sources.join("\u0000") === key(u.tags)) last.text += " " + u.word;
    else segments.push({ text: u.word, sources: names });
  }
  const pairwise: UnionResult["pairwise"] = [];
  for (let a = 0; a < ranked.length; a++)
    for (let b = a + 1; b < ranked.length; b++)
      pairwise.push({ a: ranked[a]!.name, b: ranked[b]!.name, similarity: round4(wordSimilarity(ranked[a]!.text, ranked[b]!.text)) });
  return {
    text,
    segments,
    sources: ranked.map((s) => ({ name: s.name, words: normalizedWords(s.text).length, coverageVsUnion: round4(wordSimilarity(s.text, text)) })),
    pairwise,
    maxDivergence: pairwise.length ? round4(1 - Math.min(...pairwise.map((p) => p.similarity))) : 0,
  };
}

export function bestNonRealtimeText(sources: readonly Source[]): string {
  const complete = rankSources(sources.filter((s) => !s.partial));
  const ranked = complete.length ? complete : rankSources(sources);
  const first = ranked[0];
  return first && first.name !== "realtime" ? first.text : "";
}
