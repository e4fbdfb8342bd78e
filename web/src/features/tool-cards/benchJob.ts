// What a bench job card draws: the step tree read from the job's output, in the foreground from
// the tool's result, in the background from the job while the registry holds it.
import { jobStreams, jobTimeMs, type BgJobRecord } from "$features/agent-loop";
import { benchRunMode, parseBenchProgress, stripBenchMarkers, type TimelineCardModel } from "$features/timeline";
import { parseShellOutput } from "./resultView";
import type { ToolEvent } from "./toolView";

export interface BenchJobProps {
  bgId: string;
  finalOutput?: string;
  startedAt?: number | null;
  finishedAt?: number | null;
  foreground?: boolean;
  launched?: boolean;
  finalExit?: number | null;
}

/** What the card keeps of its job while the registry lists it. */
export interface RememberedJob {
  output: string;
  start: number | null;
  end: number | null;
  exit: number | null;
}

export function rememberJob(job: BgJobRecord, now: number): RememberedJob {
  return {
    output: jobStreams(job),
    start: jobTimeMs(job.started_at),
    end: job.status === "running" ? null : (jobTimeMs(job.finished_at) ?? now),
    exit: job.exit_code,
  };
}

export const BENCH_DETAIL_LINES = 40;
const hasVerdict = (output: string) => output.includes("verdict=");

/** The output the card reads: the remembered job's, else the final one. */
export const benchOutputOf = (props: BenchJobProps, remembered: RememberedJob | null): string => remembered?.output ?? props.finalOutput ?? "";

/** A background job whose output the card still waits for: the registry should be read. */
export const benchNeedsRegistry = (props: BenchJobProps, jobFound: boolean, output: string): boolean =>
  !props.foreground && !jobFound && !hasVerdict(output) && props.launched !== false;

/** A background job the registry lost before the card ever saw it, with no verdict read. */
export const benchOrphaned = (props: BenchJobProps, remembered: RememberedJob | null, jobMissing: boolean): boolean =>
  !props.foreground && !remembered && !hasVerdict(benchOutputOf(props, remembered)) && props.launched !== false && jobMissing;

/** The card's model, or null when the output holds no bench progress. */
export function benchJobModel(props: BenchJobProps, remembered: RememberedJob | null, jobMissing: boolean, now: number): TimelineCardModel | null {
  const startedAt = jobTimeMs(props.startedAt);
  const finishedAt = jobTimeMs(props.finishedAt);
  const output = benchOutputOf(props, remembered);
  const card = props.foreground
    ? parseBenchProgress(
        output,
        { jobStartedAtMs: startedAt, jobEndedAtMs: finishedAt ?? (output ? now : null), jobExit: parseShellOutput(output).exit ?? props.finalExit ?? null },
        now,
      )
    : parseBenchProgress(
        output,
        {
          jobStartedAtMs: remembered?.start ?? startedAt,
          jobEndedAtMs: remembered ? remembered.end : finishedAt,
          jobExit: remembered?.exit ?? props.finalExit ?? null,
          orphan: benchOrphaned(props, remembered, jobMissing),
        },
        now,
      );
  if (!card) return null;
  const lines = stripBenchMarkers(parseShellOutput(output).body).split("\n").filter((l) => l.trim());
  return { ...card, details: lines.slice(-BENCH_DETAIL_LINES) };
}

/** The bench card of a `run_bash` call that runs the bench, or null for any other call. */
export function benchCardProps(ev: ToolEvent): BenchJobProps | null {
  const mode = benchRunMode(ev);
  if (!mode) return null;
  const result = typeof ev.result === "string" ? ev.result : "";
  const bgId = (typeof ev.bgId === "string" && ev.bgId) || /\bbg_id=(\S+)/.exec(result)?.[1] || `bg-${ev.id}`;
  const foreground = mode === "foreground";
  return {
    bgId,
    finalOutput: result,
    startedAt: typeof ev.startedAt === "number" ? ev.startedAt : null,
    // A background call returns when the job starts: its end is the job's, not the call's.
    finishedAt: foreground && typeof ev.finishedAt === "number" ? ev.finishedAt : null,
    foreground,
    launched: ev.status !== "pending_approval" && ev.status !== "rejected",
    finalExit: null,
  };
}
