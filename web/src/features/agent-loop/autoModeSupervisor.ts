// Auto mode keeps a conversation working without the user: each agentic turn runs with no limit
// on stop reminders, a conversation that crashed, looped or was cut by the transport is relaunched,
// a periodic check wakes idle ones, and a parked or delivered repair (or a repeated repair stop)
// switches the mode off so that a legitimate stop does not become an endless loop.
import { abortReasonOf, autoModeIds, isAutoMode, setAutoMode, SHORT_STOP_REASONS } from "$features/chat";
import { SELF_WAKE_EVENT, wakeScheduler, type CompletedWake, type SelfWakeDetail, type Wake } from "$features/agent-guards";
import { AUTO_MODE_CHECK_MS, autoModeHost, resetAutoModeHostForTests, type AutoModeStore } from "./autoModeHost";
import type { AgenticLoopOptions } from "./loop";
import type { ToolEvent } from "./types";

export const RELAUNCH_DELAY_MS = 1_500;
export const FIXLOG_PROBE_TIMEOUT_MS = 8_000;
const UNLISTED_JOB_GRACE_MS = 60_000;
const LONG_WAIT_MS = 600_000;
const OVERDUE_MS = 30_000;
const RECENT_WAKES = 50;
const RECOVERABLE_ABORTS = new Set(["idle_timeout", "connect_timeout", "stall_recovery"]);
const FINISHED_PHASE = "🏁 terminé";

export const AUTO_MODE_TEXTS = {
  noReminder:
    "Mode Auto : aucun rappel actif. Continue le travail, ou arme un rappel (schedule_wakeup / tâche de fond wake_on_done) si tu attends quelque chose.",
  longWait: (what: string, minutes: number) =>
    `Mode Auto : ta tâche de fond ${what} tourne depuis ${minutes} min sans rendre la main. Relis son état (bash_bg_status) ; si elle doit durer, arme un rappel daté (schedule_wakeup) ; sinon continue.`,
  toolLoop: (tool: string | null) =>
    `Mode Auto : tu bouclais sur ${tool ? `\`${tool}\`` : "le même outil"} avec les mêmes paramètres : change d'approche.`,
  crash: (error: string) => `Mode Auto : la boucle de l'agent a planté (${error.slice(0, 200)}). Reprends où tu en étais.`,
  abort: (label: string) => `Mode Auto : le tour a été abandonné par l'app (${label}). Reprends où tu en étais.`,
  parked: (id8: string, status: string) =>
    `🅿️ Fix ${id8} ${status === "done" ? "livré" : "garé"} (fixlog \`${status}\`, relu) : arrêt légitime — mode Auto éteint pour cette conversation, plus de rappel ke-fix.`,
  repeatedStop: (phase: string | null) => {
    const where = !phase ? "" : /^\d/.test(phase) ? ` en §${phase}` : ` (${phase})`;
    return `⏹️ \`ke_fix_stop\` répété${where} sans changement d'état : mode Auto éteint pour cette conversation. Relance-le à la main quand le blocage est levé.`;
  },
};


interface ParkedRepair {
  id8: string;
  status: "ready" | "done";
  phase: string | null;
}

export type AutoModeDecision = { kind: "none" } | { kind: "ended" } | { kind: "fire"; wakeIds: string[] } | { kind: "relaunch"; text: string };

let parked = new Map<string, ParkedRepair>();
let probes = new Map<string, Promise<ParkedRepair | null>>();
let pendingTexts = new Map<string, string>();
let stopSignatures = new Map<string, string>();
let lastAction = new Map<string, number>();
let relaunchCount = 0;
// ---- Wake-ups ----

const createdAt = (w: Wake): number => {
  const n = Number(w.id.slice(w.id.lastIndexOf("-") + 1));
  return Number.isFinite(n) ? n : 0;
};

function wakeView(now: number) {
  const jobs = autoModeHost().jobs.list();
  const running = new Set(jobs.filter((j) => j.status === "running").map((j) => j.id));
  const known = new Set(jobs.map((j) => j.id));
  const alive = (w: Wake): boolean =>
    w.jobId == null ? running.size > 0 : running.has(w.jobId) || (!known.has(w.jobId) && now - createdAt(w) < UNLISTED_JOB_GRACE_MS);
  const longWait = (w: Wake): boolean => w.kind === "bg" && w.fireAt == null && alive(w) && now - createdAt(w) >= LONG_WAIT_MS;
  const covering = (w: Wake): boolean => {
    if (w.kind === "bg" && !alive(w)) return false;
    return w.fireAt != null ? w.fireAt > now : !longWait(w);
  };
  return { alive, longWait, covering };
}

function coveredSince(convId: string, since: number, now = Date.now()): boolean {
  const fired = wakeScheduler()
    .recentFor(convId, RECENT_WAKES)
    .some((w: CompletedWake) => w.status === "fired" && w.completedAt >= since);
  return fired || wakeScheduler().pendingFor(convId).some(wakeView(now).covering);
}

const hasCovering = (convId: string, now = Date.now()): boolean => wakeScheduler().pendingFor(convId).some(wakeView(now).covering);

/** The reminder for an auto-mode conversation that stops: a long background wait, else none armed. */
export function autoModeReminderText(convId: string, now = Date.now()): string {
  const long = wakeScheduler().pendingFor(convId).find(wakeView(now).longWait);
  if (!long) return AUTO_MODE_TEXTS.noReminder;
  return AUTO_MODE_TEXTS.longWait(long.jobId || long.reason.slice(0, 60), Math.floor((now - createdAt(long)) / 60_000));
}

// ---- Relaunch and ending ----

function dispatchRelaunch(convId: string, text: string): void {
  if (!autoModeHost().exists(convId)) {
    setAutoMode(convId, false);
    pendingTexts.delete(convId);
    return;
  }
  relaunchCount += 1;
  const detail: SelfWakeDetail = { wakeId: `auto-mode-${relaunchCount}-${Date.now()}`, convId, reason: text, kind: "delay" };
  globalThis.dispatchEvent?.(new CustomEvent(SELF_WAKE_EVENT, { detail }));
}

// Only the latest text goes; a covering wake-up armed meanwhile will wake the conversation itself.
function scheduleRelaunch(convId: string, text: string): void {
  pendingTexts.set(convId, text);
  setTimeout(() => {
    if (!isAutoMode(convId) || pendingTexts.get(convId) !== text || hasCovering(convId)) return;
    pendingTexts.delete(convId);
    dispatchRelaunch(convId, text);
  }, RELAUNCH_DELAY_MS);
}

function endAutoMode(convId: string, notice: string): void {
  if (!isAutoMode(convId)) return;
  setAutoMode(convId, false);
  pendingTexts.delete(convId);
  stopSignatures.delete(convId);
  autoModeHost().notice(convId, notice);
}

// ---- Repair watch ----

const trimmedOrNull = (v: unknown): string | null => (typeof v === "string" && v.trim() ? v.trim() : null);

function parkedRepairOf(convId: string): ParkedRepair | null {
  const record = parked.get(convId);
  if (!record) return null;
  const session = autoModeHost().session(convId);
  const id8 = trimmedOrNull(session?.id8);
  const phase = trimmedOrNull(session?.phase);
  if ((id8 && id8 !== record.id8) || (phase && phase !== record.phase && phase !== FINISHED_PHASE)) {
    parked.delete(convId);
    return null;
  }
  return record;
}

function lookupWithLimit(id8: string): Promise<{ status: string } | { error: string }> {
  let limit: ReturnType<typeof setTimeout> | undefined;
  const expired = new Promise<{ error: string }>((resolve) => (limit = setTimeout(() => resolve({ error: "timeout" }), FIXLOG_PROBE_TIMEOUT_MS)));
  const asked = Promise.resolve()
    .then(() => autoModeHost().lookupFixlogStatus(id8))
    .catch((err: unknown) => ({ error: err instanceof Error ? err.message : String(err) }));
  return Promise.race([asked, expired]).finally(() => clearTimeout(limit));
}

function startProbe(convId: string, id8: string, phase: string | null, needsWorktreeGone: boolean): void {
  const probe = (async (): Promise<ParkedRepair | null> => {
    const answer = await lookupWithLimit(id8);
    if ("error" in answer) return null;
    const status = answer.status;
    if (status === "ready" && needsWorktreeGone) {
      const gone = await Promise.resolve()
        .then(() => autoModeHost().worktreeGone(convId))
        .catch(() => false);
      if (gone !== true) return null;
    }
    if (status === "ready" || status === "done") {
      const record: ParkedRepair = { id8, status, phase };
      parked.set(convId, record);
      return record;
    }
    parked.delete(convId);
    return null;
  })();
  probes.set(convId, probe);
  void probe.finally(() => {
    if (probes.get(convId) === probe) probes.delete(convId);
  });
}

const PARK_CALL = /ke-fix-park-ready\.py([^\n;&|]*)/;
const ID8_WORD = /(?<![0-9A-Za-z])[0-9a-f]{8}(?![0-9A-Za-z])/;
const hasFlag = (args: string, flag: string): boolean => args.split(/\s+/).includes(flag);

function watchRepair(convId: string, event: ToolEvent): void {
  if (event.name !== "run_bash" || (event.status !== "success" && event.status !== "error")) return;
  const command = typeof event.input?.command === "string" ? event.input.command : "";
  const call = PARK_CALL.exec(command);
  if (!call) return;
  const args = call[1] ?? "";
  if (hasFlag(args, "--check")) return;
  const result = typeof event.result === "string" ? event.result : "";
  if (hasFlag(args, "--unpark") || /^🛑 REFUS/m.test(result)) {
    parked.delete(convId);
    probes.delete(convId);
    return;
  }
  const session = autoModeHost().session(convId);
  const id8 = ID8_WORD.exec(args)?.[0] ?? trimmedOrNull(session?.id8);
  if (!id8) return;
  startProbe(convId, id8, trimmedOrNull(session?.phase), event.status === "error");
}

// ---- The turn ----

const errorText = (err: unknown): string => (err instanceof Error ? err.message : String(err));

/** One agentic turn with the auto-mode extensions, run by the loop it is given; the runner's own crash is rethrown. */
export async function runAutoModeTurn(options: AgenticLoopOptions, run: (o: AgenticLoopOptions) => Promise<unknown>): Promise<void> {
  const convId = options.convId;
  const startedOn = isAutoMode(convId);
  const callerLimit = options.maxStopNudges ?? 12;
  let reminderFoundParked = false;
  let stopToolEnded = false;
  let lastTool: string | null = null;
  let finishReason: string | null = null;

  const wrapped: AgenticLoopOptions = {
    ...options,
    maxStopNudges: startedOn ? Number.POSITIVE_INFINITY : options.maxStopNudges,
    wakeAuthorizesStop: (since) => (isAutoMode(convId) ? coveredSince(convId, since) : wakeScheduler().hasPendingOrFiredSince(convId, since)),
    buildStopReminder: (count) => {
      reminderFoundParked = parkedRepairOf(convId) !== null;
      if (reminderFoundParked) return null;
      const own = options.buildStopReminder?.(count) ?? null;
      const on = isAutoMode(convId);
      if (startedOn && !on && (count ?? 1) > callerLimit) return null;
      if (!on || own) return own;
      const why = options.stopNudgeSuppressionReason?.() ?? null;
      if (why === "handover_tool_called" || why === "handover_in_flight") return null;
      return `<sys>${autoModeReminderText(convId)}</sys>`;
    },
    stopNudgeSuppressionReason: () => (reminderFoundParked ? "ke_fix_parked" : (options.stopNudgeSuppressionReason?.() ?? null)),
    onToolEvent: (event) => {
      lastTool = event.name;
      if (event.name === "ke_fix_stop" && (event.status === "success" || event.status === "error")) stopToolEnded = true;
      watchRepair(convId, event);
      options.onToolEvent?.(event);
    },
    onFinish: (reason, kind) => {
      finishReason = reason;
      options.onFinish?.(reason, kind);
    },
  };

  try {
    await run(wrapped);
  } catch (err) {
    if (isAutoMode(convId)) scheduleRelaunch(convId, AUTO_MODE_TEXTS.crash(errorText(err)));
    throw err;
  }
  if (!isAutoMode(convId)) return;

  await probes.get(convId);
  const repair = parkedRepairOf(convId);
  if (repair) return endAutoMode(convId, AUTO_MODE_TEXTS.parked(repair.id8, repair.status));

  if (stopToolEnded) {
    const session = autoModeHost().session(convId);
    const phase = trimmedOrNull(session?.phase);
    const signature = `${trimmedOrNull(session?.id8) ?? ""}|${phase ?? ""}`;
    if (stopSignatures.get(convId) === signature) return endAutoMode(convId, AUTO_MODE_TEXTS.repeatedStop(phase));
    stopSignatures.set(convId, signature);
  } else stopSignatures.delete(convId);

  if (finishReason === "repeated_tool") return scheduleRelaunch(convId, AUTO_MODE_TEXTS.toolLoop(lastTool));
  const abort = abortReasonOf(options.abortController);
  if (abort && RECOVERABLE_ABORTS.has(abort)) {
    const label = (SHORT_STOP_REASONS as Record<string, string>)[abort] ?? abort;
    scheduleRelaunch(convId, AUTO_MODE_TEXTS.abort(label));
  }
}

// ---- The periodic check ----

function decide(convId: string, store: AutoModeStore, now: number): AutoModeDecision {
  const nothing: AutoModeDecision = { kind: "none" };
  if (store.chatState !== "idle" && store.chatState !== "error") return nothing;
  if (store.pendingUserChoice || store.pendingApproval || store.pendingEscalation || store.sendInFlight) return nothing;
  if (!store.messages.some((m) => m.type === "assistant") && !store.deepSleeping) return nothing;
  if (store.handoverState === "done") return nothing;
  if (now - (lastAction.get(convId) ?? -Infinity) < AUTO_MODE_CHECK_MS) return nothing;
  const pending = wakeScheduler().pendingFor(convId);
  const view = wakeView(now);
  const overdue = pending.filter((w) => (w.fireAt != null && w.fireAt < now - OVERDUE_MS) || (w.kind === "bg" && !view.alive(w)));
  if (overdue.length) return { kind: "fire", wakeIds: overdue.map((w) => w.id) };
  if (pending.some((w) => (w.fireAt != null && w.fireAt <= now) || view.covering(w))) return nothing;
  return { kind: "relaunch", text: pendingTexts.get(convId) ?? autoModeReminderText(convId, now) };
}

/** Every auto-mode conversation gone idle: its overdue wake-ups fired, or relaunched with a reminder. */
export async function checkAutoModeConversations(): Promise<Map<string, AutoModeDecision>> {
  const decisions = new Map<string, AutoModeDecision>();
  const ids = autoModeIds();
  if (!ids.length) return decisions;
  if (ids.some((id) => wakeScheduler().pendingFor(id).some((w) => w.kind === "bg"))) await autoModeHost().jobs.refresh().catch(() => undefined);
  for (const convId of ids) {
    const store = autoModeHost().storeOf(convId);
    if (!store) {
      setAutoMode(convId, false);
      continue;
    }
    await probes.get(convId);
    const repair = parkedRepairOf(convId);
    if (repair) {
      endAutoMode(convId, AUTO_MODE_TEXTS.parked(repair.id8, repair.status));
      decisions.set(convId, { kind: "ended" });
      continue;
    }
    const now = Date.now();
    const decision = decide(convId, store, now);
    decisions.set(convId, decision);
    if (decision.kind === "none") continue;
    lastAction.set(convId, now);
    if (decision.kind === "fire") for (const id of decision.wakeIds) wakeScheduler().fireNow(id);
    else if (decision.kind === "relaunch") {
      pendingTexts.delete(convId);
      dispatchRelaunch(convId, decision.text);
    }
  }
  return decisions;
}

/** Test seam. */
export function resetAutoModeSupervisorForTests(): void {
  resetAutoModeHostForTests();
  parked = new Map();
  probes = new Map();
  pendingTexts = new Map();
  stopSignatures = new Map();
  lastAction = new Map();
  relaunchCount = 0;
}
