// What the step-diff view says of each aligned row: the model unit each entry stands for (so a
// reader's judgement is found again), the row's verdict and class, the rows left to visit, and
// the short previews of entries.
import { fingerprint } from "./figures";
import { normalizeGlobally } from "./registry";
import { canonicalPretty, type Gap } from "./report";
import { alignmentSignature, commonPairs, segmentEntries, stepOfResult } from "./steps";
import type { DiffEntry, DiffRole, DiffRow, StepSegment } from "./types";

export type RowClass = "eq" | "ne" | "pr" | "dv" | "ok";
export const ROW_CLASSES: readonly RowClass[] = ["eq", "ne", "pr", "dv", "ok"];
export const ROW_SYMBOLS: Readonly<Record<RowClass, string>> = { eq: "=", ne: "?", pr: "…", dv: "≠", ok: "✓" };
export const ROLE_LABELS: Readonly<Record<DiffRole, string>> = { system: "Sys", tools: "Tls", user: "U", assistant: "A", tool_use: "TU", tool_result: "TR" };
export const MONOSPACE_ROLES: ReadonlySet<DiffRole> = new Set(["tools", "tool_use", "tool_result"]);

export interface Judgement {
  rangee: string;
  verdict: "equivalent" | "divergent";
  empreintes: Record<string, string>;
  lecteur?: string;
  date?: string;
  justification?: string;
}

export interface UnitOf {
  unit: string;
  /** The model entry behind it: the entry itself, or a result's call. */
  model: DiffEntry;
}

export type UnitMap = Map<string, Map<DiffEntry, UnitOf>>;

const isModel = (e: DiffEntry) => e.role === "assistant" || e.role === "tool_use";
const byCodeUnit = (a: string, b: string) => (a < b ? -1 : a > b ? 1 : 0);

/** One source's units in one segment, before they are matched to the first source's. */
function ownUnits(key: string, entries: readonly DiffEntry[], into: Map<DiffEntry, UnitOf>): DiffEntry[] {
  const model: DiffEntry[] = [];
  const unanswered: DiffEntry[] = [];
  let round = 0;
  let inRound = false;
  let a = 0;
  let u = 0;
  for (const e of entries) {
    if (isModel(e)) {
      if (!inRound) [round, inRound, a, u] = [round + 1, true, 0, 0];
      const id = e.role === "assistant" ? `a${++a}` : `u${++u}`;
      into.set(e, { unit: `${key}/${round}/${id}`, model: e });
      model.push(e);
      if (e.role === "tool_use") unanswered.push(e);
      continue;
    }
    inRound = false;
    if (e.role === "tool_result") {
      const call = unanswered.shift();
      if (call) into.set(e, { unit: into.get(call)!.unit, model: call });
    }
  }
  return model;
}

/** Per label, each entry's model unit, stable across sources and across unrelated added entries. */
export function unitMap(sources: ReadonlyArray<{ label: string; entries: readonly DiffEntry[] }>): UnitMap {
  const out: UnitMap = new Map();
  const first = new Map<string, { entries: DiffEntry[]; units: Map<DiffEntry, UnitOf> }>();
  for (const source of [...sources].sort((x, y) => byCodeUnit(x.label, y.label))) {
    const units = new Map<DiffEntry, UnitOf>();
    out.set(source.label, units);
    for (const segment of segmentEntries(source.entries)) {
      if (segment.key === "pre") continue;
      const own = new Map<DiffEntry, UnitOf>();
      const model = ownUnits(segment.key, segment.entries, own);
      const leader = first.get(segment.key);
      if (!leader) {
        first.set(segment.key, { entries: model, units: own });
        own.forEach((v, e) => units.set(e, v));
        continue;
      }
      const matched = new Map(commonPairs(model, leader.entries, (x, y) => alignmentSignature(x) === alignmentSignature(y)));
      let round = 0;
      let n = 0;
      model.forEach((e, i) => {
        const j = matched.get(i);
        if (j !== undefined) {
          const unit = leader.units.get(leader.entries[j]!)!.unit;
          round = Number(unit.split("/").at(-2));
          n = 0;
          units.set(e, { unit, model: e });
        } else units.set(e, { unit: `${segment.key}/${round}+${++n}/${e.role === "assistant" ? "a1" : "u1"}`, model: e });
      });
      for (const e of segment.entries) {
        if (e.role !== "tool_result") continue;
        const call = own.get(e)?.model;
        if (call && units.has(call)) units.set(e, { unit: units.get(call)!.unit, model: call });
      }
    }
  }
  return out;
}

/** The fingerprint a judgement holds for an entry's text. */
export function judgedFingerprint(entry: DiffEntry): string {
  let text = entry.text;
  if (entry.role === "tool_use") {
    try {
      const value = JSON.parse(text) as unknown;
      if (typeof value === "object" && value !== null && !Array.isArray(value) && JSON.stringify(value, null, 2) === text) text = canonicalPretty(value);
    } catch {
      // Not JSON: the text as it is.
    }
  }
  return fingerprint(normalizeGlobally(text));
}

export interface VerdictCell {
  label: string;
  reached: boolean;
  entry: DiffEntry | null;
  /** The entry has a gap in the registry's report. */
  inRegistry: boolean;
}

/** A reader's judgement of the row, when it still holds for the texts shown. */
export function rowVerdict(cells: readonly VerdictCell[], units: UnitMap, judgements: ReadonlyMap<string, Judgement>): Judgement["verdict"] | null {
  const withEntry = cells.filter((c) => c.reached && c.entry);
  let candidates = withEntry.filter((c) => !c.inRegistry);
  if (!candidates.length) {
    if (!cells.some((c) => c.reached && !c.entry)) return null;
    candidates = withEntry;
  }
  if (!candidates.length) return null;
  const unitOf = (c: VerdictCell) => units.get(c.label)?.get(c.entry!)?.unit;
  const unit = unitOf(candidates[0]!);
  if (unit === undefined || !candidates.every((c) => unitOf(c) === unit)) return null;
  const judgement = judgements.get(unit);
  if (!judgement) return null;
  if (!candidates.every((c) => judgement.empreintes[c.label] === judgedFingerprint(c.entry!))) return null;
  if (isModel(candidates[0]!.entry!)) {
    const labels = withEntry.map((c) => c.label).sort(byCodeUnit);
    const judged = Object.keys(judgement.empreintes).sort(byCodeUnit);
    if (labels.length !== judged.length || labels.some((l, i) => l !== judged[i])) return null;
  }
  return judgement.verdict;
}

export interface ClassContext {
  /** The view's labels, in column order. */
  labels: readonly string[];
  /** Gaps by "column:entry index", or null without a gap report. */
  gaps: ReadonlyMap<string, readonly Gap[]> | null;
  /** Per column, the index of each entry in its source. */
  entryIndex: ReadonlyArray<ReadonlyMap<DiffEntry, number>>;
  units: UnitMap;
  judgements: ReadonlyMap<string, Judgement>;
}

export function rowClass(row: DiffRow, segment: StepSegment, ctx: ClassContext): RowClass {
  const gapsOf = (c: number): readonly Gap[] => {
    const e = row.cells[c]?.entry;
    const i = e ? ctx.entryIndex[c]?.get(e) : undefined;
    return i === undefined ? [] : (ctx.gaps?.get(`${c}:${i}`) ?? []);
  };
  const touching = row.cells.flatMap((_cell, c) => gapsOf(c));
  if (touching.some((g) => g.statut === "non_resolu")) return "ne";
  if (touching.some((g) => g.statut === "propose")) return "pr";
  const reached = row.cells.map((cell, c) => ({ cell, c })).filter(({ c }) => segment.reached[c]);
  const lacking = reached.some(({ cell }) => !cell.entry);
  if (!lacking && (row.identical || reached.every(({ cell, c }) => c === segment.refIndex || cell.kind === "same"))) {
    const texts = reached.map(({ cell }) => cell.entry!.text);
    return texts.every((t) => t === texts[0]) ? "eq" : "ok";
  }
  if (!ctx.gaps || lacking || reached.some(({ c }) => !gapsOf(c).length)) {
    const verdict = rowVerdict(
      row.cells.map((cell, c) => ({ label: ctx.labels[c]!, reached: segment.reached[c]!, entry: cell.entry, inRegistry: gapsOf(c).length > 0 })),
      ctx.units,
      ctx.judgements,
    );
    return verdict === "equivalent" ? "ok" : verdict === "divergent" ? "dv" : "ne";
  }
  return "ok";
}

export interface ClassCounts {
  rows: number;
  byClass: Record<RowClass, number>;
  keys: Record<RowClass, string[]>;
}

export function classCounts(segments: readonly StepSegment[], classify: (row: DiffRow, segment: StepSegment) => RowClass): ClassCounts {
  const out: ClassCounts = { rows: 0, byClass: { eq: 0, ne: 0, pr: 0, dv: 0, ok: 0 }, keys: { eq: [], ne: [], pr: [], dv: [], ok: [] } };
  for (const segment of segments)
    segment.rows.forEach((row, i) => {
      const cls = classify(row, segment);
      out.rows++;
      out.byClass[cls]++;
      out.keys[cls].push(`${segment.key}:${i}`);
    });
  return out;
}

/** The row to scroll to: centres are the "ne" rows then the "pr" rows; wraps around; -1 when none. */
export function nextRowToVisit(centres: readonly number[], viewportCentre: number, direction: 1 | -1): number {
  if (!centres.length) return -1;
  if (direction > 0) {
    const i = centres.findIndex((y) => y > viewportCentre + 4);
    return i >= 0 ? i : 0;
  }
  for (let i = centres.length - 1; i >= 0; i--) if (centres[i]! < viewportCentre - 4) return i;
  return centres.length - 1;
}

// --- Previews --------------------------------------------------------------------------------

export function previewLabel(entry: DiffEntry): string {
  if (entry.role === "tool_use") return entry.toolName || "?";
  if (entry.role === "tool_result") return `↳ ${entry.toolName || "?"}`;
  return ROLE_LABELS[entry.role];
}

function parseMaybe(text: string): unknown {
  try {
    return JSON.parse(text);
  } catch {
    return undefined;
  }
}

/** The argument that says most about a call: its command, path or pattern, else its first value. */
export function argumentsSummary(text: string): string {
  let args = parseMaybe(text);
  if (typeof args === "string") args = parseMaybe(args) ?? args;
  if (typeof args !== "object" || args === null || Array.isArray(args)) return typeof args === "string" ? args : text;
  const o = args as Record<string, unknown>;
  const value = "command" in o ? o.command : "path" in o ? o.path : "pattern" in o ? o.pattern : Object.values(o)[0];
  return typeof value === "string" ? value : value === undefined ? "" : JSON.stringify(value);
}

const cut = (text: string, max: number) => (text.length > max ? text.slice(0, max) : text);

export function entryPreview(entry: DiffEntry): string {
  if (entry.role === "tool_use") return cut(argumentsSummary(entry.text).split("\n").find((l) => l.trim())?.trim() ?? "", 240);
  if (entry.role === "tool_result") {
    const marker = stepOfResult(entry.text, null);
    if (marker) return `🔵 §${marker.step} démarrée`;
  }
  const line = entry.text.split("\n").find((l) => l.trim() && !l.startsWith("[no sandbox]") && l.trim() !== "--- stdout ---");
  return cut(line?.trim() ?? "", 240);
}

/** The stored record as pretty JSON, with JSON-text arguments decoded and escapes turned back. */
export function rawText(entry: DiffEntry): string {
  if (entry.raw === undefined) return entry.text;
  const decoded = JSON.stringify(
    entry.raw,
    (key, value: unknown) => {
      if ((key === "arguments" || key === "input") && typeof value === "string") {
        const parsed = parseMaybe(value);
        if (parsed !== undefined) return parsed;
      }
      return value;
    },
    2,
  );
  return (decoded ?? "").replace(/\\n/g, "\n").replace(/\\t/g, "\t");
}

export function rawPreview(entry: DiffEntry): string {
  return cut(rawText(entry).replace(/\s+/g, " ").trim(), 400);
}
