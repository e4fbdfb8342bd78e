// Step alignment and linked scrolling of the side-by-side panels: each panel's steps as entries,
// the aligner's rows turned into gaps above the aligned rows, and the driver panel's scrolling
// forwarded to the others.
import { gateClass } from "$features/transcript";

export interface AlignEntry {
  key: string;
  messageId: string;
}

interface SyncMessage {
  id?: unknown;
  type: string;
  content?: unknown;
  toolEvent?: { name?: string; input?: any; result?: unknown; html?: unknown } | null;
  isStreaming?: boolean;
}

const CARD_TOOLS = new Set(["ke_fix_gate", "ke_fix_finalize", "checkout_report"]);
const text = (v: unknown): string => (typeof v === "string" ? v : "");

/** One panel's steps, each with the message it sits on. */
export function panelEntries(messages: readonly SyncMessage[]): AlignEntry[] {
  const out: AlignEntry[] = [];
  for (const m of messages) {
    const messageId = String(m.id ?? "");
    const ev = m.toolEvent;
    if (m.type === "tool" && ev) {
      const name = ev.name ?? "";
      if (ev.html || CARD_TOOLS.has(name)) {
        out.push({ key: `card:${name}:${text(ev.input?.mode)}`, messageId });
        continue;
      }
      out.push({ key: `call:${name}:${text(ev.input?.command)}`, messageId });
      const marks = text(ev.result)
        .split("\n")
        .filter((l) => l.includes("🔵 §") || l.includes("📍 jalon"));
      out.push({ key: `result:${name}:${marks.join("\n")}`, messageId });
    } else if (m.type === "assistant" && text(m.content).trim()) {
      const gate = gateClass(text(m.content));
      out.push({ key: gate ? `gate:${gate}` : "assistant", messageId });
    } else if (m.type === "user") {
      out.push({ key: "user", messageId });
    } else if (m.type === "system") {
      out.push({ key: "system", messageId });
    }
  }
  return out;
}

const signatureCache = new WeakMap<object, { length: number; part: string }>();

/** What the alignment depends on; cached per message and text length. */
export function messagesSignature(messages: readonly SyncMessage[]): string {
  return messages
    .map((m) => {
      const length = text(m.content).length;
      const cached = signatureCache.get(m);
      if (cached && cached.length === length) return cached.part;
      const ev = m.toolEvent;
      const gate = m.type === "assistant" && !m.isStreaming ? (gateClass(text(m.content)) ?? "") : "";
      const part = [m.id, m.type, ev?.name ?? "", ev?.result != null ? 1 : 0, ev?.html ? 1 : 0, length > 0 ? 1 : 0, gate].join("|");
      signatureCache.set(m, { length, part });
      return part;
    })
    .join(";");
}

/** The step aligner of the variant view: per row, per panel, an index into its entries or null.
 *  Null when no aligner is available. */
export type StepAligner = (panels: ReadonlyArray<readonly AlignEntry[]>) => Array<Array<number | null>> | null;

let aligner: StepAligner | null = null;

/** The repair workflow's variant view installs its aligner here. */
export function setStepAligner(next: StepAligner | null): void {
  aligner = next;
}
export const stepAligner = (): StepAligner | null => aligner;

/** The aligner's rows as message ids: repeats of a panel's previous row are blanked, rows with
 *  fewer than two ids dropped. */
export function alignedRows(entries: ReadonlyArray<readonly AlignEntry[]>, rows: ReadonlyArray<ReadonlyArray<number | null>>): Array<Array<string | null>> {
  const previous: Array<string | null> = entries.map(() => null);
  const out: Array<Array<string | null>> = [];
  for (const row of rows) {
    const ids = entries.map((list, p) => {
      const at = row[p];
      const id = at == null ? null : (list[at]?.messageId ?? null);
      if (id === null || id === previous[p]) return null;
      previous[p] = id;
      return id;
    });
    if (ids.filter((id) => id !== null).length >= 2) out.push(ids);
  }
  return out;
}

/** Gaps above each aligned row so that every row starts at the same height in every panel.
 *  `tops[row][panel]` is the row's natural top (gaps above it taken out), or null. */
export function alignGaps(tops: ReadonlyArray<ReadonlyArray<number | null>>): { gaps: Array<Array<number | null>>; anchors: Array<Array<number | null>> } {
  const panels = tops[0]?.length ?? 0;
  const last: number[] = Array(panels).fill(-Infinity);
  // Tops that do not increase down a panel are ignored.
  const clean = tops.map((row) =>
    row.map((top, p) => {
      if (top == null || top <= last[p]!) return null;
      last[p] = top;
      return top;
    }),
  );
  const acc: number[] = Array(panels).fill(0);
  const gaps: Array<Array<number | null>> = [];
  const anchors: Array<Array<number | null>> = [];
  for (const row of clean) {
    const present = row.map((t, p) => (t == null ? null : t + acc[p]!));
    if (present.filter((t) => t !== null).length < 2) {
      gaps.push(row.map(() => null));
      anchors.push(present);
      continue;
    }
    const target = Math.max(...present.filter((t): t is number => t !== null));
    gaps.push(
      row.map((t, p) => {
        if (t == null) return null;
        const gap = target - (t + acc[p]!);
        acc[p]! += gap;
        return gap;
      }),
    );
    anchors.push(row.map((t) => (t == null ? null : target)));
  }
  return { gaps, anchors };
}

/** Where each other panel scrolls when the driver is at `position`; null keeps a panel still. */
export function followScroll(
  driver: number,
  position: number,
  lastPosition: number,
  current: readonly number[],
  anchors: ReadonlyArray<ReadonlyArray<number | null>>,
): Array<number | null> {
  return current.map((now, p) => {
    if (p === driver) return null;
    let target: number;
    const row = anchors.findLast((r) => r[driver] != null && r[p] != null && r[driver]! <= position);
    if (row) target = row[p]! + (position - row[driver]!);
    else target = now + (position - lastPosition);
    target = Math.max(0, target);
    return Math.abs(target - now) < 0.5 ? null : target;
  });
}
