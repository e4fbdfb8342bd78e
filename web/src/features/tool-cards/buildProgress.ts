// A build run's output read into its progress: the marker lines the repository's scripts write
// ("::ke-build:: key=value …"), else the toolchains' ordinary lines; then the run's overall state
// and each plan step's row for the build card.
import { KNOWN_BUILD_STEPS, markerFields, NATIVE_STEP, NATIVE_TESTS_STEP, type BuildPlan, type BuildStep } from "$features/timeline";

export type StepStatus = "running" | "done" | "failed" | "skipped";
export type BuildOverall = "running" | "success" | "failed" | "refused";

export interface CompileUnit {
  name: string;
  version: string;
  target: string;
  mode: string;
  start: number;
  duration: number;
}

export interface StepDetail {
  label: string;
  duration: number;
  count: number;
  other: boolean;
  running: boolean;
}

export interface CacheSummary {
  events: number;
  cacheable: number;
  hits: number;
  misses: number;
  passthrough: number;
  errors: number;
  hitMs: number;
  compileMs: number;
  restoreMs: number;
  restoredBytes: number;
}

export interface BuildProgress {
  steps: Record<string, { status: StepStatus | null; duration: number | null }>;
  phase: string | null;
  typecheckStatus: StepStatus | null;
  testsStatus: StepStatus | null;
  compileStatus: StepStatus | null;
  typecheckDuration: number | null;
  testsDuration: number | null;
  compileDuration: number | null;
  overall: BuildOverall;
  refusedReason: string | null;
  ratio: number | null;
  unitCur: number | null;
  unitTotal: number | null;
  currentUnit: string | null;
  cacheFresh: number | null;
  cacheTotal: number | null;
  compileUnits: CompileUnit[];
  compileUnitCount: number | null;
  compileWorkSeconds: number | null;
  compileUnitsTotal: number | null;
  compileCategorySeconds: { buildScriptCompile: number; buildScriptRun: number; appLib: number; appBin: number; other: number } | null;
  cacheSummary: CacheSummary | null;
  stepDetails: Record<string, StepDetail[]>;
  stepDetailCounts: Record<string, number>;
  lastLine: string;
  rawPhase: "ready" | "front-compile" | "native-compile" | "bundle" | null;
  rawCompileFinished: boolean;
  rawReady: boolean;
  rawCompileSeconds: number | null;
  rawInitStatus: StepStatus | null;
  rawInitDuration: number | null;
  rawFrontendStatus: StepStatus | null;
  rawFrontendDuration: number | null;
  rawNativeStatus: StepStatus | null;
  rawNativeDuration: number | null;
  rawReadyStatus: StepStatus | null;
  rawReadyDuration: number | null;
  buildId: string | null;
  journalPath: string | null;
}

export function emptyBuildProgress(): BuildProgress {
  return {
    steps: {},
    phase: null,
    typecheckStatus: null,
    testsStatus: null,
    compileStatus: null,
    typecheckDuration: null,
    testsDuration: null,
    compileDuration: null,
    overall: "running",
    refusedReason: null,
    ratio: null,
    unitCur: null,
    unitTotal: null,
    currentUnit: null,
    cacheFresh: null,
    cacheTotal: null,
    compileUnits: [],
    compileUnitCount: null,
    compileWorkSeconds: null,
    compileUnitsTotal: null,
    compileCategorySeconds: null,
    cacheSummary: null,
    stepDetails: {},
    stepDetailCounts: {},
    lastLine: "",
    rawPhase: null,
    rawCompileFinished: false,
    rawReady: false,
    rawCompileSeconds: null,
    rawInitStatus: null,
    rawInitDuration: null,
    rawFrontendStatus: null,
    rawFrontendDuration: null,
    rawNativeStatus: null,
    rawNativeDuration: null,
    rawReadyStatus: null,
    rawReadyDuration: null,
    buildId: null,
    journalPath: null,
  };
}

const BUILD_MARKER = /::ke-build::\s+(\S.*)$/;
const COLOUR = /\x1b\[[0-9;?]*[A-Za-z]/g;
const STATUSES: ReadonlySet<string> = new Set(["running", "done", "failed", "skipped"]);
const PHASES: ReadonlySet<string> = new Set(["typecheck", "tests", NATIVE_TESTS_STEP, "compile"]);
const RAW_STEPS: ReadonlySet<string> = new Set(["init", "seed", "frontend", NATIVE_STEP, "ready", "typecheck", "tests", NATIVE_TESTS_STEP, "compile", "bundle", "swap", "notarize", "publish"]);
const BUILD_ID = /^(?:[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}|nodb-\d+-\d+)$/i;

const num = (v: string | undefined): number | null => {
  if (v === undefined || v.trim() === "") return null;
  const n = Number(v);
  return Number.isFinite(n) ? n : null;
};
const statusOf = (v: string | undefined): StepStatus | null => (v !== undefined && STATUSES.has(v) ? (v as StepStatus) : null);

function setStep(p: BuildProgress, key: string, status: StepStatus | null, duration: number | null): void {
  const was = p.steps[key] ?? { status: null, duration: null };
  p.steps[key] = { status: status ?? was.status, duration: duration ?? was.duration };
}

const SUMMARY_KEYS = ["events", "cacheable", "hits", "misses", "passthrough", "errors", "hit_ms", "compile_ms", "restore_ms", "restored_bytes"] as const;

function readMarker(p: BuildProgress, payload: string, d: Record<string, string>): void {
  if (p.buildId === null && d.build_id !== undefined && BUILD_ID.test(d.build_id)) p.buildId = d.build_id.toLowerCase();
  if (p.journalPath === null && d.journal !== undefined) p.journalPath = d.journal.trim() || null;
  const status = statusOf(d.status);
  if (d.phase !== undefined && PHASES.has(d.phase)) {
    p.phase = d.phase;
    const duration = status ? (num(d.duration) ?? (status === "skipped" ? 0 : null)) : null;
    setStep(p, d.phase, status, duration);
    const entry = p.steps[d.phase]!;
    if (d.phase === "typecheck") [p.typecheckStatus, p.typecheckDuration] = [entry.status, entry.duration];
    if (d.phase === "tests") [p.testsStatus, p.testsDuration] = [entry.status, entry.duration];
    if (d.phase === "compile") [p.compileStatus, p.compileDuration] = [entry.status, entry.duration];
    return;
  }
  if (d.raw_step !== undefined && RAW_STEPS.has(d.raw_step)) {
    const key = d.raw_step;
    if (status === "failed") p.overall = "failed";
    const ended = status === "done" || status === "failed" || status === "skipped";
    const duration = (ended ? num(d.duration) : null) ?? p.steps[key]?.duration ?? (status === "skipped" ? 0 : null);
    setStep(p, key, status, duration);
    const entry = p.steps[key]!;
    if (key === "init") [p.rawInitStatus, p.rawInitDuration] = [entry.status, entry.duration];
    if (key === "frontend") [p.rawFrontendStatus, p.rawFrontendDuration] = [entry.status, entry.duration];
    if (key === NATIVE_STEP) [p.rawNativeStatus, p.rawNativeDuration] = [entry.status, entry.duration];
    if (key === "ready") [p.rawReadyStatus, p.rawReadyDuration] = [entry.status, entry.duration];
    return;
  }
  if (payload.startsWith("step_details ")) {
    const count = num(d.count);
    if (d.step !== undefined && count !== null) p.stepDetailCounts[d.step] = count;
    return;
  }
  if (payload.startsWith("step_detail ")) {
    const duration = num(d.duration);
    const count = d.count === undefined ? 1 : num(d.count);
    if (d.step === undefined || duration === null || duration < 0 || count === null || count <= 0) return;
    const entry: StepDetail = { label: d.label ?? "", duration, count, other: d.other === "1", running: d.status === "running" };
    const list = (p.stepDetails[d.step] ??= []);
    const at = list.findIndex((e) => e.running && e.label === entry.label);
    if (at >= 0) list[at] = entry;
    else list.push(entry);
    return;
  }
  if (payload.startsWith("ccache_summary ")) {
    const v = SUMMARY_KEYS.map((k) => num(d[k]));
    if (v.every((n) => n !== null)) {
      const [events, cacheable, hits, misses, passthrough, errors, hitMs, compileMs, restoreMs, restoredBytes] = v as number[];
      p.cacheSummary = { events: events!, cacheable: cacheable!, hits: hits!, misses: misses!, passthrough: passthrough!, errors: errors!, hitMs: hitMs!, compileMs: compileMs!, restoreMs: restoreMs!, restoredBytes: restoredBytes! };
    }
    return;
  }
  if (payload.startsWith(`${NATIVE_STEP}_summary `)) {
    p.compileUnitCount = num(d.executed) ?? p.compileUnitCount;
    p.compileUnitsTotal = num(d.total) ?? p.compileUnitsTotal;
    p.compileWorkSeconds = num(d.work) ?? p.compileWorkSeconds;
    const cats = [d.build_script_compile, d.build_script_run, d.app_lib, d.app_bin, d.other].map(num);
    if (cats.every((n) => n !== null)) {
      const [buildScriptCompile, buildScriptRun, appLib, appBin, other] = cats as number[];
      p.compileCategorySeconds = { buildScriptCompile: buildScriptCompile!, buildScriptRun: buildScriptRun!, appLib: appLib!, appBin: appBin!, other: other! };
    }
    return;
  }
  if (payload.startsWith(`${NATIVE_STEP}_units `)) {
    p.compileUnitCount = num(d.count) ?? p.compileUnitCount;
    p.compileWorkSeconds = num(d.work) ?? p.compileWorkSeconds;
    return;
  }
  if (payload.startsWith(`${NATIVE_STEP}_unit `)) {
    const duration = num(d.duration);
    const start = num(d.start);
    if (duration !== null && duration >= 0 && start !== null)
      p.compileUnits.push({ name: d.name ?? "", version: d.version ?? "", target: d.target ?? "", mode: d.mode ?? "", start, duration });
    return;
  }
  if (d.fresh !== undefined || d.total !== undefined) {
    p.cacheFresh = num(d.fresh) ?? p.cacheFresh;
    p.cacheTotal = num(d.total) ?? p.cacheTotal;
    return;
  }
  if (d.status === "refused") {
    p.overall = "refused";
    p.refusedReason = d.reason || null;
  } else if (d.status === "success" || d.status === "failed") p.overall = d.status;
}

const STACK_LINE = /^\s*(?:[▸❯]\s*)?at\s+\S.*:\d+:\d+\)?$/;

function readPlainLine(p: BuildProgress, line: string): void {
  if (/\[boot\].*\bready\b/i.test(line) || /zentrova-desktop.*\d+\.\d+.*\bready\b/i.test(line)) {
    p.rawPhase = "ready";
    p.rawReady = true;
  } else if (/\bvite v\d\S*\s+building\b/i.test(line) || /\bmodules?\s+transformed\b/i.test(line)) p.rawPhase = "front-compile";
  else if (/\bFinished\b.*`(?:dev|release)`.*\bprofile\b/i.test(line) || /^ninja: no work to do/i.test(line)) {
    p.rawPhase = "native-compile";
    p.rawCompileFinished = true;
    const secs = /\bin\s+(\d+(?:\.\d+)?)s\b/.exec(line);
    if (secs) p.rawCompileSeconds = Number(secs[1]);
  } else if (/^\s*(?:\[\d+\/\d+\]\s*)?(?:Checking|Compiling|Building)\s/i.test(line)) p.rawPhase = "native-compile";
  else if (/Bundling|Signing|\bNotariz/i.test(line)) p.rawPhase = "bundle";

  const unit = /^\s*(?:\[\d+\/\d+\]\s*)?(?:(?:Checking|Compiling)\s+(\S+)|Building\s+\S+\s+object\s+(\S+))/i.exec(line);
  if (unit) p.currentUnit = unit[1] ?? (unit[2]!.split("/").pop() ?? unit[2]!).replace(/\.o$/, "");
  const summary = /\bbuild:\s*\d+\/\d+\s+units?\s*·\s*(\d+(?:\.\d+)?)s\b/i.exec(line);
  if (summary) p.rawCompileSeconds = Number(summary[1]);
  const counter = /\]\s*(\d{1,4})\/(\d{1,4})\b/.exec(line) ?? /^\[(\d{1,4})\/(\d{1,4})\]/.exec(line);
  if (counter) {
    const cur = Number(counter[1]), total = Number(counter[2]);
    if (total > 0 && cur <= total) [p.ratio, p.unitCur, p.unitTotal] = [cur / total, cur, total];
  }
  if (!STACK_LINE.test(line)) p.lastLine = line;
}

export function parseBuildProgress(output: string): BuildProgress {
  const p = emptyBuildProgress();
  if (!output) return p;
  for (const raw of output.split(/\r\n|\r|\n/)) {
    const line = raw.replace(COLOUR, "").trimEnd();
    if (!line) continue;
    const marker = BUILD_MARKER.exec(line);
    if (marker) {
      readMarker(p, marker[1]!, markerFields(line, BUILD_MARKER) ?? {});
      continue;
    }
    readPlainLine(p, line);
  }
  return p;
}

/** The known steps that the run reported, as a plan of its own. */
export function buildPlanFromSteps(progress: BuildProgress): BuildPlan | null {
  const steps = KNOWN_BUILD_STEPS.filter((s, i, all) => s.key in progress.steps && all.findIndex((o) => o.key === s.key) === i);
  return steps.length ? { kind: "unknown", steps } : null;
}

export type BuildRunStatus = BuildOverall | "interrupted";

export function buildOverallStatus(progressOverall: BuildOverall, exitCode: number | null, running: boolean, jobRunning: boolean, orphanChecked: boolean): BuildRunStatus {
  if (progressOverall !== "running") return progressOverall;
  if (exitCode !== null && !jobRunning) return exitCode === 0 ? "success" : "failed";
  if (orphanChecked && !jobRunning) return "interrupted";
  if (running) return "running";
  if (exitCode !== null) return exitCode === 0 ? "success" : "failed";
  return "running";
}

export function hasBuildProgress(p: BuildProgress): boolean {
  if (p.rawPhase !== null || p.rawReady || p.unitCur !== null || p.currentUnit !== null || p.cacheFresh !== null || p.cacheTotal !== null) return true;
  return Object.values(p.steps).some((s) => s.status !== null);
}

const STRUCTURED = new Set(["ke-fix", "dev"]);
const SINGLE_STEP = new Set(["native-compile", "unknown", "page-check", "page-test"]);

export function activeStepIndex(plan: BuildPlan, p: BuildProgress, overall: BuildRunStatus): number {
  if (SINGLE_STEP.has(plan.kind)) return 0;
  const running = plan.steps.findIndex((s) => p.steps[s.key]?.status === "running");
  let index = running;
  if (index < 0) {
    const key = p.rawPhase === "front-compile" || p.rawPhase === "native-compile" ? "compile" : p.rawPhase === "bundle" ? "bundle" : null;
    index = key ? Math.max(0, plan.steps.findIndex((s) => s.key === key)) : 0;
  }
  if (overall === "failed" && p.rawCompileFinished) {
    const bundle = plan.steps.findIndex((s) => s.key === "bundle");
    if (bundle >= 0) index = bundle;
  }
  return index;
}

export const buildNotStarted = (p: BuildProgress, overall: BuildRunStatus): boolean =>
  overall === "interrupted" || overall === "refused" || (overall === "failed" && !hasBuildProgress(p));

export interface BuildStepRow extends BuildStep {
  status: StepStatus | null;
  duration: number | null;
  active: boolean;
}

export function buildStepRows(plan: BuildPlan, p: BuildProgress, overall: BuildRunStatus): BuildStepRow[] {
  const structured = STRUCTURED.has(plan.kind);
  const started = !buildNotStarted(p, overall);
  const active = activeStepIndex(plan, p, overall);
  return plan.steps.map((s, i) => {
    let status = p.steps[s.key]?.status ?? null;
    if (status === null && !structured && started) {
      if (overall === "success") status = "done";
      else if (overall === "failed") status = i < active ? "done" : i === active ? "failed" : null;
      else status = i < active ? "done" : i === active ? "running" : null;
    }
    if (status === "running" && overall !== "running") status = overall === "success" ? "done" : overall === "failed" ? "failed" : null;
    return { ...s, status, duration: p.steps[s.key]?.duration ?? null, active: status === "running" };
  });
}

export const stepDetailKey = (_plan: BuildPlan, s: BuildStep): string => (s.key === NATIVE_STEP ? "compile" : s.key);

const tenths = (n: number) => Math.round(n * 10) / 10;

/** Time the steps do not account for, in seconds to the tenth. */
export function unattributedSeconds(total: number, steps: readonly (number | null)[]): number {
  const gap = tenths(tenths(total) - steps.reduce<number>((sum, d) => sum + (d === null ? 0 : tenths(d)), 0));
  return Object.is(gap, -0) ? 0 : gap;
}

export function logToggleLabel(lastLine: string, status: BuildRunStatus | string, expanded: boolean): string {
  if (expanded) return lastLine || "Logs";
  if (status === "failed") return "Voir l’erreur complète";
  if (status === "success") return "Voir les logs";
  return lastLine || "Voir les logs";
}

export const shortBuildId = (id: string | null | undefined): string | null => (id && id.length >= 8 ? id.slice(0, 8) : null);

export function buildIdTooltip(id: string | null | undefined, journal: string | null | undefined): string {
  if (!id) return "";
  return [id, "Cliquer pour copier", ...(journal ? [journal] : [])].join("\n");
}

/** The output as the logs show it: without the scripts' marker lines. */
export const stripBuildMarkers = (output: string): string =>
  output
    .split(/\r?\n/)
    .filter((l) => !l.startsWith("::ke-build::"))
    .join("\n");
