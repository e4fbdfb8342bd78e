// The table of model calls of one dictation: each call's role, label, timing and cost, their
// summary, and the French tooltip that explains one row.
import { aggregateThroughput, tokensPerSecond, tokensPerSecondOverall, type Latency, type Throughput } from "./latency";
import { formatRate, formatRatioPercent, formatSeconds } from "./format";
import { modelShortLabel } from "./modelLabel";

export type DictationRole =
  | "warm"
  | "interim"
  | "final"
  | "fanout-candidate"
  | "fanout-heavy"
  | "cached-warm"
  | "cached-final"
  | "recompute";

export const DICTATION_ROLES: Record<DictationRole, { marker: string; ranked: boolean; description: string }> = {
  warm: { marker: "◇", ranked: false, description: "amorce (pose le préfixe, ne restitue rien)" },
  interim: { marker: "¶", ranked: true, description: "palier pendant la dictée" },
  final: { marker: "✓", ranked: false, description: "appel final — c’est son texte qui s’applique" },
  "fanout-candidate": { marker: "", ranked: false, description: "candidat du fan-out" },
  "fanout-heavy": { marker: "", ranked: false, description: "test lourd du fan-out" },
  "cached-warm": { marker: "◇◎", ranked: false, description: "amorce de la route cachée" },
  "cached-final": { marker: "◎", ranked: false, description: "route cachée (préfixe déjà posé)" },
  recompute: { marker: "↻", ranked: true, description: "recalcul" },
};

export interface DictationCall {
  role?: DictationRole;
  kind?: string;
  model?: string;
  promptVariant?: string;
  status?: string;
  error?: string;
  startedAt?: number;
  durationMs?: number;
  backendDurationMs?: number;
  ttfcMs?: number;
  inflight?: number;
  nChunks?: number;
  usage?: { inputTokens?: number; cachedTokens?: number; outputTokens?: number };
  costEur?: number;
}

export interface DictationCallRow extends DictationCall {
  n: number;
  role: DictationRole;
  label: string;
  offsetMs?: number;
  cachedRatio?: number;
}

export function dictationCallRows(calls: DictationCall[]): DictationCallRow[] {
  let interims = 0;
  let finals = 0;
  const ranks = new Map<DictationRole, number>();
  const firstStart = calls[0]?.startedAt;
  return calls.map((call, i) => {
    let role = call.role;
    if (!role) role = call.kind === "interim" ? (interims++ === 0 ? "warm" : "interim") : finals++ === 0 ? "final" : "recompute";
    const rank = (ranks.get(role) ?? 0) + 1;
    ranks.set(role, rank);
    const spec = DICTATION_ROLES[role] ?? { marker: "", ranked: false };
    const name = call.model
      ? modelShortLabel(call.model) + (call.promptVariant && call.promptVariant !== "base" ? `·${call.promptVariant}` : "")
      : `#${rank}`;
    const marker = spec.marker ? spec.marker + (spec.ranked ? String(rank) : "") : "";
    const input = call.usage?.inputTokens;
    return {
      ...call,
      n: i + 1,
      role,
      label: marker ? `${name} ${marker}` : name,
      offsetMs: call.startedAt !== undefined && firstStart !== undefined ? call.startedAt - firstStart : undefined,
      cachedRatio: input && input > 0 ? (call.usage?.cachedTokens ?? 0) / input : undefined,
    };
  });
}

function backendLatency(call: DictationCall): Latency | undefined {
  if (call.backendDurationMs === undefined) return undefined;
  if (call.ttfcMs === undefined) return { side: "backend", totalMs: call.backendDurationMs, ttfcStatus: "unmeasured" };
  return {
    side: "backend",
    totalMs: call.backendDurationMs,
    ttfcStatus: "measured",
    ttfcMs: call.ttfcMs,
    streamingMs: Math.max(0, call.backendDurationMs - call.ttfcMs),
  };
}

export interface DictationCallsSummary {
  count: number;
  costEur?: number;
  inputTokens?: number;
  cachedTokens?: number;
  cachedRatio?: number;
  backendDurationMs?: number;
  ttfcMs?: number;
  throughput: Throughput;
}

export function dictationCallsSummary(rows: DictationCall[]): DictationCallsSummary {
  const costs = rows.map((r) => r.costEur).filter((c): c is number => typeof c === "number" && Number.isFinite(c));
  const withUsage = rows.filter((r) => r.usage);
  const inputTokens = withUsage.length ? withUsage.reduce((t, r) => t + (r.usage!.inputTokens ?? 0), 0) : undefined;
  const cachedTokens = withUsage.length ? withUsage.reduce((t, r) => t + (r.usage!.cachedTokens ?? 0), 0) : undefined;
  const all = <K extends "backendDurationMs" | "ttfcMs">(key: K) =>
    rows.length && rows.every((r) => r[key] !== undefined) ? rows.reduce((t, r) => t + r[key]!, 0) : undefined;
  return {
    count: rows.length,
    costEur: costs.length ? costs.reduce((a, b) => a + b, 0) : undefined,
    inputTokens,
    cachedTokens,
    cachedRatio: inputTokens && cachedTokens !== undefined ? cachedTokens / inputTokens : undefined,
    backendDurationMs: all("backendDurationMs"),
    ttfcMs: all("ttfcMs"),
    throughput: aggregateThroughput(rows.map((r) => ({ model: r.model, latency: backendLatency(r), outputTokens: r.usage?.outputTokens ?? 0 }))),
  };
}

const clock = (epochMs: number) => {
  const d = new Date(epochMs);
  const two = (v: number) => String(v).padStart(2, "0");
  return `${two(d.getHours())}:${two(d.getMinutes())}:${two(d.getSeconds())}.${String(d.getMilliseconds()).padStart(3, "0")}`;
};

const isFailed = (row: DictationCall) => row.status === "error" || row.status === "failed";

export function dictationCallTooltip(row: DictationCallRow): string {
  const lines: string[] = [];
  lines.push(`${row.label} · ${row.model ?? "?"}` + (row.promptVariant ? ` · prompt ${row.promptVariant}` : ""));
  lines.push(DICTATION_ROLES[row.role]?.description ?? row.role);
  if (row.startedAt !== undefined) lines.push(`départ ${clock(row.startedAt)} (${formatSeconds(row.offsetMs ?? 0)} après le 1ᵉʳ appel)`);
  if (isFailed(row) || row.error) lines.push(`erreur : ${row.error || "aucun message rendu par le fournisseur"}`);
  const latency = backendLatency(row);
  if (latency) {
    lines.push(`rapidité — chrono backend : ttfc ${formatSeconds(latency.ttfcMs)} · streaming ${formatSeconds(latency.streamingMs)} · total ${formatSeconds(latency.totalMs)}`);
    const out = row.usage?.outputTokens ?? 0;
    lines.push(`débit ${formatRate(tokensPerSecond(out, latency.streamingMs))} hors ttfc · ${formatRate(tokensPerSecondOverall(out, latency.totalMs))} global (attente comprise)`);
  } else {
    lines.push("rapidité — chrono backend : usage non remonté pour cet appel");
  }
  if (row.durationMs !== undefined) lines.push(`round-trip ${formatSeconds(row.durationMs)} (chrono client)`);
  if (row.durationMs !== undefined && row.backendDurationMs !== undefined) lines.push(`écart client/backend ${formatSeconds(row.durationMs - row.backendDurationMs)}`);
  if (row.inflight === undefined) lines.push("appels en vol au départ : non mesuré (trace antérieure)");
  else if (row.inflight === 0) lines.push("parti SEUL (0 autre appel LLM en vol)");
  else lines.push(`${row.inflight} autre(s) appel(s) LLM en vol au départ`);
  lines.push(row.nChunks === undefined ? "paquets SSE : —" : `${row.nChunks} paquet(s) SSE`);
  if (!row.usage) {
    lines.push("tokens : usage non remonté par le backend pour cet appel");
  } else {
    lines.push(`entrée ${row.usage.inputTokens ?? 0} tokens dont ${row.usage.cachedTokens ?? 0} en cache (${formatRatioPercent(row.cachedRatio ?? 0)})`);
    lines.push(`sortie ${row.usage.outputTokens ?? 0} tokens`);
  }
  if (typeof row.costEur === "number" && Number.isFinite(row.costEur)) lines.push(`coût ${(row.costEur * 100).toFixed(2)} ct`);
  if (isFailed(row)) lines.push("appel en ÉCHEC");
  return lines.join(" · ");
}
