// Columns of the table of a dictation's model calls, as the user tuned them (group `llmTable`
// of the tuning registry), and the text of each cell.
import type { TuningConfig } from "$lib/tuning";
import { formatAmount, formatRate, formatRatioPercent, formatSeconds, formatSignedSeconds, formatTokensCompact } from "./format";

export const HIDDEN_FORMAT = "masquée";

export type LlmColumnId = "delta" | "duree" | "debit" | "in" | "cache" | "cr" | "cout";

export interface LlmColumnSpec {
  id: LlmColumnId;
  label: string;
  defaultPosition: number;
  defaultFormat: string;
  /** Width in px of each format; the hidden format takes none. */
  formats: Array<[format: string, width: number]>;
  title: string;
}

export const LLM_TABLE_COLUMNS: readonly LlmColumnSpec[] = [
  {
    id: "delta",
    label: "Δ",
    defaultPosition: 1,
    defaultFormat: HIDDEN_FORMAT,
    formats: [[HIDDEN_FORMAT, 0], ["+1.3s", 34], ["+1320ms", 46]],
    title: "Δ = départ de l’appel après le 1ᵉʳ appel de la dictée.",
  },
  {
    id: "duree",
    label: "durée",
    defaultPosition: 2,
    defaultFormat: "1.32s",
    formats: [[HIDDEN_FORMAT, 0], ["1.32s", 34], ["1.00›1.32s", 52], ["1320ms", 46]],
    title: "durée = temps total de l’appel (ttfc › total : attente du premier paquet, puis total).",
  },
  {
    id: "debit",
    label: "débit",
    defaultPosition: 3,
    defaultFormat: HIDDEN_FORMAT,
    formats: [[HIDDEN_FORMAT, 0], ["216/s", 32], ["216/s (53/s)", 72]],
    title: "débit = tokens de sortie par seconde hors ttfc (entre parenthèses : global, attente comprise).",
  },
  {
    id: "in",
    label: "in",
    defaultPosition: 4,
    defaultFormat: HIDDEN_FORMAT,
    formats: [[HIDDEN_FORMAT, 0], ["2.9k", 30], ["2900", 38]],
    title: "in = tokens d’entrée envoyés au provider.",
  },
  {
    id: "cache",
    label: "cache",
    defaultPosition: 5,
    defaultFormat: HIDDEN_FORMAT,
    formats: [[HIDDEN_FORMAT, 0], ["2.9k", 30], ["2900", 38]],
    title: "cache = tokens d’entrée servis par le cache de préfixe du provider.",
  },
  {
    id: "cr",
    label: "cr",
    defaultPosition: 6,
    defaultFormat: HIDDEN_FORMAT,
    formats: [[HIDDEN_FORMAT, 0], ["12 %", 32]],
    title: "cr = cache read : part des tokens d’entrée servie par le cache de préfixe du provider.",
  },
  {
    id: "cout",
    label: "coût",
    defaultPosition: 7,
    defaultFormat: ".47",
    formats: [[HIDDEN_FORMAT, 0], [".47", 24], ["0.0047 €", 52]],
    title: "coût = prix de l’appel en centimes d’euro (ou en euros).",
  },
];

export interface LlmColumn {
  id: LlmColumnId;
  label: string;
  title: string;
  format: string;
  width: number;
  position: number;
  defaultPosition: number;
}

export function llmTableColumns(cfg: TuningConfig): LlmColumn[] {
  const placed = LLM_TABLE_COLUMNS.map((spec, order) => {
    const stored = cfg[`llmtab_${spec.id}_fmt`];
    const known = (f: unknown) => spec.formats.some(([name]) => name === f);
    const format = known(stored) ? String(stored) : known(spec.defaultFormat) ? spec.defaultFormat : spec.formats[1]![0];
    const pos = Number(cfg[`llmtab_${spec.id}_pos`]);
    const position = Number.isFinite(pos) && pos > 0 ? pos : spec.defaultPosition;
    const width = spec.formats.find(([name]) => name === format)![1];
    return { column: { id: spec.id, label: spec.label, title: spec.title, format, width, position, defaultPosition: spec.defaultPosition }, order };
  });
  return placed
    .filter(({ column }) => column.format !== HIDDEN_FORMAT)
    .sort(
      (a, b) =>
        a.column.position - b.column.position ||
        // On a shared position, the column moved there comes before the one that sits at home.
        Number(a.column.position === a.column.defaultPosition) - Number(b.column.position === b.column.defaultPosition) ||
        a.column.defaultPosition - b.column.defaultPosition ||
        a.order - b.order,
    )
    .map(({ column }) => column);
}

export function llmTableWidth(columns: LlmColumn[]): number {
  return columns.reduce((t, c) => t + c.width + 5, 0);
}

export interface LlmCellValues {
  /** Columns that do not apply to this row: their cells stay empty. */
  notApplicable?: LlmColumnId[];
  offsetMs?: number;
  durationMs?: number;
  ttfcMs?: number;
  tokPerSec?: number;
  tokPerSecOverall?: number;
  inputTokens?: number;
  cachedTokens?: number;
  cachedRatio?: number;
  costEur?: number;
}

const count = (value: number | undefined, exact: boolean) =>
  value === undefined ? "—" : exact ? String(Math.round(value)) : formatTokensCompact(value);

export function llmTableCell(column: LlmColumn, values: LlmCellValues): string {
  if (values.notApplicable?.includes(column.id)) return "";
  switch (column.id) {
    case "delta":
      if (column.format === "+1320ms") {
        if (values.offsetMs === undefined) return "—";
        const ms = Math.round(values.offsetMs);
        return `${ms < 0 ? "-" : "+"}${Math.abs(ms)}ms`;
      }
      return formatSignedSeconds(values.offsetMs);
    case "duree":
      if (column.format === "1320ms") return values.durationMs === undefined ? "—" : `${Math.round(values.durationMs)}ms`;
      if (column.format === "1.00›1.32s" && values.ttfcMs !== undefined)
        return `${formatSeconds(values.ttfcMs).replace(/s$/, "")}›${formatSeconds(values.durationMs)}`;
      return formatSeconds(values.durationMs);
    case "debit": {
      const rate = formatRate(values.tokPerSec, true);
      return column.format === "216/s (53/s)" ? `${rate} (${formatRate(values.tokPerSecOverall, true)})` : rate;
    }
    case "in":
      return count(values.inputTokens, column.format === "2900");
    case "cache":
      return count(values.cachedTokens, column.format === "2900");
    case "cr":
      return formatRatioPercent(values.cachedRatio);
    case "cout":
      if (values.costEur === undefined) return "—";
      return column.format === "0.0047 €" ? `${values.costEur.toFixed(4)} €` : formatAmount(values.costEur * 100);
  }
}

/** A negative duration, rate or cost is an anomaly the table marks. */
export function llmTableNegative(column: LlmColumn, values: LlmCellValues): boolean {
  const negative = (...v: Array<number | undefined>) => v.some((x) => x !== undefined && x < 0);
  switch (column.id) {
    case "duree":
      return negative(values.durationMs, values.ttfcMs);
    case "debit":
      return negative(values.tokPerSec, values.tokPerSecOverall);
    case "cout":
      return negative(values.costEur);
    default:
      return false;
  }
}
