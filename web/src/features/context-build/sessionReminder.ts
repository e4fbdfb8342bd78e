// The session reminder merged into the last user message of every agent turn: the clock, the
// working folder, the runtime (model, transport, mode), the wake-ups, the main worktree's
// uncommitted files, and now and then the session-state summary.
import { getSessionStateReminderEnabled, getSessionStateTokenBatch } from "$lib/settings";
import {
  buildTurnReminder,
  cwdPart,
  hasForgedSystemTag,
  sessionStateBatchDue,
  wakeStatusPart,
  type GuardMessage,
} from "$features/agent-guards";
import { mergeSysPrefixes, type TranscriptMessage } from "$features/chat";
import { asGuardMessage } from "./forwarded";
import { services } from "./services";
import type { ExecutionMode } from "./types";

export interface ReminderState {
  suspiciousTagSeen: boolean;
  scannedUpToIndex: number;
  lastInjectedCwd: string | null;
  lastAnnouncedWakeAt: number;
  lastInjectedRuntimeState: RuntimeState | null;
  lastSessionStateBatchTokens: number;
}

export interface RuntimeState {
  model: string;
  modelId: string;
  transport: "saas" | "codex" | "cld";
  mode: ExecutionMode;
}

const reminderStates = new Map<string, ReminderState>();

export function reminderStateFor(convId: string): ReminderState {
  let state = reminderStates.get(convId);
  if (!state) {
    state = {
      suspiciousTagSeen: false,
      scannedUpToIndex: 0,
      lastInjectedCwd: null,
      lastAnnouncedWakeAt: 0,
      lastInjectedRuntimeState: null,
      lastSessionStateBatchTokens: 0,
    };
    reminderStates.set(convId, state);
  }
  return state;
}

const TRANSPORT_NAMES: Record<RuntimeState["transport"], string> = { saas: "SaaS", codex: "OpenAI", cld: "CLD" };
const MODE_NAMES: Record<ExecutionMode, string> = { chat: "Chat", agent: "Agent" };

export function runtimeStateOf(store: { selectedModel: string; availableModels: any[]; codexEnabled: boolean; executionMode: ExecutionMode }): RuntimeState {
  const entry = (store.availableModels ?? []).find((m) => m?.id === store.selectedModel);
  const display = typeof entry?.display_name === "string" && entry.display_name ? entry.display_name : store.selectedModel;
  return { model: display, modelId: store.selectedModel, transport: store.codexEnabled ? "codex" : "saas", mode: store.executionMode };
}

const modelText = (s: RuntimeState) => (s.model && s.model !== s.modelId ? `${s.model} (${s.modelId})` : s.modelId || s.model);

/** The full runtime line the first time, then only what changed ("" when nothing did). */
export function runtimeStateLine(current: RuntimeState, previous: RuntimeState | null): string {
  if (!previous) return `🤖 modèle=${modelText(current)} · transport=${TRANSPORT_NAMES[current.transport]} · mode=${MODE_NAMES[current.mode]}`;
  const changed: string[] = [];
  if (current.modelId !== previous.modelId || current.model !== previous.model) changed.push(`modèle=${modelText(current)}`);
  if (current.transport !== previous.transport) changed.push(`transport=${TRANSPORT_NAMES[current.transport]}`);
  if (current.mode !== previous.mode) changed.push(`mode=${MODE_NAMES[current.mode]}`);
  return changed.length ? `⚠️ état runtime CHANGÉ → ${changed.join(" · ")}` : "";
}

const usageTokens = (m: TranscriptMessage): number => {
  const u = (m.usage ?? {}) as Record<string, unknown>;
  const n = (k: string) => (typeof u[k] === "number" && Number.isFinite(u[k]) ? (u[k] as number) : 0);
  return n("tok_in") + n("tok_cr") + n("tok_cw") + n("tok_out") + n("reasoning_tokens");
};

export const sessionTokens = (messages: readonly TranscriptMessage[]): number =>
  messages.filter((m) => m.type === "assistant").reduce((sum, m) => sum + usageTokens(m), 0);

/** Merges a text into the prefix of the last user message; a new list, so the view refreshes. */
export function withSysPrefixOnLastUser(messages: readonly TranscriptMessage[], text: string): TranscriptMessage[] {
  for (let i = messages.length - 1; i >= 0; i--) {
    const m = messages[i]!;
    if (m.type !== "user") continue;
    const next = [...messages];
    next[i] = { ...m, systemTagPrefix: mergeSysPrefixes(m.systemTagPrefix, text) };
    return next;
  }
  return [...messages];
}

export interface SessionReminderInput {
  messages: TranscriptMessage[];
  convId: string;
  sessionState: Record<string, any> | null;
  dirtyFiles: readonly string[];
  workingFolder: string | null;
  runtime: RuntimeState;
  projectPath: string;
  /** Receives the text to merge into the last user message's prefix. */
  append(text: string): void;
  now?: Date;
}

export async function injectSessionReminder(input: SessionReminderInput): Promise<void> {
  const { messages, convId } = input;
  if (!convId || !messages.length) return;
  const state = reminderStateFor(convId);
  const guardMessages: GuardMessage[] = messages.map(asGuardMessage);
  let lastUser = -1;
  for (let i = messages.length - 1; i >= 0; i--)
    if (messages[i]!.type === "user") {
      lastUser = i;
      break;
    }
  if (lastUser < 0) return;

  if (hasForgedSystemTag(guardMessages, state.scannedUpToIndex)) state.suspiciousTagSeen = true;
  state.scannedUpToIndex = messages.length;

  const userCount = guardMessages.filter((m) => m.role === "user").length;
  const tokens = sessionTokens(messages);
  const batchDue = sessionStateBatchDue(tokens, state.lastSessionStateBatchTokens, getSessionStateTokenBatch());
  const now = input.now ?? new Date();

  const folder = (input.workingFolder ?? "").trim() || input.projectPath;
  const cwd = cwdPart(folder, state.lastInjectedCwd);
  const jobs = await services.runningJobs(convId).catch(() => []);
  const wake = wakeStatusPart(services.wakeSummary(convId), guardMessages, state.lastAnnouncedWakeAt, jobs, now.getTime());
  const runtimeLine = runtimeStateLine(input.runtime, state.lastInjectedRuntimeState);
  const enabled = getSessionStateReminderEnabled();

  const text = buildTurnReminder({
    suspicious: state.suspiciousTagSeen,
    sessionState: input.sessionState,
    dirtyFiles: input.dirtyFiles,
    userMessageCount: userCount,
    now,
    cwdPart: cwd?.part ?? null,
    wakePart: wake?.part ?? null,
    reminderEnabled: enabled,
    reminderDue: batchDue,
    runtimePart: runtimeLine || null,
  });
  input.append(text);

  if (batchDue && enabled) state.lastSessionStateBatchTokens = tokens;
  const suspicious = state.suspiciousTagSeen;
  state.suspiciousTagSeen = false;
  if (suspicious) {
    console.warn("[sessionReminder] suspicious-warning fired", {
      convId,
      messageIndex: lastUser,
      userMessageCount: userCount,
      phase: input.sessionState?.phase ?? null,
    });
    return;
  }
  if (wake) state.lastAnnouncedWakeAt = wake.announcedCompletedAt;
  if (runtimeLine) {
    console.info(state.lastInjectedRuntimeState ? "[sessionReminder] runtime state changed" : "[sessionReminder] runtime state injected", {
      convId,
      state: input.runtime,
    });
    state.lastInjectedRuntimeState = { ...input.runtime };
  }
  if (cwd) {
    console.info(state.lastInjectedCwd ? "[sessionReminder] cwd changed" : "[sessionReminder] cwd injected", { convId, cwd: cwd.cwd });
    state.lastInjectedCwd = folder;
  }
}

export function resetReminderStatesForTests(): void {
  reminderStates.clear();
}
