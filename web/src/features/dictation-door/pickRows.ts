// Which rows of a dictation's sources can be chosen, and the one chosen by default; light, as the
// composer's pick keys ask them.
import type { PickRow } from "./types";

export const isSelectableRow = (r: PickRow) => r.status === "ok" && r.text.trim() !== "";

/** The default row: the final one unless it may echo, else the union, else the first. */
export function defaultRowIndex(rows: readonly PickRow[]): number {
  const final = rows.findIndex((r) => r.id === "final-llm" && !r.echoSuspect && isSelectableRow(r));
  if (final >= 0) return final;
  const union = rows.findIndex((r) => r.id === "stt-union" && isSelectableRow(r));
  if (union >= 0) return union;
  return Math.max(0, rows.findIndex(isSelectableRow));
}
