// What the step-diff view decides about its rows without a DOM: which open at the start, which a
// role button folds or unfolds, the texts each column shows and the small labels of a card.
import { ROLE_LABELS, formatChars, type DiffEntry, type DiffRole, type DiffRow, type StepSegment } from "$features/variant-diff";
import { rowKey, type StepDiffModel, type TextMode } from "./view";
import type { Run } from "./text";

export const ROLES: readonly DiffRole[] = ["system", "tools", "user", "assistant", "tool_use", "tool_result"];

export const HELD_EXPLANATION =
  "Conversation arrêtée juste avant son prochain appel au modèle. La colonne montre la requête que l'app enverra au prochain ⏭ : système et mémoire de l'app, outils, messages (le serveur y ajoute son propre prompt). Rangées en pointillés : pas encore reçues par le modèle.";

/** A row's entry as its role is read: the reference column's, else the first column that has one. */
const roleEntry = (segment: StepSegment, row: DiffRow): DiffEntry | null | undefined => row.cells[segment.refIndex]?.entry ?? row.cells.find((c) => c.entry)?.entry;

const ofRole = (segment: StepSegment, row: DiffRow, role: DiffRole | "all"): boolean => role === "all" || roleEntry(segment, row)?.role === role;

/** The rows whose reference entry has one of the host's roles, open when the view first shows. */
export function rowsOpenAtStart(model: StepDiffModel, roles: readonly DiffRole[]): Record<string, boolean> {
  const out: Record<string, boolean> = {};
  if (!roles.length) return out;
  for (const segment of model.segments)
    segment.rows.forEach((row, i) => {
      const e = row.cells[segment.refIndex]?.entry;
      if (e && roles.includes(e.role)) out[rowKey(segment, i)] = true;
    });
  return out;
}

/** A role button's press: its rows all open when one is closed, else all close. */
export function toggleRole(model: StepDiffModel, open: Readonly<Record<string, boolean>>, role: DiffRole | "all"): Record<string, boolean> {
  const keys = model.segments.flatMap((s) => s.rows.flatMap((row, i) => (ofRole(s, row, role) ? [rowKey(s, i)] : [])));
  const allOpen = keys.length > 0 && keys.every((k) => open[k]);
  const next = { ...open };
  for (const k of keys) next[k] = !allOpen;
  return next;
}

export const roleCount = (model: StepDiffModel | null, role: DiffRole): number =>
  model?.segments.reduce((n, s) => n + s.rows.filter((row) => roleEntry(s, row)?.role === role).length, 0) ?? 0;

export const roleRowsOpen = (model: StepDiffModel | null, open: Readonly<Record<string, boolean>>, role: DiffRole | "all"): boolean =>
  !!model && model.segments.every((s) => s.rows.every((row, i) => !ofRole(s, row, role) || open[rowKey(s, i)]));

/** Each column's text for the row: none for a collapsed or empty column, the full output once read. */
export function columnTexts(
  row: DiffRow,
  key: string,
  view: { collapsed: Readonly<Record<number, boolean>>; fullText: Readonly<Record<string, string>>; textMode: TextMode; rawText(entry: DiffEntry): string },
): Array<string | null> {
  return row.cells.map((cell, c) => {
    if (!cell.entry || view.collapsed[c]) return null;
    const full = view.fullText[`${key}:${c}`];
    return full ?? (view.textMode === "raw" ? view.rawText(cell.entry) : cell.entry.text);
  });
}

/** A column's figure, or "=" where it equals the reference column's. */
export const sameAsRef = (value: string, c: number, ref: number, values: readonly string[]): string => (c !== ref && value === values[ref] ? "=" : value);

export const badgeOf = (e: DiffEntry): string => (e.role === "tool_use" ? `│ ${e.toolName || "?"}` : e.role === "tool_result" ? `↳ ${e.toolName || "?"}` : ROLE_LABELS[e.role]);

export const sizeOf = (n: number): string => (n >= 1000 ? `${formatChars(n).text}${formatChars(n).unit}` : "");

export const runClass = (r: Run): string => (r.shared ? "ghost" : "tint");

/** The grid's columns: the step label, then each variant, a collapsed one as a thin strip. */
export const columnsStyle = (count: number, collapsed: Readonly<Record<number, boolean>>): string =>
  `grid-template-columns: 74px ${Array.from({ length: count }, (_s, i) => (collapsed[i] ? "15px" : "minmax(0, 1fr)")).join(" ")};`;

/** The reader is polled while a reading was asked for or is under way. */
export const readerPending = (state: { statut: string } | null): boolean => !!state && (state.statut === "demande" || state.statut === "en cours");

/** A reader state that ended (or vanished) brings the judgements in again. */
export const readerSettled = (state: { statut: string } | null): boolean => !state || state.statut === "fini" || state.statut === "erreur";

/** Every panel has just come to a stop before its next call: the view reads the requests again. */
export const holdCompleted = (held: number, lastHeld: number, panelCount: number): boolean => held !== lastHeld && held > 0 && held === panelCount;
