// A compact text report of a conversation's dumps: tokens per turn, the system and tools sizes,
// and the drifts, the expected ones apart from those that may break the provider's cache.
import type { DumpRecord } from "./client";
import { normalizeDump } from "./normalize";
import { sortTurns, timelineRows, type TimelineRow } from "./timelineRows";

export interface TextReportOptions {
  convId: string;
  title?: string;
  includeUnexpectedDiffs?: boolean;
  includeTimelineDetails?: boolean;
  timelineLimit?: number;
}

const PREVIEW = 160;
const HEAD = 80;
const TAIL = 80;

const thousands = (n: number) => (n ? String(Math.round(n)).replace(/\B(?=(\d{3})+(?!\d))/g, " ") : "-");
const cut = (text: string) => (text.length > PREVIEW ? `${text.slice(0, HEAD)}…[${text.length - HEAD - TAIL} c omitted]…${text.slice(-TAIL)}` : text);
const escLine = (s: string) => s.replace(/\n/g, "\\n").replace(/\t/g, "\\t");

type RowClass = "none" | "expected" | "unexpected";
export function rowClass(row: TimelineRow): RowClass {
  if (row.stability === "stable") return "none";
  if (row.group === "resp") return "expected";
  if (row.group === "sys" || row.group === "tools") return "unexpected";
  if (row.stability === "partial" || row.stability === "unique") return "expected";
  return "unexpected";
}

function middleDiff(a: string, b: string): string {
  let head = 0;
  while (head < a.length && head < b.length && a[head] === b[head]) head++;
  let tail = 0;
  while (tail < a.length - head && tail < b.length - head && a[a.length - 1 - tail] === b[b.length - 1 - tail]) tail++;
  const before = a.slice(Math.max(0, head - 50), head);
  const after = a.slice(a.length - tail, a.length - tail + 50);
  return `@${head} len ${a.length - head - tail}→${b.length - head - tail} : ${escLine(before)}«${escLine(a.slice(head, a.length - tail))}» → «${escLine(b.slice(head, b.length - tail))}»${escLine(after)}`;
}

export function dumpTextReport(records: readonly DumpRecord[], opts: TextReportOptions): string {
  const turns = sortTurns(records.map(normalizeDump));
  const rows = timelineRows(turns);
  const title = opts.title || `DUMP ${opts.convId.slice(0, 8)}`;
  const count = (s: string) => rows.filter((r) => r.stability === s).length;
  const first = turns[0];
  const out = [
    `# ${title}`,
    "",
    `- conv_id: ${opts.convId}`,
    `- provider: ${first?.provider ?? "?"}`,
    `- model: ${first?.model ?? "?"}`,
    `- tours: ${turns.length}`,
    `- started: ${first?.startedAt ?? "?"}`,
    `- timeline: ${rows.length} rows (${count("stable")} stable, ${count("partial")} partial, ${count("drift")} drift)`,
    "",
    "## Bilan tokens (par tour)",
    "",
    "| Tour | in | cr | cw | out | total |",
    "|:--|--:|--:|--:|--:|--:|",
  ];
  turns.forEach((t, i) => {
    const u = t.usage;
    out.push(`| #${t.messageIndex ?? i} | ${thousands(u.tokIn)} | ${thousands(u.tokCr)} | ${thousands(u.tokCw)} | ${thousands(u.tokOut)} | ${thousands(u.tokIn + u.tokCr + u.tokCw + u.tokOut)} |`);
  });
  out.push("", "## Bilan chars Sys/Tools", "");
  for (const [label, size] of [
    ["Sys", (i: number) => turns[i]!.systemMessage?.full.length ?? 0],
    ["Tools", (i: number) => turns[i]!.toolsHtml?.length ?? 0],
  ] as const) {
    const sizes = turns.map((_, i) => size(i));
    if (sizes.every((s) => s === sizes[0])) out.push(`- ${label} : stable ${sizes[0] ?? 0} ch sur ${turns.length} tours`);
    else {
      out.push(`- ${label} : ${sizes[0]} ch au tour 0`);
      sizes.forEach((s, i) => i > 0 && s !== sizes[i - 1] && out.push(`  - tour ${i}: ${sizes[i - 1]} → ${s} ch`));
    }
  }
  out.push("", "## Drifts détectés", "", "### Attendus (changements naturels — pas de risque cache)", "");
  const expected = rows.filter((r) => rowClass(r) === "expected");
  const resp = expected.filter((r) => r.group === "resp");
  const perLabel = new Map<string, number>();
  for (const r of expected.filter((r) => r.group !== "resp")) {
    const label = r.cells.find((c) => c)?.label ?? r.key;
    perLabel.set(label, (perLabel.get(label) ?? 0) + 1);
  }
  if (resp.length) out.push(`- resp changed (${resp[0]!.cells.filter((c) => c && !c.empty).length} réponses cross-tours, drift par nature)`);
  for (const [label, n] of perLabel) out.push(`- +${n} ${label}`);
  if (!resp.length && perLabel.size === 0) out.push("- (aucun)");
  out.push("", "### Inattendus (à investiguer — cause possible de cache miss)", "");
  const unexpected = rows.filter((r) => rowClass(r) === "unexpected");
  if (unexpected.length === 0) out.push("[aucun] ✅");
  for (const r of unexpected) {
    const present = r.cells.map((c) => (c && !c.empty ? "■" : "·")).join("");
    const hashes = [...new Set(r.cells.filter((c) => c && !c.empty).map((c) => c!.hash))].slice(0, 6).join(",");
    const sizes = [...new Set(r.cells.filter((c) => c && !c.empty).map((c) => c!.text.length))].slice(0, 4).join("/");
    out.push(`- ${r.key} [${r.stability}] ${present} h=${hashes} ch=${sizes}`);
    if (opts.includeUnexpectedDiffs) {
      let left: string | null = null;
      r.cells.forEach((c, i) => {
        if (!c || c.empty) return;
        if (left !== null && left !== c.text) out.push(`  - tour ${i}: ${middleDiff(left, c.text)}`);
        left = c.text;
      });
    }
  }
  out.push("", "## Timeline résumé", "", "stable = identique partout · partial = identique là où présent · drift = varie · unique = un seul tour", "", "| Classe | Rows |", "|:--|--:|");
  for (const s of ["stable", "partial", "drift", "unique"]) out.push(`| ${s} | ${count(s)} |`);
  if (opts.includeTimelineDetails) {
    out.push("", "## Timeline détaillée", "");
    for (const r of rows.slice(0, opts.timelineLimit ?? 24)) {
      out.push(`### ${r.key} (${r.stability})`);
      r.cells.forEach((c, i) => c && !c.empty && out.push(`- #${i} ${c.label} ${c.hash} : ${escLine(cut(c.text))}`));
    }
  }
  out.push("", "---", `Généré par K.Elvra.Desktop · format compact debug-IA · timeline détaillée=${opts.includeTimelineDetails ? "oui" : "non"} · seuil preview=${PREVIEW}c (head=${HEAD}/tail=${TAIL})`);
  return out.join("\n");
}
