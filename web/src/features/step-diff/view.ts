// What the step-diff view draws from its sources: the aligned steps, each row's class against the
// gap report and the reader's judgements, the class counts, and the view's stored preferences.
import {
  GAP_REGISTRY,
  alignedSegments,
  classCounts,
  gapReport,
  gapsByEntry,
  rowClass,
  unitMap,
  type ClassCounts,
  type DiffEntry,
  type DiffRow,
  type DiffSource,
  type Gap,
  type GapReport,
  type Judgement,
  type RowClass,
  type StepSegment,
} from "$features/variant-diff";

export interface StepDiffModel {
  segments: StepSegment[];
  ecarts: GapReport | null;
  classes: Map<string, RowClass>;
  counts: ClassCounts;
  gapsOf(segment: StepSegment, rowIndex: number): Gap[];
  /** The reader's judgement of the row's model text, when one is held for its unit. */
  judgementOf(segment: StepSegment, rowIndex: number): Judgement | null;
}

/** The column labels in panel order: A, B, C… */
export const columnLabel = (i: number): string => String.fromCharCode(65 + (i % 26)) + (i >= 26 ? String(Math.floor(i / 26)) : "");

export const rowKey = (segment: StepSegment, index: number) => `${segment.key}:${index}`;

export function buildModel(sources: readonly DiffSource[], refIndex: number, judgements: ReadonlyMap<string, Judgement>): StepDiffModel {
  const ref = Math.max(0, Math.min(refIndex, sources.length - 1));
  const segments = alignedSegments(sources, ref);
  const labels = sources.map((s) => s.label);
  const ecarts = sources.length ? gapReport(Object.fromEntries(sources.map((s) => [s.label, s.entries]))) : null;
  const gaps = ecarts ? gapsByEntry(ecarts, labels) : null;
  const entryIndex = sources.map((s) => new Map<DiffEntry, number>(s.entries.map((e, i) => [e, i])));
  const units = unitMap(sources);
  const classes = new Map<string, RowClass>();
  const classify = (row: DiffRow, segment: StepSegment): RowClass => {
    const cls = rowClass(row, segment, { labels, gaps, entryIndex, units, judgements });
    classes.set(rowKey(segment, segment.rows.indexOf(row)), cls);
    return cls;
  };
  const counts = classCounts(segments, classify);
  return {
    segments,
    ecarts,
    classes,
    counts,
    gapsOf(segment, rowIndex) {
      const row = segment.rows[rowIndex];
      if (!row || !gaps) return [];
      const out: Gap[] = [];
      row.cells.forEach((cell, c) => {
        const i = cell.entry ? entryIndex[c]?.get(cell.entry) : undefined;
        for (const g of i === undefined ? [] : (gaps.get(`${c}:${i}`) ?? [])) if (!out.includes(g)) out.push(g);
      });
      return out;
    },
    judgementOf(segment, rowIndex) {
      const row = segment.rows[rowIndex];
      const c = row ? row.cells.findIndex((cell, i) => cell.entry && segment.reached[i]) : -1;
      const entry = c >= 0 ? row!.cells[c]!.entry! : null;
      const unit = entry ? units.get(labels[c]!)?.get(entry)?.unit : undefined;
      return (unit && judgements.get(unit)) || null;
    },
  };
}

/** A registry id's explanation, as the registry served with the page gives it. */
export function registryExplanation(id: string): string {
  return GAP_REGISTRY.entrees.find((e) => e.id === id)?.explication ?? "entrée absente du registre servi";
}

/** The details line of a free row that is not identical. */
export function freeRowLine(cls: RowClass, judgement: Judgement | null): string {
  if ((cls === "ok" || cls === "dv") && judgement) {
    const extra = [judgement.date, judgement.justification].filter(Boolean).join(" · ");
    return `texte du modèle · jugé ${judgement.verdict === "equivalent" ? "équivalent" : "divergent"} · ${judgement.lecteur || "lecteur"}${extra ? ` · ${extra}` : ""}`;
  }
  return "texte du modèle · hors registre · non jugé — un lecteur dit s'il est équivalent (ecart juger)";
}

export const CLASS_TITLES: Readonly<Record<RowClass, string>> = {
  eq: "identique",
  ne: "à traiter : écart non résolu, ou texte du modèle non jugé",
  pr: "proposé",
  dv: "jugé divergent par le lecteur (traité, vraie différence)",
  ok: "accepté au registre, ou jugé équivalent",
};

export const LEGEND = [
  "= identique · ? à traiter : écart non résolu, ou texte du modèle non jugé · … proposé ·",
  "≠ jugé divergent par le lecteur (traité, vraie différence) · ✓ accepté au registre, ou jugé équivalent",
];

export function legendTitle(report: GapReport | null): string {
  const c = report?.comptes ?? { non_resolu: 0, propose: 0, accepte: 0 };
  return [...LEGEND, `Écarts du registre : ${c.non_resolu} non résolu(s), ${c.propose} proposé(s), ${c.accepte} accepté(s)`, "Clic sur une classe : n’afficher qu’elle · n / p : rangée à traiter suivante / précédente"].join("\n");
}

/** The gap marker on a row's reference card. */
export function gapMarker(gaps: readonly Gap[], diffLines: number): { text: string; title: string } | null {
  if (!gaps.length) return null;
  const open = gaps.filter((g) => g.statut === "non_resolu").length;
  const proposed = gaps.filter((g) => g.statut === "propose").length;
  const marker = open
    ? { text: `?${open}`, title: `${open} écart(s) non résolu(s) au registre` }
    : proposed
      ? { text: `…${proposed}`, title: `${proposed} écart(s) proposé(s), en attente du manager` }
      : { text: "✓", title: `${gaps.length} écart(s), tous acceptés au registre` };
  if (diffLines > 0) marker.title += ` · ≈ ${diffLines} ligne(s) de diff brut, au dépliage`;
  return marker;
}

export const GAP_STATUS_WORDS: Readonly<Record<Gap["statut"], string>> = { non_resolu: "non résolu", propose: "proposé", accepte: "accepté" };

export function gapLine(gap: Gap): string {
  const groups = gap.versions.map((v) => v.variantes.join("/")).join(" ≠ ");
  return `#${gap.n} ${GAP_STATUS_WORDS[gap.statut]} · ${gap.ancre} · ${groups}`;
}

// --- Stored preferences ----------------------------------------------------------------------

const STATS_KEY = "vs-anchor-diff-stats";
const TEXT_MODE_KEY = "vs-anchor-diff-text-mode";

export type TextMode = "formatted" | "raw";

export const storedShowStats = (storage: Pick<Storage, "getItem"> = localStorage) => storage.getItem(STATS_KEY) !== "0";
export const storedTextMode = (storage: Pick<Storage, "getItem"> = localStorage): TextMode => (storage.getItem(TEXT_MODE_KEY) === "raw" ? "raw" : "formatted");
export function storePrefs(prefs: { showStats?: boolean; textMode?: TextMode }, storage: Pick<Storage, "setItem"> = localStorage): void {
  try {
    if (prefs.showStats !== undefined) storage.setItem(STATS_KEY, prefs.showStats ? "1" : "0");
    if (prefs.textMode !== undefined) storage.setItem(TEXT_MODE_KEY, prefs.textMode);
  } catch {
    // Storage full or refused: the choice lasts this session.
  }
}

/** The tuning keys the view reads, with their defaults. */
export function viewSettings(cfg: Record<string, unknown>): { trunkRatio: number; bandWordGhost: boolean; scrollLink: boolean; ghostOpacity: number } {
  const num = (k: string) => (typeof cfg[k] === "number" && Number.isFinite(cfg[k]) ? (cfg[k] as number) : null);
  const ratio = num("vs_diff_trunk_ratio");
  const opacity = num("vs_diff_ghost_opacity");
  return {
    trunkRatio: ratio !== null && ratio > 0 ? ratio : 0.55,
    bandWordGhost: num("vs_diff_band_word_ghost") !== 0,
    scrollLink: num("vs_scroll_link") !== 0,
    ghostOpacity: opacity !== null && opacity >= 0 && opacity <= 1 ? opacity : 0.35,
  };
}

/** The HH:MM:SS a step was entered at, from its marker time. */
export function entryTime(at: string | null): string {
  const m = at ? /\d{2}:\d{2}:\d{2}/.exec(at) : null;
  return m ? m[0] : "—";
}
