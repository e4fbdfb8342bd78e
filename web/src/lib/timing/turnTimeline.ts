// The timing of one chat turn as the observatory shows it: the CPU scope around the turn, the
// send flow's marks, the stream's own marks and the agent loop's round marks, laid out as one
// timeline from the submit.
import { timingObservatoryPush, type TimingMark, type TimingRun } from "./observatory.svelte";
import { finishCpuScope, startCpuScope } from "./cpuScope";

/** The send flow's marks, epoch milliseconds. */
export interface TurnSendMarks {
  submitAt: number;
  preflightDoneAt?: number;
  userAppendedAt?: number;
  firstSystemNoticeAt?: number;
  assistantPlaceholderAt?: number;
  requestStartedAt?: number;
  dirtyWarningDoneAt?: number;
  welcomeProbeDoneAt?: number;
  claudeMdDoneAt?: number;
  docsCatalogDoneAt?: number;
  sessionReminderDoneAt?: number;
  backendMsgsDoneAt?: number;
}

export const TURN_SCOPES = {
  simple_chat: "Envoi simple",
  agentic_chat: "Envoi agentique",
} as const;
export type TurnScope = keyof typeof TURN_SCOPES;

const SEND_MARKS: ReadonlyArray<[keyof TurnSendMarks, string, string]> = [
  ["preflightDoneAt", "preflight_done", "Préambule front prêt"],
  ["userAppendedAt", "user_appended", "Message ajouté au chat"],
  ["firstSystemNoticeAt", "first_notice", "1er message système injecté"],
  ["assistantPlaceholderAt", "assistant_placeholder", "Placeholder assistant créé"],
];

// The request preparation, nested under "request_started".
const PREP_MARKS: ReadonlyArray<[keyof TurnSendMarks, string, string]> = [
  ["dirtyWarningDoneAt", "prep_dirty_warning", "Alerte checkout principal"],
  ["welcomeProbeDoneAt", "prep_welcome_probe", "Sonde projet d’accueil"],
  ["claudeMdDoneAt", "prep_project_notes", "Notes du projet lues"],
  ["docsCatalogDoneAt", "prep_docs_catalog", "Catalogue de docs prêt"],
  ["sessionReminderDoneAt", "prep_session_reminder", "Rappel de session injecté"],
  ["backendMsgsDoneAt", "prep_backend_messages", "Messages préparés"],
];

const STREAM_MARKS: ReadonlyArray<[string, string]> = [
  ["headers_received", "Headers SSE reçus"],
  ["first_chunk", "1er chunk HTTP reçu"],
  ["thinking_start", "Thinking start"],
  ["first_text_delta", "1er text_delta"],
  ["first_content", "Début du streaming"],
  ["message_stop", "message_stop reçu"],
  ["stream_done", "Fin logique du stream"],
];

const round1 = (ms: number) => Math.round(ms * 10) / 10;
const finite = (n: unknown): n is number => typeof n === "number" && Number.isFinite(n);

export interface RoundMark {
  round: number;
  key: string;
  /** Monotonic time (performance.now()). */
  at: number;
  toolName?: string;
}

const roundLabel = (m: RoundMark): string =>
  m.key === "round_request" ? `Tour ${m.round + 1} · requête` : m.key === "tool_done" && m.toolName ? `Tour ${m.round + 1} · ${m.toolName} terminé` : `Tour ${m.round + 1} · ${m.key}`;

/**
 * The turn's timeline, in milliseconds since the submit; `streamAt` holds the epoch time of the
 * first occurrence of each stream mark, `rounds` the loop's round marks in epoch time.
 */
export function turnTimelineMarks(marks: TurnSendMarks, streamAt: ReadonlyMap<string, number>, rounds: ReadonlyArray<RoundMark & { epoch: number }>, doneAt: number): TimingMark[] {
  const from = marks.submitAt;
  const out: TimingMark[] = [];
  const add = (key: string, label: string, at: number | undefined, extra: Partial<TimingMark> = {}) => {
    if (finite(at)) out.push({ key, label, ms: round1(Math.max(0, at - from)), ...extra });
  };
  for (const [field, key, label] of SEND_MARKS) add(key, label, marks[field] as number | undefined);
  add("request_started", "Requête IA démarrée", marks.requestStartedAt, { depth: 0, group: "request_prep" });
  for (const [field, key, label] of PREP_MARKS) add(key, label, marks[field] as number | undefined, { depth: 1, group: "request_prep" });
  if (rounds.length > 0) {
    add("first_content", "Début du streaming", streamAt.get("first_content"));
    rounds.forEach((m, i) => add(`r${m.round}_${m.key}_${i}`, roundLabel(m), m.epoch, { depth: 1, group: `round_${m.round}` }));
  } else for (const [key, label] of STREAM_MARKS) add(key, label, streamAt.get(key));
  add("done", "Rendu final terminé", doneAt);
  return out;
}

/**
 * Opened when a turn starts: its CPU scope, and the stream and round marks as they come; closed
 * with the turn's timing record, which it completes with `cpuMs` and reports once.
 */
export function beginTurnTiming(scope: TurnScope, marks: TurnSendMarks | undefined, now: () => number = () => performance.now()) {
  const cpu = startCpuScope(scope);
  const startedPerf = now();
  const requestStartedAt = marks?.requestStartedAt;
  const streamAt = new Map<string, number>();
  const rounds: Array<RoundMark & { epoch: number }> = [];
  let reported = false;
  let cpuMs: Promise<number | undefined> | undefined;
  const epochOf = (perf: number) => (finite(requestStartedAt) ? requestStartedAt + (perf - startedPerf) : NaN);
  return {
    /** A stream mark, in ms since the request started; the first occurrence counts. */
    streamMark(key: string, msSinceRequest: number): void {
      if (finite(requestStartedAt) && !streamAt.has(key) && finite(msSinceRequest)) streamAt.set(key, requestStartedAt + msSinceRequest);
    },
    firstContent(): void {
      if (!streamAt.has("first_content")) streamAt.set("first_content", epochOf(now()));
    },
    roundMark(mark: RoundMark): void {
      if (finite(requestStartedAt) && finite(mark.at)) rounds.push({ ...mark, epoch: epochOf(mark.at) });
    },
    /** The record with its CPU time once read, reported under the turn's scope (once). */
    async finish<T extends { totalMs: number }>(timing: T): Promise<T & { cpuMs: number | undefined }> {
      const first = !reported;
      reported = true;
      cpuMs ??= finishCpuScope(cpu);
      const done = { ...timing, cpuMs: await cpuMs };
      if (first) recordTurnTiming(scope, done, marks, streamAt, rounds);
      return done;
    },
  };
}

function recordTurnTiming(
  scope: TurnScope,
  timing: { totalMs: number; cpuMs?: number },
  marks: TurnSendMarks | undefined,
  streamAt: ReadonlyMap<string, number>,
  rounds: ReadonlyArray<RoundMark & { epoch: number }>,
): TimingRun | null {
  const label = TURN_SCOPES[scope];
  const timeline =
    marks && finite(marks.requestStartedAt)
      ? turnTimelineMarks(marks, streamAt, rounds, marks.requestStartedAt + timing.totalMs)
      : [{ key: "done", label: "Rendu final terminé", ms: round1(Math.max(0, timing.totalMs)) }];
  return timingObservatoryPush(scope, label, timeline, { note: "chat", cpuMs: timing.cpuMs });
}
