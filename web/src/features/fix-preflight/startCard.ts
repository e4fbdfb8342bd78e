// The fix-start progress card: the preflight's step markers, the rows they give, and its HTML.
import { clockText } from "$features/timeline";

export const FIX_START_STEPS: ReadonlyArray<readonly [string, string]> = [
  ["ingest", "Synchronisation des bugs"],
  ["fetch_claim", "Attente du tour"],
  ["fetch_resolve", "Lecture du bug"],
  ["fetch_status", "Statut du bug"],
  ["fetch_detail", "Détail et captures"],
  ["prepare", "Préparation du worktree"],
  ["slot", "Choix du slot"],
  ["worktree", "Création du worktree"],
  ["docs", "Sélection des documents"],
  ["handover", "Ouverture du chantier"],
];

export type RowStatus = "pending" | "running" | "done" | "failed" | "skipped";

export interface StepState {
  status: Exclude<RowStatus, "skipped">;
  duration: number | null;
  startedAt?: number;
}

const GLYPH: Record<RowStatus, string> = { pending: "○", running: "◷", done: "✓", failed: "✗", skipped: "–" };
const LONG_S = 10;

const STEP_LINE = /^::ke-fix1:: step=([a-z_]+) status=([a-z]+)(?: started_at=(\d+))?(?: duration=(\d+))?/;

/** The step markers of the live output; a later line replaces an earlier one, keeping its start. */
export function readStepMarkers(output: string): Map<string, StepState> {
  const steps = new Map<string, StepState>();
  for (const line of output.split(/\r?\n/)) {
    const m = STEP_LINE.exec(line);
    if (!m) continue;
    const word = m[2]!;
    const status = word === "start" ? "running" : word === "failed" ? "failed" : word === "done" ? "done" : "pending";
    const before = steps.get(m[1]!);
    const state: StepState = { status, duration: m[4] !== undefined ? Number(m[4]) : null };
    const startedAt = m[3] !== undefined ? Number(m[3]) : before?.startedAt;
    if (startedAt !== undefined) state.startedAt = startedAt;
    steps.set(m[1]!, state);
  }
  return steps;
}

export interface ResumeProgress {
  startedAt: number;
  plan: Array<{ key: string; label: string }>;
  begun: { key: string; t: number } | null;
  steps: Array<{ name: string; key: string; ms: number }>;
}

function jsonAfter(line: string, prefix: string): Record<string, unknown> | null {
  if (!line.startsWith(prefix)) return null;
  try {
    const v = JSON.parse(line.slice(prefix.length)) as unknown;
    return v && typeof v === "object" && !Array.isArray(v) ? (v as Record<string, unknown>) : null;
  } catch {
    return null;
  }
}

/** The resume's own progress, present only once the resume step has started. */
export function readResumeProgress(output: string): ResumeProgress | null {
  const lines = output.split(/\r?\n/);
  const start = lines.map((l) => /^::ke-fix1:: step=resume status=start started_at=(\d+)/.exec(l)).find(Boolean);
  if (!start) return null;
  const progress: ResumeProgress = { startedAt: Number(start[1]), plan: [], begun: null, steps: [] };
  for (const line of lines) {
    const plan = jsonAfter(line, "::ke-fix1:: resume_plan ");
    if (plan && Array.isArray(plan.steps))
      progress.plan = plan.steps
        .filter((s): s is { key: string; label?: unknown } => !!s && typeof (s as { key?: unknown }).key === "string")
        .map((s) => ({ key: s.key, label: typeof s.label === "string" ? s.label : s.key }));
    const begun = jsonAfter(line, "::ke-fix1:: resume_begin ");
    if (begun && typeof begun.key === "string" && typeof begun.t === "number") progress.begun = { key: begun.key, t: begun.t };
    const step = jsonAfter(line, "::ke-fix1:: resume_step ");
    if (step && typeof step.name === "string" && typeof step.ms === "number")
      progress.steps.push({ name: step.name, key: typeof step.key === "string" ? step.key : step.name, ms: step.ms });
  }
  return progress;
}

/** Tenths with a point under 10 s, whole seconds under a minute, then minutes:seconds. */
export function msDuration(ms: number): string {
  const s = ms / 1000;
  if (s < 10) return `${s.toFixed(1)} s`;
  if (s < 60) return `${Math.round(s)} s`;
  const total = Math.round(s);
  return `${Math.floor(total / 60)}:${String(total % 60).padStart(2, "0")}`;
}

const localClock = clockText;

export interface CardRow {
  status: RowStatus;
  label: string;
  clock: string | null;
  duration: string;
  long: boolean;
  details?: CardRow[];
}

export function freshStartRows(steps: Map<string, StepState>, finished: boolean, nowS: number, startS: number): CardRow[] {
  const rows: CardRow[] = [];
  const anyMoved = [...steps.values()].some((s) => s.status !== "pending");
  if (!anyMoved && !finished) {
    const elapsed = Math.max(0, Math.floor(nowS - startS));
    rows.push({ status: "running", label: "Démarrage du préflight", clock: localClock(startS * 1000), duration: `${elapsed} s`, long: elapsed > LONG_S });
  }
  for (const [key, label] of FIX_START_STEPS) {
    const s = steps.get(key);
    if (!s) {
      rows.push({ status: "pending", label, clock: null, duration: "", long: false });
      continue;
    }
    const status: RowStatus = s.status === "running" && finished ? "failed" : s.status;
    const seconds = status === "running" && s.startedAt !== undefined ? Math.max(0, Math.floor(nowS - s.startedAt)) : s.duration;
    rows.push({
      status,
      label,
      clock: s.startedAt !== undefined ? localClock(s.startedAt * 1000) : null,
      duration: seconds === null ? "" : `${seconds} s`,
      long: seconds !== null && seconds > LONG_S && status !== "failed",
    });
  }
  return rows;
}

export function resumeRows(p: ResumeProgress, finished: boolean, nowMs: number): CardRow[] {
  const planKeys = new Set(p.plan.map((s) => s.key));
  const spent = new Map<string, number>();
  const details = new Map<string, CardRow[]>();
  let lastSeen: string | null = p.plan[0]?.key ?? null;
  for (const step of p.steps) {
    if (planKeys.has(step.key)) {
      spent.set(step.key, (spent.get(step.key) ?? 0) + step.ms);
      lastSeen = step.key;
    } else if (lastSeen !== null) {
      const list = details.get(lastSeen) ?? [];
      list.push({ status: "done", label: step.name, clock: null, duration: msDuration(step.ms), long: false });
      details.set(lastSeen, list);
    }
  }
  const lastRecorded = p.plan.reduce((at, s, i) => (spent.has(s.key) ? i : at), -1);
  return p.plan.map((s, i) => {
    const ms = spent.get(s.key);
    const more = details.get(s.key);
    const row: CardRow =
      ms !== undefined
        ? { status: "done", label: s.label, clock: null, duration: msDuration(ms), long: ms > LONG_S * 1000 }
        : p.begun?.key === s.key && !finished
          ? { status: "running", label: s.label, clock: localClock(p.begun.t), duration: msDuration(Math.max(0, nowMs - p.begun.t)), long: false }
          : i < lastRecorded || finished
            ? { status: "skipped", label: s.label, clock: null, duration: "sautée", long: false }
            : { status: "pending", label: s.label, clock: null, duration: "", long: false };
    if (more) row.details = more;
    return row;
  });
}

export interface FixStartCardState {
  id8: string;
  command: string;
  startMs: number | null;
  elapsed: string;
  rows: CardRow[];
  finished: boolean;
  resumed: boolean;
  failure: string | null;
}

const esc = (s: string): string => s.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;").replace(/"/g, "&quot;").replace(/'/g, "&#39;");

function rowHtml(r: CardRow): string {
  return (
    `<div class="phase-b-step phase-b-step--flat" data-status="${r.status}"><div class="phase-b-step-main"><span>${esc(`${GLYPH[r.status]} ${r.label}`)}</span>` +
    (r.clock ? `<span class="phase-b-clock">${esc(r.clock)}</span>` : "") +
    `<span class="phase-b-duration">${esc(r.duration)}</span></div></div>`
  );
}

export function renderFixStartCard(s: FixStartCardState): string {
  const title = s.failure ? "Lancement interrompu" : s.resumed ? "Reprise du fix garé" : s.finished ? "Chantier prêt" : "Lancement du fix";
  const out = [
    `<section class="phase-b-progress" data-finished="${s.finished ? "true" : "false"}">`,
    `<div class="phase-b-heading"><strong>${esc(title)}</strong>` +
      (s.startMs !== null ? `<span class="phase-b-clock phase-b-clock--start">${esc(localClock(s.startMs))}</span>` : "") +
      `<span class="phase-b-duration">${esc(s.elapsed)}</span></div>`,
  ];
  let failureShown = false;
  for (const r of s.rows) {
    out.push(rowHtml(r));
    for (const d of r.details ?? []) out.push(rowHtml(d));
    if (r.long && r.status !== "failed") out.push(`<div class="phase-b-step-warn">⚠ plus de 10 s sans détail — il faut détailler cette ligne</div>`);
    if (r.status === "failed" && s.failure && !failureShown) {
      out.push(`<div class="phase-b-step-detail">${esc(s.failure)}</div>`);
      failureShown = true;
    }
  }
  if (s.failure && !failureShown) out.push(`<div class="phase-b-step-detail">${esc(s.failure)}</div>`);
  out.push(`<details class="phase-b-technical"><summary>Détails d’exécution</summary><div>${esc(s.id8)}</div><div>${esc(s.command)}</div></details>`);
  out.push("</section>");
  return out.join("");
}
