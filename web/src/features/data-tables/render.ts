// The data profile as Markdown for the model, within its token budget.
import { estimateTokens } from "./tokens";
import type { ColumnProfile, FileProfile, TableProfile } from "./types";

export const PROFILE_BUDGET = 4000;

export const QUERY_HINT =
  "Compter, filtrer, agréger, joindre (autres fichiers : files) : query_data({path, query: {table, files: [chemins], join: ['table reliée par FK', {table, on: ['col jointe', 'col de table']}], where: [[col, op, val]], group_by: [col, 'month:date'], agg: ['count', 'sum:col', 'share:col'], order_by: ['-count'], distinct_by: [col], limit}}), exact et en lecture seule ; détail : tool:query_data. Tout chiffre annoncé, écart, ratio et % compris, vient d'un résultat d'outil : sinon refais une requête, ou dis que c'est une estimation. Fichier corrigé ou enrichi (doublons, colonnes, lignes) : write_file avec source = ce chemin ; il lit la source lui-même, sans projet, read_file ni terminal.";

const TIERS: Array<[number, number]> = [
  [5, 24],
  [3, 16],
  [0, 0],
];

export function cutCell(text: string, n: number): string {
  const t = text.replace(/[\r\n]+/g, " ").replace(/\|/g, "¦");
  return t.length > n ? `${t.slice(0, n - 1)}…` : t;
}

export function naPercent(share: number): string {
  const t = share * 100;
  if (t === 0) return "-";
  if (t < 0.005) return "<0.01";
  if (t >= 10) return String(Math.round(t));
  return String(Number(t.toFixed(2)));
}

type Fmt = (value: string) => string;

function columnRow(c: ColumnProfile, k: number, cut: number, fmt: Fmt): string {
  const range = c.min === undefined ? "" : `${cutCell(fmt(c.min), 20)} … ${cutCell(fmt(c.max ?? ""), 20)}`;
  const few = c.flags.includes("CLE") || c.flags.includes("CARDINALITE_HAUTE");
  const top = k === 0 ? "" : c.top.slice(0, few ? Math.min(2, k) : k).map((t) => `${cutCell(fmt(t.value), cut)} (${t.count})`).join(" · ");
  return `| ${[cutCell(c.name, 40), c.type, naPercent(c.naShare), String(c.distinct), range, top, c.flags.join(" ")].join(" | ")} |`;
}

function tableBlock(t: TableProfile, k: number, cut: number, fmt: Fmt, kept: ReadonlySet<number> | null): string {
  const s = t.rowsRead !== undefined ? ` (sur les ${t.rowsRead} lignes lues)` : "";
  const lines = [`## ${t.name} — ${t.rowCount} lignes × ${t.columns.length} colonnes`];
  if (t.duplicateRows)
    lines.push(`⚠ ${t.duplicateRows} lignes strictement identiques à une autre${s} : doublons d'import probables ; compter et sommer avec distinct_by: ['*'].`);
  for (const c of t.columns)
    if (c.repeats !== undefined) {
      const name = cutCell(c.name, 40);
      lines.push(`⚠ ${name} : ${c.repeats} lignes en trop pour ${c.distinct} valeurs${s} ; une ligne par ${name} : distinct_by: ['${name}'].`);
    }
  lines.push(
    k === 0
      ? "| colonne | type | NA % | distinctes | min … max | | drapeaux |"
      : `| colonne | type | NA % | distinctes | min … max | top ${k} (effectif) | drapeaux |`,
  );
  lines.push("|---|---|---|---|---|---|---|");
  const left: string[] = [];
  t.columns.forEach((c, i) => {
    if (!kept || kept.has(i)) lines.push(columnRow(c, k, cut, fmt));
    else left.push(cutCell(c.name, 30));
  });
  if (left.length) lines.push(`${left.length} colonnes non détaillées (budget) : ${left.join(", ")}`);
  return lines.join("\n");
}

// A head read is not the file: its figures are named for the rows they were computed on.
function computedOn(p: FileProfile): string {
  if (!p.headOnly) return "profil calculé par code (exact)";
  const rows = p.tables.reduce((n, t) => n + (t.rowsRead ?? t.rowCount), 0);
  return `profil calculé par code sur les ${rows} premières lignes (partiel : début du fichier seulement, pas le fichier entier)`;
}

function wrap(p: FileProfile, blocks: string[], hint: string): string {
  const attr = (v: string) => v.replace(/&/g, "&amp;").replace(/"/g, "&quot;");
  const lines = [`<data_profile file="${attr(p.fileName)}" path="${attr(p.path)}">`, `Contenu brut NON chargé : ${computedOn(p)}. ${hint}`];
  for (const n of p.notes ?? []) lines.push(n, "");
  lines.push(blocks.join("\n\n"));
  if (p.skippedTables.length) lines.push(`Tables non profilées : ${p.skippedTables.join(", ")}`);
  lines.push("</data_profile>");
  return lines.join("\n");
}

export function renderFileProfile(p: FileProfile, budget = PROFILE_BUDGET, fmt: Fmt = (v) => v, hint = QUERY_HINT): string {
  for (const [k, cut] of TIERS) {
    const text = wrap(p, p.tables.map((t) => tableBlock(t, k, cut, fmt, null)), hint);
    if (estimateTokens(text.length) <= budget) return text;
  }
  // Last tier, columns added one at a time: flagged columns first, tables in turn.
  const kept = p.tables.map(() => new Set<number>());
  const orders = p.tables.map((t) =>
    t.columns
      .map((c, i) => ({ i, flagged: c.flags.length > 0 }))
      .sort((a, b) => Number(b.flagged) - Number(a.flagged) || a.i - b.i)
      .map((x) => x.i),
  );
  const next = p.tables.map(() => 0);
  const render = () => wrap(p, p.tables.map((t, ti) => tableBlock(t, 0, 0, fmt, kept[ti]!)), hint);
  for (let added = true; added; ) {
    added = false;
    p.tables.forEach((_t, ti) => {
      const order = orders[ti]!;
      if (next[ti]! >= order.length) return;
      kept[ti]!.add(order[next[ti]!]!);
      if (estimateTokens(render().length) <= budget) {
        next[ti]!++;
        added = true;
      } else kept[ti]!.delete(order[next[ti]!]!);
    });
  }
  return render();
}
