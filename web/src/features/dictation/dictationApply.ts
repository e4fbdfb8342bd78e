// Putting a dictation's resolved text into its field: the range the realtime text occupies is
// replaced only while it still holds exactly that text; the changed words come back for
// highlighting. Also the local lane's live placeholder and the cost totals.
import { reportUserFacingError } from "$features/agent-guards";
import { settings } from "$lib/settings";
import { separateWords, type ApplyOutcome, type DictationSink, type Range, type ResolutionWithCosts, type SinkRange } from "$features/dictation-door";

/** Most a dictated text may carry into a field or a paste, in UTF-16 units. */
export const DICTATED_TEXT_CAP = 64 * 1024;
export const DICTATED_TEXT_CUT_NOTE = "Dictée coupée à 64 Ko : la suite n'a pas été insérée.";

// C0 controls but tab and line feed (a carriage return becomes a line feed), and the bidi
// embeddings, overrides and isolates that would reorder what the user reads.
const DICTATION_CONTROLS = /[\x00-\x08\x0b-\x1f\u202a-\u202e\u2066-\u2069]/g;

const stripControls = (text: string): string => text.replace(/\r\n?/g, "\n").replace(DICTATION_CONTROLS, "");

/** The head of `text` at most `room` long, without splitting a character. */
function headWithin(text: string, room: number): string {
  if (text.length <= room) return text;
  if (room <= 0) return "";
  const high = text.charCodeAt(room - 1);
  return text.slice(0, high >= 0xd800 && high <= 0xdbff ? room - 1 : room);
}

/** The dictated text as it may be inserted: controls and direction marks gone, cut to the cap without splitting a character. */
export function cleanDictatedText(text: string): { text: string; cut: boolean } {
  const clean = stripControls(text);
  const head = headWithin(clean, DICTATED_TEXT_CAP);
  return { text: head, cut: head.length < clean.length };
}

/** The realtime deltas of one dictation as they may go into the field: each cleaned as the final
 * text is, and the running text held to the same cap. `cutNow` is true for the delta that first
 * reached it, so the cut is said once; later deltas give nothing. */
export function createRealtimeText() {
  let length = 0;
  let cut = false;
  let pendingCr = false;
  return {
    take(delta: string): { text: string; cutNow: boolean } {
      // A CR LF split across two deltas is one line break.
      const joined = pendingCr && delta.startsWith("\n") ? delta.slice(1) : delta;
      pendingCr = delta.endsWith("\r");
      if (cut) return { text: "", cutNow: false };
      const clean = stripControls(joined);
      const text = headWithin(clean, DICTATED_TEXT_CAP - length);
      length += text.length;
      cut = text.length < clean.length;
      return { text, cutNow: cut };
    },
    reset(): void {
      length = 0;
      cut = false;
      pendingCr = false;
    },
  };
}

export function applyResolvedText(p: {
  current: string | null;
  range: SinkRange | null;
  resolvedText: string;
  consumed: boolean;
  separateBoundaries: boolean;
}): ApplyOutcome {
  if (p.current == null) return { kind: "discarded", reason: "no-target" };
  if (!p.range) return { kind: "discarded", reason: "no-range" };
  const { start, end, realtimeText } = p.range;
  if (start < 0 || end < start || end > p.current.length) return { kind: "discarded", reason: "range-moved" };
  const old = p.current.slice(start, end);
  if (old !== realtimeText || p.consumed) return { kind: "discarded", reason: "range-moved" };
  const lead = /^\s*/.exec(old)![0];
  const trail = old.trim() === "" ? "" : /\s*$/.exec(old)![0];
  let replacement = lead + cleanDictatedText(p.resolvedText).text.trim() + trail;
  if (p.separateBoundaries) replacement = separateWords(p.current.slice(0, start), replacement, p.current.slice(end));
  if (replacement === old) return { kind: "already-conform", applied: { start, text: old } };
  return { kind: "patched", start, end, text: replacement, highlight: changedWordRanges(old, replacement, start) };
}

function runs(text: string): Array<{ text: string; start: number; end: number }> {
  const out: Array<{ text: string; start: number; end: number }> = [];
  for (const m of text.matchAll(/\S+/g)) out.push({ text: m[0], start: m.index!, end: m.index! + m[0].length });
  return out;
}

const HIGHLIGHT_TABLE_MAX = 4_000_000;

export function changedWordRanges(oldText: string, newText: string, offset: number): Range[] {
  const a = runs(oldText), b = runs(newText);
  const n = a.length, m = b.length, w = m + 1;
  // Past this table size the whole new text is one changed range: the table would take too much memory.
  if ((n + 1) * w > HIGHLIGHT_TABLE_MAX) return m ? [{ start: b[0]!.start + offset, end: b[m - 1]!.end + offset }] : [];
  const cell = new Uint32Array((n + 1) * w);
  for (let i = n - 1; i >= 0; i--)
    for (let j = m - 1; j >= 0; j--) cell[i * w + j] = a[i]!.text === b[j]!.text ? 1 + cell[(i + 1) * w + j + 1]! : Math.max(cell[(i + 1) * w + j]!, cell[i * w + j + 1]!);
  const common = new Set<number>();
  for (let i = 0, j = 0; i < n && j < m; ) {
    if (a[i]!.text === b[j]!.text) {
      common.add(j);
      i++;
      j++;
    } else if (cell[(i + 1) * w + j]! >= cell[i * w + j + 1]!) i++;
    else j++;
  }
  const ranges: Range[] = [];
  let prevIndex = -2;
  b.forEach((r, j) => {
    if (common.has(j)) return;
    const last = ranges.at(-1);
    if (last && prevIndex === j - 1) last.end = r.end + offset;
    else ranges.push({ start: r.start + offset, end: r.end + offset });
    prevIndex = j;
  });
  return ranges;
}

export function highlightRangesFor(highlight: { ranges: Range[]; refText: string } | null, currentText: string): Range[] {
  return highlight && highlight.refText === currentText ? highlight.ranges : [];
}

export const COST_TOTAL_KEY = "zentrova.dictation.costTotalEur";
export const COST_COUNT_KEY = "zentrova.dictation.costCount";
const readNumber = (key: string) => {
  const n = Number(settings.getItem(key) ?? "0");
  return Number.isFinite(n) ? n : 0;
};
export function addDictationCost(costs: ReadonlyArray<number | null | undefined>): void {
  const sum = costs.reduce<number>((s, c) => (typeof c === "number" && Number.isFinite(c) ? s + c : s), 0);
  if (!(sum > 0) || !Number.isFinite(sum)) return;
  settings.setItem(COST_TOTAL_KEY, String(readNumber(COST_TOTAL_KEY) + sum));
  settings.setItem(COST_COUNT_KEY, String(readNumber(COST_COUNT_KEY) + 1));
}
export const dictationCostTotals = (): { totalEur: number; count: number } => ({ totalEur: readNumber(COST_TOTAL_KEY), count: readNumber(COST_COUNT_KEY) });

export function applyDictationResult(_dictationId: string, sink: DictationSink, resolution: ResolutionWithCosts): ApplyOutcome {
  const current = sink.readText();
  const range = sink.takeRange();
  const consumed = sink.isConsumed();
  let outcome = applyResolvedText({ current, range, resolvedText: resolution.text, consumed, separateBoundaries: sink.separateBoundaries });
  let applied: { start: number; text: string } | null = null;
  let refused = false;
  if (outcome.kind === "patched") {
    const o = outcome;
    if (sink.replaceRange(o.start, o.end, o.text)) {
      applied = { start: o.start, text: o.text };
      if (o.highlight.length) sink.onHighlight?.(o.highlight, sink.readText() ?? "");
    } else {
      refused = true;
      outcome = { kind: "discarded", reason: "write-refused" };
    }
  } else if (outcome.kind === "already-conform") applied = outcome.applied;
  if (outcome.kind === "discarded" && (refused || outcome.reason === "range-moved") && !consumed && resolution.text.trim() !== "") {
    const why = refused ? "écriture refusée par la cible" : "range-moved";
    const report = reportUserFacingError("voxtral", new Error(`texte retenu non inséré (${why})`), { code: "voxtral_apply_discarded" });
    if (report.userMessage) sink.onUserFacingError?.(report.userMessage, report.code);
  }
  if (applied && cleanDictatedText(resolution.text).cut) sink.onUserFacingError?.(DICTATED_TEXT_CUT_NOTE, "dictation_text_cut");
  addDictationCost(resolution.costs ?? []);
  sink.onOutcome?.(resolution, outcome, applied);
  return outcome;
}

// ---- field helpers ----

/** The local lane's live text shown at the insertion point until the realtime text arrives. */
export class LocalPreview {
  shown = "";
  apply(text: string, position: number, field: string, realtimeText: string): string | null {
    if (realtimeText.trim() !== "" || text.trim() === "" || text === this.shown) return null;
    if (field.slice(position, position + this.shown.length) !== this.shown) return null;
    const next = field.slice(0, position) + text + field.slice(position + this.shown.length);
    this.shown = text;
    return next;
  }
  drop(field: string, position: number): string | null {
    if (!this.shown) return null;
    const holds = field.slice(position, position + this.shown.length) === this.shown;
    const next = holds ? field.slice(0, position) + field.slice(position + this.shown.length) : null;
    this.shown = "";
    return next;
  }
  reset(): void {
    this.shown = "";
  }
}
