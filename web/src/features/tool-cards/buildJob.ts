// What a build card draws: the run's plan and step rows read from its output, its badge, notes
// and clock. The output comes from the background job while the registry holds it.
import {
  buildLabel,
  buildPlanFromCommand,
  clockText,
  hasBuildMarkers,
  isBuildRun,
  isKeFixBuildCommand,
  KE_FIX_PLAN,
  type BuildPlan,
} from "$features/timeline";
import {
  buildNotStarted,
  buildOverallStatus,
  buildPlanFromSteps,
  buildStepRows,
  parseBuildProgress,
  stepDetailKey,
  unattributedSeconds,
  type BuildProgress,
  type BuildRunStatus,
  type BuildStepRow,
} from "./buildProgress";
import { buildCommand, isBuildTarget } from "$features/agent-guards";
import { BUILD_TITLE_DEFAULTS, buildTitleKey, type TuningConfig } from "$lib/tuning";
import type { ToolEvent } from "./toolView";

export interface BuildCardProps {
  bgId: string;
  command: string;
  raw: boolean;
  title?: string;
  finalOutput?: string;
  finalExit?: number | null;
  done?: boolean;
  startedAt?: number | null;
  finishedAt?: number | null;
  guardRefused?: boolean;
  planOverride?: BuildPlan | null;
}

export type BuildTitleLayout = "Titre + script" | "Script seul" | "Titre seul";

const KNOWN_TITLES: ReadonlyMap<string, string> = new Map(BUILD_TITLE_DEFAULTS);

/** The card's title and the script beside it, after the layout and the titles of the UI settings. */
export function buildCardTitle(props: Pick<BuildCardProps, "command" | "raw" | "title">, cfg: TuningConfig): { title: string; script: string | null } {
  const script = props.raw ? buildLabel(props.command) : "ke-fix-build.sh";
  const layout = cfg.build_title_layout;
  if (layout === "Script seul") return { title: script, script: null };
  const custom = cfg[buildTitleKey(script)];
  const title = (typeof custom === "string" && custom.trim()) || KNOWN_TITLES.get(script) || props.title || script;
  return { title, script: layout !== "Titre seul" && title !== script ? script : null };
}

export interface BuildJobFacts {
  output: string;
  exit: number | null;
  jobRunning: boolean;
  startMs: number | null;
  endMs: number | null;
  orphanChecked: boolean;
  stopping: boolean;
}

export interface BuildCardView {
  status: BuildRunStatus;
  badge: string;
  plan: BuildPlan;
  rows: (BuildStepRow & { shown: string })[];
  progress: BuildProgress;
  notStarted: boolean;
  note: string | null;
  totalSeconds: number | null;
  gapText: string | null;
  clock: string | null;
  className: string;
}

const secondsText = (s: number | null): string => (s === null ? "" : s < 10 ? `${s.toFixed(1).replace(".", ",")} s` : s < 60 ? `${Math.floor(s)} s` : `${Math.floor(s / 60)}:${String(Math.floor(s % 60)).padStart(2, "0")}`);

/** Elapsed time as minutes:seconds. */
export function buildElapsedText(startMs: number | null, nowMs: number): string {
  if (startMs === null) throw new Error("build start timestamp is required");
  const s = Math.max(0, Math.floor((nowMs - startMs) / 1000));
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, "0")}`;
}

export function buildCardView(props: BuildCardProps, job: BuildJobFacts, now: number): BuildCardView {
  const progress = parseBuildProgress(job.output);
  const running = !props.done && job.exit === null;
  let status: BuildRunStatus = props.guardRefused ? "refused" : buildOverallStatus(progress.overall, job.exit, running, job.jobRunning, job.orphanChecked);
  if (status === "refused" && !props.guardRefused && progress.overall !== "refused") status = "failed";
  const plan = props.planOverride ?? (props.raw ? runPlan(props.command, progress) : KE_FIX_PLAN);
  const notStarted = buildNotStarted(progress, status);
  const totalMs = job.startMs !== null ? Math.max(0, (job.endMs ?? now) - job.startMs) : null;
  const rows = buildStepRows(plan, progress, status).map((row) => {
    let duration = row.duration;
    if (duration === null && row.key === "compile" && progress.rawCompileSeconds !== null) duration = progress.rawCompileSeconds;
    if (duration === null && plan.steps.length === 1 && totalMs !== null && row.status !== null) duration = totalMs / 1000;
    const skipped = row.status === "skipped" && (row.key === "compile" || row.key === "tests" || row.key.endsWith("-tests"));
    const shown = skipped ? "skippé — inputs Rust inchangés ou déjà certifiés" : `${secondsText(duration)}${row.simulated && row.status === "done" ? " · simulé" : ""}`;
    return { ...row, duration, shown };
  });
  const simulated = status === "success" && plan.steps.some((s) => s.simulated);
  const exitNote = job.exit !== null && job.exit !== 0 ? ` (exit ${job.exit})` : "";
  const badge = job.stopping
    ? "arrêt…"
    : status === "refused"
      ? "refusé"
      : status === "success"
        ? props.raw && progress.rawReady
          ? "✓ prêt"
          : simulated
            ? "◇ simulation terminée"
            : "✓ terminé"
        : status === "failed"
          ? notStarted
            ? `non démarré${exitNote}`
            : `✗ échec${exitNote}`
          : status === "interrupted"
            ? "⚠ interrompu"
            : "en cours…";
  const note = simulated
    ? "◇ Dry-run public — aucun fichier envoyé. Relancer avec --go pour publier."
    : status === "interrupted"
      ? "⚠ Build interrompu — l'app a été fermée avant la fin. Relance-le si besoin."
      : status === "refused" || notStarted
        ? progress.refusedReason || "Aucun build n’a démarré — sortie du script ci-dessous."
        : null;
  const ended = status !== "running" && totalMs !== null;
  let gapText: string | null = null;
  if (ended && !notStarted) {
    const gap = unattributedSeconds(totalMs! / 1000, rows.map((r) => r.duration));
    if (gap > 1) gapText = `⚠ ${secondsText(gap)} non attribué`;
    else if (gap < -1) gapText = `⚠ chevauchement +${secondsText(-gap)}`;
  }
  const clock = job.startMs !== null ? `début ${clockText(job.startMs)}${job.endMs !== null && status !== "running" ? ` → ${clockText(job.endMs)}` : ""}` : null;
  const className = { running: "build-running", success: simulated ? "build-simulated" : "build-ok", failed: "build-fail", interrupted: "build-interrupted", refused: "build-refused" }[status];
  return { status, badge, plan, rows, progress, notStarted, note, totalSeconds: totalMs === null ? null : totalMs / 1000, gapText, clock, className };
}

/** The command's own plan, else the steps its output reported. */
function runPlan(command: string, progress: BuildProgress): BuildPlan {
  const fromCommand = buildPlanFromCommand(command);
  return fromCommand.kind !== "unknown" ? fromCommand : (buildPlanFromSteps(progress) ?? fromCommand);
}

export function buildCacheLine(p: BuildProgress): string | null {
  if (p.cacheFresh === null && p.compileUnitCount === null) return null;
  const n = p.compileUnitCount ?? p.cacheFresh ?? 0;
  const total = p.compileUnitsTotal ?? p.cacheTotal;
  const of = total !== null ? ` / ${total}` : "";
  return n === 0 ? `0${of} crate recompilé — cache entièrement frais` : `${n}${of} crate(s) (re)vérifié(s) — le reste réutilisé du cache`;
}

/** The build card of a build run started as a background job (or by `build`), or null. */
export function buildCardProps(ev: ToolEvent): BuildCardProps | null {
  const command = typeof ev.input?.command === "string" ? ev.input.command : "";
  const result = typeof ev.result === "string" ? ev.result : "";
  const isTool = ev.name === "build";
  if (!isTool) {
    if (ev.name !== "run_bash") return null;
    const background = ev.input?.background === true || ev.input?.wake_on_done === true || typeof ev.bgId === "string";
    const buildRun = isKeFixBuildCommand(command) || isBuildRun({ command, hasBuildMarkers: hasBuildMarkers(result) });
    if (!background || !buildRun) return null;
  }
  if (ev.status === "pending_approval" || ev.status === "rejected") return null;
  const bgId = (typeof ev.bgId === "string" && ev.bgId) || /\bbg_id=(\S+)/.exec(result)?.[1] || `bg-${ev.id}`;
  const failedToStart = (ev.isError === true || ev.status === "error") && !/bg_id=/.test(result);
  const target = typeof ev.input?.target === "string" ? ev.input.target : "";
  return {
    bgId,
    command: isTool ? (isBuildTarget(target) ? buildCommand(target) : `build ${target}`) : command,
    raw: isTool || !isKeFixBuildCommand(command),
    title: isTool ? `build ${target}` : undefined,
    finalOutput: failedToStart ? result : "",
    finalExit: failedToStart ? 1 : null,
    done: failedToStart,
    startedAt: typeof ev.startedAt === "number" ? ev.startedAt : null,
    finishedAt: null,
    guardRefused: ev.guardRefused === true,
    planOverride: null,
  };
}

export interface BreakdownRow {
  label: string;
  value: string;
  tone?: "fast" | "slow" | "running";
}

export interface StepBreakdown {
  measured: string | null;
  rows: BreakdownRow[];
}

const comma = (n: number, digits = 1) => n.toFixed(digits).replace(".", ",");
const secs = (s: number) => `${comma(s)} s`;
const signedSecs = (s: number) => `${s < 0 ? "−" : ""}${comma(Math.abs(s))} s`;
const pctOf = (n: number, of: number) => (of > 0 ? ` (${Math.round((n / of) * 100)} %)` : "");

/**
 * Where a step's time went: for the native compile, the units measured, the CPU work, the
 * parallelism, the compile cache and the time per category; then the step's reported details and
 * what none of them covers. Null when the run reported nothing to break down.
 */
export function stepBreakdown(plan: BuildPlan, row: BuildStepRow, p: BuildProgress): StepBreakdown | null {
  const key = stepDetailKey(plan, row);
  const compile = key === "compile";
  const details = p.stepDetails[key] ?? [];
  const cats = compile ? p.compileCategorySeconds : null;
  if (!cats && !details.length) return null;
  const rows: BreakdownRow[] = [];
  let measured: string | null = null;
  let covered = 0;
  if (cats) {
    const count = p.compileUnitCount ?? p.compileUnits.length;
    measured = `${count}${p.compileUnitsTotal !== null ? ` / ${p.compileUnitsTotal}` : ""} unités mesurées`;
    const work = p.compileWorkSeconds ?? cats.buildScriptCompile + cats.buildScriptRun + cats.appLib + cats.appBin + cats.other;
    rows.push({ label: "Σ travail des unités (CPU cumulé)", value: secs(work) });
    if (row.duration !== null && row.duration > 0) rows.push({ label: "Parallélisme moyen", value: `×${comma(work / row.duration)}` });
    const c = p.cacheSummary;
    if (c) {
      rows.push(
        { label: "ccache · hits", value: `${c.hits}${pctOf(c.hits, c.cacheable)}` },
        { label: "ccache · misses", value: `${c.misses}${pctOf(c.misses, c.cacheable)}` },
        { label: "ccache · pass-through", value: String(c.passthrough) },
        { label: "Travail des hits", value: secs(c.hitMs / 1000) },
        { label: "Compilation des misses", value: secs(c.compileMs / 1000) },
        { label: "E/S de restauration", value: `${secs(c.restoreMs / 1000)} · ${comma(c.restoredBytes / 1e6)} Mo` },
      );
    }
    rows.push(
      { label: "build.rs · compilation", value: secs(cats.buildScriptCompile) },
      { label: "build.rs · exécution", value: secs(cats.buildScriptRun) },
      { label: "zentrova-desktop · lib/codegen", value: secs(cats.appLib) },
      { label: "zentrova-desktop · bin/link", value: secs(cats.appBin) },
      { label: "Autres unités", value: secs(cats.other) },
    );
    if (!details.length) covered = work;
  }
  for (const d of details) {
    covered += d.duration;
    const label = d.count > 1 ? `${d.label} ×${d.count}` : d.label;
    rows.push({ label, value: d.running ? "en cours" : signedSecs(d.duration), tone: d.running ? "running" : d.duration < 1 ? "fast" : d.duration > 10 ? "slow" : undefined });
  }
  if (row.duration !== null) {
    const rest = Math.round((row.duration - covered) * 10) / 10;
    rows.push({ label: rest < 0 && compile ? "Écart parallélisme / orchestration" : "Infrastructure / orchestration", value: signedSecs(rest) });
  }
  return { measured, rows };
}
