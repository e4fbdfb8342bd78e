// Self-wakes: timers per wake, firing on time or on background-job end, kept across reloads.
// Several windows share one storage key; each window rewrites only its own wakes (tagged with
// its window label) so no window loses another's pending wakes.
import { recordPageParkEvent } from "$lib/diagnostics";
import { currentLabel } from "$lib/bridge";
import { uploadCeilingExplanation } from "$features/chat";
import { hasBuildFailureMarker } from "./shellRules";
import { readKey, writeKey } from "./storage";
import { reportUserFacingError } from "./userErrors";

export const SELF_WAKE_STORAGE_KEY = "kelvra.selfWake.pending.v2";
export const SELF_WAKE_EVENT = "zentrova:self-wake";
const MAX_SECONDS = 86_400;
const EXPIRY_MS = 1_800_000;
const RECENT_MAX = 50;
const TOKEN_ALPHABET = "abcdefghjkmnpqrstuvwxyz23456789";

export interface Wake {
  id: string;
  token: string;
  convId: string;
  reason: string;
  kind: "delay" | "bg";
  fireAt: number | null;
  jobId: string | null;
  abortJobId: string | null;
}

export type WakeStatus = "fired" | "expired" | "cancelled";
export interface CompletedWake extends Wake {
  status: WakeStatus;
  completedAt: number;
}

export interface BgJob {
  id: string;
  status: string;
  stdout?: string | null;
  stderr?: string | null;
}

export type OverwriteResolution =
  | { kind: "none" }
  | { kind: "stale"; token: string }
  | { kind: "applied"; replaced: Wake }
  | { kind: "mismatch"; token: string; armed: Wake };

export interface SelfWakeDetail {
  wakeId: string;
  convId: string;
  reason: string;
  kind: "delay" | "bg";
}

export interface TransportAbortInput {
  reason: string | null | undefined;
  silent: boolean;
  managerMode: boolean;
  convId: string;
  contextTokens: number | null;
}

export interface TransportAbortResult {
  reason: string | null | undefined;
  silent: boolean;
  recovery: "none" | "wake_armed" | "wake_already_armed" | "wake_refused";
  notice: string | null;
  code: string | null;
}

export interface WakeSchedulerOptions {
  now?: () => number;
  windowLabel?: string;
  random?: () => number;
  dispatch?: (detail: SelfWakeDetail) => void;
}

interface StoredWake extends Wake {
  window?: string;
}

const clampSeconds = (s: number): number => Math.min(MAX_SECONDS, Math.max(1, Math.round(s)));

function isWakeRecord(v: unknown): v is StoredWake {
  if (!v || typeof v !== "object") return false;
  const w = v as Record<string, unknown>;
  const textOrNull = (x: unknown) => x === null || typeof x === "string";
  return (
    typeof w.id === "string" &&
    typeof w.token === "string" &&
    typeof w.convId === "string" &&
    typeof w.reason === "string" &&
    (w.kind === "delay" || w.kind === "bg") &&
    (w.fireAt === null || typeof w.fireAt === "number") &&
    textOrNull(w.jobId) &&
    textOrNull(w.abortJobId)
  );
}

function readStored(): StoredWake[] {
  const text = readKey(SELF_WAKE_STORAGE_KEY);
  if (!text) return [];
  try {
    const parsed: unknown = JSON.parse(text);
    return Array.isArray(parsed) ? parsed.filter(isWakeRecord) : [];
  } catch {
    return [];
  }
}

function defaultDispatch(detail: SelfWakeDetail): void {
  try {
    const target = globalThis as unknown as EventTarget & { CustomEvent?: typeof CustomEvent };
    if (typeof target.dispatchEvent === "function" && typeof CustomEvent === "function") {
      target.dispatchEvent(new CustomEvent(SELF_WAKE_EVENT, { detail }));
    }
  } catch {
    /* no window to tell */
  }
}

function labelOrMain(): string {
  try {
    return currentLabel();
  } catch {
    return "main";
  }
}

export function createWakeScheduler(options: WakeSchedulerOptions = {}) {
  const now = options.now ?? Date.now;
  const random = options.random ?? Math.random;
  const dispatch = options.dispatch ?? defaultDispatch;
  const label = options.windowLabel ?? labelOrMain();
  let seq = 0;
  let pending: Wake[] = [];
  let recent: CompletedWake[] = [];
  const timers = new Map<string, ReturnType<typeof setTimeout>>();
  const listeners = new Set<(list: readonly Wake[]) => void>();
  const cancelListeners = new Set<(gone: readonly Wake[]) => void>();

  const strip = (w: StoredWake): Wake => ({
    id: w.id,
    token: w.token,
    convId: w.convId,
    reason: w.reason,
    kind: w.kind,
    fireAt: w.fireAt,
    jobId: w.jobId,
    abortJobId: w.abortJobId,
  });

  const persist = (): void => {
    const others = readStored().filter((w) => (w.window ?? "main") !== label);
    const mine: StoredWake[] = pending.map((w) => ({ ...w, window: label }));
    const all = [...others, ...mine];
    writeKey(SELF_WAKE_STORAGE_KEY, all.length ? JSON.stringify(all) : null);
  };

  const notify = (): void => {
    persist();
    const snapshot = [...pending];
    for (const l of listeners) {
      try {
        l(snapshot);
      } catch {
        /* a listener never stops the scheduler */
      }
    }
  };

  const remember = (w: Wake, status: WakeStatus): void => {
    recent = [{ ...w, status, completedAt: now() }, ...recent].slice(0, RECENT_MAX);
  };

  const clearTimer = (id: string): void => {
    const t = timers.get(id);
    if (t !== undefined) clearTimeout(t);
    timers.delete(id);
  };

  const arm = (w: Wake): void => {
    clearTimer(w.id);
    if (w.fireAt == null) return;
    timers.set(
      w.id,
      setTimeout(() => fire(w.id), Math.max(0, w.fireAt - now())),
    );
  };

  const newToken = (): string => {
    const taken = new Set(pending.map((w) => w.token));
    for (;;) {
      let t = "w";
      for (let i = 0; i < 3; i++) t += TOKEN_ALPHABET[Math.floor(random() * TOKEN_ALPHABET.length)] ?? "a";
      if (!taken.has(t)) return t;
    }
  };

  const create = (fields: Omit<Wake, "id" | "token">): Wake => {
    seq += 1;
    const w: Wake = { id: `wake-${seq}-${now()}`, token: newToken(), ...fields };
    pending.push(w);
    arm(w);
    notify();
    return w;
  };

  const unboundFor = (convId: string): Wake[] => pending.filter((w) => w.convId === convId && w.jobId == null);

  const whenText = (w: Wake): string => {
    const s = w.fireAt == null ? 0 : Math.max(0, Math.round((w.fireAt - now()) / 1000));
    if (w.kind === "delay") return `dans ${s} s`;
    return w.fireAt != null ? `à la fin de la tâche de fond, ou dans ${s} s au plus tard` : "à la fin de la tâche de fond";
  };

  const capRefusal = (convId: string): { error: string } | null => {
    const w = unboundFor(convId)[0];
    if (!w) return null;
    return {
      error:
        `Réveil refusé : un réveil est déjà armé pour cette conversation — « ${w.reason} » (${whenText(w)}). Attends qu'il aboutisse : il te ré-engagera tout seul.\n` +
        `Si tu veux malgré tout le remplacer par le tien, rappelle schedule_wakeup avec overwrite:"${w.token}". ⚠️ Cela SUPPRIME définitivement le réveil « ${w.reason} » — il ne partira jamais, et ce qu'il devait surveiller ne sera plus surveillé. À n'utiliser que si tu es certain que ce réveil est devenu inutile.`,
    };
  };

  function fire(id: string, extra?: string): boolean {
    const w = pending.find((p) => p.id === id);
    if (!w) return false;
    pending = pending.filter((p) => p.id !== id);
    clearTimer(id);
    remember(w, "fired");
    notify();
    dispatch({ wakeId: w.id, convId: w.convId, kind: w.kind, reason: extra ? `${w.reason}\n${extra}` : w.reason });
    return true;
  }

  const cancelled = (gone: readonly Wake[]): void => {
    notify();
    for (const l of cancelListeners) {
      try {
        l(gone);
      } catch {
        /* a listener never stops the scheduler */
      }
    }
  };

  const removeAs = (ids: ReadonlySet<string>, status: WakeStatus): Wake[] => {
    const gone = pending.filter((w) => ids.has(w.id));
    for (const w of gone) {
      clearTimer(w.id);
      remember(w, status);
    }
    pending = pending.filter((w) => !ids.has(w.id));
    return gone;
  };

  // Start-up: adopt this window's persisted wakes, drop the long-overdue ones.
  {
    const t = now();
    const stored = readStored().filter((w) => (w.window ?? "main") === label).map(strip);
    const expired = stored.filter((w) => w.fireAt != null && w.fireAt < t - EXPIRY_MS);
    pending = stored.filter((w) => !expired.includes(w));
    for (const w of expired) remember(w, "expired");
    if (expired.length) {
      persist();
      recordPageParkEvent("chat_queue", {
        action: "self_wake_expired",
        wakes: expired.map((w) => ({ conv_id: w.convId, reason: w.reason, overdue_ms: t - (w.fireAt ?? t) })),
      });
    }
    for (const w of pending) arm(w);
  }

  const api = {
    scheduleDelay(convId: string, reason: string, seconds: number): Wake | { error: string } {
      const refusal = capRefusal(convId);
      if (refusal) return refusal;
      const s = clampSeconds(Number.isFinite(seconds) ? seconds : 1);
      return create({ convId, reason, kind: "delay", fireAt: now() + s * 1000, jobId: null, abortJobId: null });
    },

    scheduleBgWait(
      convId: string,
      reason: string,
      jobId?: string | null,
      timeoutSeconds?: number | null,
      abortJobId?: string | null,
    ): Wake | { error: string } {
      if (!jobId) {
        const refusal = capRefusal(convId);
        if (refusal) return refusal;
      }
      const timeout =
        typeof timeoutSeconds === "number" && Number.isFinite(timeoutSeconds) && timeoutSeconds > 0 ? clampSeconds(timeoutSeconds) : null;
      return create({
        convId,
        reason,
        kind: "bg",
        fireAt: timeout == null ? null : now() + timeout * 1000,
        jobId: jobId || null,
        abortJobId: abortJobId || null,
      });
    },

    resolveOverwrite(convId: string, token?: string | null): OverwriteResolution {
      if (!token) return { kind: "none" };
      const unbound = unboundFor(convId);
      if (!unbound.length) return { kind: "stale", token };
      const match = unbound.find((w) => w.token === token);
      if (match) {
        api.cancel(match.id);
        return { kind: "applied", replaced: match };
      }
      return { kind: "mismatch", token, armed: unbound[0]! };
    },

    notifyBgIdle(): void {
      for (const w of pending.filter((p) => p.kind === "bg")) fire(w.id);
    },

    fireFinishedBgWakes(jobs: readonly BgJob[]): Wake[] {
      const running = new Set(jobs.filter((j) => j.status === "running").map((j) => j.id));
      const byId = new Map(jobs.map((j) => [j.id, j]));
      const fired: Wake[] = [];
      for (const w of pending.filter((p) => p.kind === "bg")) {
        const done = w.jobId != null && !running.has(w.jobId);
        const abortJob = w.abortJobId != null ? byId.get(w.abortJobId) : undefined;
        const aborted =
          w.abortJobId != null && (!running.has(w.abortJobId) || hasBuildFailureMarker(abortJob?.stdout, abortJob?.stderr));
        if (!done && !aborted) continue;
        const extra = !done
          ? `⚠️ Ce réveil ne part PAS parce que l'attente a abouti : le job \`${w.abortJobId}\` qui devait produire ce que tu attendais est sorti, ou son build a échoué — ce que tu attendais n'arrivera pas. Lis sa sortie (\`bash_bg_status\` sur ce job) AVANT de relancer quoi que ce soit : relancer à l'identique reproduira le même échec.`
          : undefined;
        if (fire(w.id, extra)) fired.push(w);
      }
      return fired;
    },

    pendingFor: (convId: string): Wake[] => pending.filter((w) => w.convId === convId),
    recentFor: (convId: string, count = 5): CompletedWake[] => recent.filter((w) => w.convId === convId).slice(0, count),
    summaryFor(convId: string, count = 5) {
      return { pending: api.pendingFor(convId), recent: api.recentFor(convId, count) };
    },
    hasPending: (convId: string): boolean => pending.some((w) => w.convId === convId),
    /** Whether any wake waits on background jobs (the job poller runs only then). */
    hasAnyBgWait: (): boolean => pending.some((w) => w.kind === "bg" && (w.jobId != null || w.abortJobId != null)),
    /** Whether any wake of kind "bg" is pending, bound to a job or not. */
    hasPendingBg: (): boolean => pending.some((w) => w.kind === "bg"),
    hasPendingOrFiredSince: (convId: string, since: number): boolean =>
      api.hasPending(convId) || recent.some((w) => w.convId === convId && w.status === "fired" && w.completedAt >= since),
    hasPendingSoon(convId: string, windowMs: number, at: number = now()): boolean {
      const limit = at + Math.max(0, windowMs);
      return pending.some((w) => w.convId === convId && w.fireAt != null && w.fireAt <= limit);
    },

    transferConv(from: string, to: string): Wake[] {
      if (!from || !to || from === to) return [];
      const moved = pending.filter((w) => w.convId === from);
      for (const w of moved) {
        w.convId = to;
        arm(w);
      }
      if (moved.length) notify();
      return moved;
    },

    fireNow: (id: string): boolean => fire(id),

    cancel(id: string): boolean {
      if (!pending.some((w) => w.id === id)) return false;
      cancelled(removeAs(new Set([id]), "cancelled"));
      return true;
    },

    cancelAll(convId?: string | null): number {
      const ids = new Set(pending.filter((w) => !convId || w.convId === convId).map((w) => w.id));
      if (!ids.size) return 0;
      cancelled(removeAs(ids, "cancelled"));
      return ids.size;
    },

    /** Told of every wake cancelled, so that what waits for it (a back-end waiter) can stop too. */
    onCancelled(listener: (gone: readonly Wake[]) => void): () => void {
      cancelListeners.add(listener);
      return () => cancelListeners.delete(listener);
    },

    onPendingChange(listener: (list: readonly Wake[]) => void): () => void {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },

    recoverTransportAbort(input: TransportAbortInput): TransportAbortResult {
      const reason = input.reason;
      const infra = reason === "idle_timeout" || reason === "connect_timeout" || reason === "stall_recovery";
      let recovery: TransportAbortResult["recovery"] = "none";
      let refusal: string | null = null;
      if (infra && input.managerMode) {
        if (api.hasPending(input.convId)) recovery = "wake_already_armed";
        else {
          const r = api.scheduleDelay(input.convId, "récupération après abandon transport", 60);
          if ("error" in r) {
            recovery = "wake_refused";
            refusal = r.error;
          } else recovery = "wake_armed";
        }
      }
      recordPageParkEvent("turn_aborted", {
        reason: reason || "unknown_internal",
        silent: input.silent,
        manager_mode: input.managerMode,
        context_tokens: input.contextTokens,
        infra,
        recovery,
      });
      if (!infra) return { reason, silent: input.silent, recovery, notice: null, code: null };
      const label =
        reason === "connect_timeout"
          ? "aucun octet du serveur en 65 s"
          : reason === "idle_timeout"
            ? "flux muet 30 s"
            : "tour figé, coupé par le watchdog";
      const parts = [`Tour abandonné par l’app — ${label}.`];
      if (reason === "connect_timeout") parts.push(uploadCeilingExplanation(65_000) ?? "");
      if (input.managerMode) {
        if (recovery === "wake_armed")
          parts.push("Reprise de la ronde dans 60 s (réveil « récupération après abandon transport » armé).");
        else if (recovery === "wake_already_armed")
          parts.push("Un réveil était déjà armé sur cette conversation : c’est lui qui reprendra la main.");
        else
          parts.push(
            "🛑 Aucun réveil n’a pu être armé — la ronde ne reprendra pas seule. " + (refusal ?? "").split("\n")[0]!.trim(),
          );
      }
      const notice = parts.filter((p) => p.trim() !== "").join(" ");
      const code = reason === "stall_recovery" ? "chat_stream_error" : "chat_sse_timeout";
      const message =
        `Abandon transport ${reason} en mode manager — récupération ${recovery}` + (refusal ? ` : ${refusal}` : "");
      const report = reportUserFacingError("chat.agentic", new Error(message), { code, userMessage: notice });
      return { reason, silent: input.silent, recovery, notice: report.userMessage, code };
    },

    /** Test and teardown aid: clears this scheduler's timers without touching storage. */
    dispose(): void {
      for (const id of [...timers.keys()]) clearTimer(id);
      listeners.clear();
      cancelListeners.clear();
    },
  };
  return api;
}

export type WakeScheduler = ReturnType<typeof createWakeScheduler>;

let pageScheduler: WakeScheduler | null = null;

/** The page's one scheduler, created on first use. */
export function wakeScheduler(): WakeScheduler {
  return (pageScheduler ??= createWakeScheduler());
}

export function firstLinesClip(text: string, lines = 5, max = 240): string {
  const kept = text.replace(/\r\n/g, "\n").split("\n").slice(0, lines).join("\n");
  return kept.length > max ? kept.slice(0, max) + "…" : kept;
}

export function plainTypography(text: string): string {
  return text
    .replace(/[\u00a0\u202f]/g, " ")
    .replace(/[\u2018\u2019]/g, "'")
    .replace(/[\u201c\u201d]/g, '"')
    .replace(/[\u2013\u2014]/g, "-");
}

// One scheduler per page, made when the module loads so due wakes fire right after a reload.
if (typeof window !== "undefined") pageScheduler = createWakeScheduler();
