// The stream render report: one at a time per page, around every streamed reply. It counts the
// reply's deltas and bytes and the renders it caused, and at the end gives the observatory a step
// list "stream_render" with a one-line note; a turn that burnt more than a minute of CPU is kept
// as the park event "stream_cpu_high".
import { recordPageParkEvent } from "$lib/diagnostics";
import { isPerfToggleOn } from "$lib/tuning";
import { timingObservatoryPush, timingObservatoryStore, type TimingMark } from "./observatory.svelte";
import { finishCpuScope, readWebviewProcess, startCpuScope, type CpuReading, type CpuScope } from "./cpuScope";

export type StreamOutcome = "ok" | "error" | "superseded";
export const STREAM_CPU_HIGH_MS = 60_000;
const STALL_MS = 250;

export interface RenderCounters {
  renders: number;
  parseMsTotal: number;
  parseMsMax: number;
  checkpointSaveMs: number;
  checkpointIpcMs: number;
  reglueCalls: number;
  reglueMs: number;
}

export interface StreamRecord extends RenderCounters {
  outcome: StreamOutcome;
  wallMs: number;
  cpuMs: number | null;
  rssDeltaMb: number | null;
  chunks: number;
  deltas: number;
  bytes: number;
  finalChars: number;
  stallCount250: number;
  throttleOn: boolean;
  note: string;
}

interface Report {
  convId: string;
  msgId: number | null;
  startedWall: number;
  startedPerf: number;
  turnCpu: CpuScope;
  webviewAtStart: Promise<CpuReading | undefined>;
  counters: RenderCounters;
  chunks: number;
  deltas: number;
  bytes: number;
}

const zeroCounters = (): RenderCounters => ({ renders: 0, parseMsTotal: 0, parseMsMax: 0, checkpointSaveMs: 0, checkpointIpcMs: 0, reglueCalls: 0, reglueMs: 0 });

let current: Report | null = null;
const purgers = new Set<(msgId: number) => void>();
const encoder = new TextEncoder();

/** Starts the report of a reply; a report still running ends as "superseded". */
export function startStreamReport(convId: string, msgId: number | null = null): void {
  if (current) void finishStreamReport({ outcome: "superseded" });
  const wall = Date.now();
  const base = `stream:${convId}:${wall}`;
  current = {
    convId,
    msgId,
    startedWall: wall,
    startedPerf: performance.now(),
    turnCpu: startCpuScope(`${base}:turn`),
    webviewAtStart: readWebviewProcess(),
    counters: zeroCounters(),
    chunks: 0,
    deltas: 0,
    bytes: 0,
  };
}

/** One text delta of the reply. */
export function noteStreamDelta(text: string): void {
  if (!current) return;
  current.deltas += 1;
  current.bytes += encoder.encode(text).length;
}

/** One read of the reply's HTTP body. */
export function noteStreamChunk(): void {
  if (current) current.chunks += 1;
}

/** One Markdown render of a message while a report runs. */
export function noteMarkdownRender(parseMs: number): void {
  if (!current || !Number.isFinite(parseMs) || parseMs < 0) return;
  const c = current.counters;
  c.renders += 1;
  c.parseMsTotal += parseMs;
  c.parseMsMax = Math.max(c.parseMsMax, parseMs);
}

/** A component that keeps render caches per message offers their purge here. */
export function registerRenderCachePurge(purge: (msgId: number) => void): () => void {
  purgers.add(purge);
  return () => void purgers.delete(purge);
}

const NNBSP = "\u202f";
const grouped = (n: number) => String(Math.round(n)).replace(/\B(?=(\d{3})+(?!\d))/g, NNBSP);
const comma = (n: number, digits: number) => n.toFixed(digits).replace(".", ",");

/** Seconds from milliseconds: "0,0" below 0.05 s, one decimal below 10 s, else grouped. */
export function formatSeconds(ms: number | null | undefined): string {
  if (ms == null || !Number.isFinite(ms)) return "—";
  if (ms === 0) return "-";
  const s = ms / 1000;
  if (Math.abs(s) < 0.05) return "0,0";
  if (Math.abs(s) < 10) return comma(s, 1);
  return grouped(s);
}

export function formatCount(n: number | null | undefined): string {
  if (n == null || !Number.isFinite(n)) return "—";
  return n === 0 ? "-" : grouped(n);
}

/** "<KB> Ko" below 1 MiB, else MiB ("," decimal below 10) and " Mo". */
export function formatBytes(bytes: number | null | undefined): string {
  if (bytes == null || !Number.isFinite(bytes)) return "—";
  if (bytes === 0) return "-";
  if (bytes < 1024 * 1024) return `${grouped(bytes / 1024)} Ko`;
  const mib = bytes / (1024 * 1024);
  return `${mib < 10 ? comma(mib, 1) : grouped(mib)} Mo`;
}

export function streamReportNote(r: Omit<StreamRecord, "note">): string {
  const parts = [
    r.outcome,
    `${formatSeconds(r.wallMs)} s`,
    `${formatCount(r.chunks)} chunks`,
    formatBytes(r.bytes),
    `${formatCount(r.deltas)} Δ`,
    `${formatCount(r.finalChars)} final`,
    `${formatSeconds(r.cpuMs)} s CPU`,
    `${formatCount(r.renders)} rendus`,
    `parse ${formatSeconds(r.parseMsTotal)} s`,
  ];
  if (r.reglueCalls > 0) parts.push(`reglue ${formatCount(r.reglueCalls)}× ${formatSeconds(r.reglueMs)} s`);
  if (r.stallCount250 > 0) parts.push(`${formatCount(r.stallCount250)} gels ≥250 ms`);
  if (r.rssDeltaMb != null) parts.push(`RSS ${r.rssDeltaMb >= 0 ? "+" : "-"}${Math.round(Math.abs(r.rssDeltaMb))} Mo`);
  parts.push(r.throttleOn ? "fix ON" : "fix OFF");
  return parts.join(" · ");
}

const step = (key: string, label: string, ms: number): TimingMark => ({ key, label, ms: Math.max(0, Math.round(ms * 10) / 10) });

/** Ends the running report at once; its record follows once the CPU readings are in (null when none runs). */
export async function finishStreamReport(end: { outcome: StreamOutcome; finalChars?: number; msgId?: number | null }): Promise<StreamRecord | null> {
  const r = current;
  if (!r) return null;
  current = null;
  try {
    const wallMs = performance.now() - r.startedPerf;
    const endWall = Date.now();
    const webviewAtEnd = readWebviewProcess();
    const cpuMs: number | null = (await finishCpuScope(r.turnCpu)) ?? null;
    const [memStart, memEnd] = [(await r.webviewAtStart)?.residentBytes, (await webviewAtEnd)?.residentBytes];
    const stallCount250 = timingObservatoryStore.longTaskEvents.filter((e) => e.durMs >= STALL_MS && e.at >= r.startedWall && e.at <= endWall).length;
    const record: Omit<StreamRecord, "note"> = {
      outcome: end.outcome,
      wallMs,
      cpuMs,
      // The window's own web process, as resident memory (no footprint figure on this system).
      rssDeltaMb: memStart !== undefined && memEnd !== undefined ? (memEnd - memStart) / 1_048_576 : null,
      chunks: r.chunks,
      deltas: r.deltas,
      bytes: r.bytes,
      finalChars: end.finalChars ?? 0,
      ...r.counters,
      stallCount250,
      throttleOn: isPerfToggleOn("stream_render_throttle"),
    };
    const done: StreamRecord = { ...record, note: streamReportNote(record) };
    const c = r.counters;
    const steps: TimingMark[] = [step("stream_open", "Ouverture du tour", 0)];
    if (c.renders > 0) {
      steps.push(step("parse_markdown", `parse markdown (cumul, ${c.renders} rendus)`, c.parseMsTotal));
      steps.push(step("parse_markdown_max", "parse markdown (pire rendu)", c.parseMsMax));
    }
    if (c.reglueCalls > 0) steps.push(step("reglue_follow", `suivi de queue (cumul, ${c.reglueCalls} passages)`, c.reglueMs));
    steps.push(step("checkpoint_save", "checkpoint save (stringify, cumul)", c.checkpointSaveMs));
    steps.push(step("checkpoint_ipc", "checkpoint save (IPC disque, cumul, attente)", c.checkpointIpcMs));
    steps.push(step("stream_done", `Fin du tour · ${end.outcome}`, wallMs));
    timingObservatoryPush("stream_render", "Rendu stream", steps, { note: done.note, cpuMs: cpuMs ?? undefined });
    const msgId = end.msgId ?? r.msgId;
    if (cpuMs !== null && cpuMs > STREAM_CPU_HIGH_MS)
      recordPageParkEvent("stream_cpu_high", {
        conv_id: r.convId,
        msg_id: msgId,
        wall_ms: Math.round(wallMs),
        cpu_ms: Math.round(cpuMs),
        chunks: r.chunks,
        deltas: r.deltas,
        chars: done.finalChars,
        renders: c.renders,
        parse_ms: Math.round(c.parseMsTotal),
        reglue_calls: c.reglueCalls,
        reglue_ms: Math.round(c.reglueMs),
        threshold_ms: STREAM_CPU_HIGH_MS,
      });
    if (msgId != null)
      for (const purge of [...purgers]) {
        try {
          purge(msgId);
        } catch {
          /* one cache's failure leaves the others */
        }
      }
    return done;
  } catch {
    return null;
  }
}

/** Test seam: no report running, no purgers. */
export function resetStreamReportForTests(): void {
  current = null;
  purgers.clear();
}
