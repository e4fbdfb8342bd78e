// The two ways of answering a message — one streamed reply, or a full agent turn — each acting
// on its tab's store only while it still holds the same conversation and abort controller.
import { playReplySound, speakAssistantReply } from "$features/speech";
import { recordPageParkEvent } from "$lib/diagnostics";
import { keAutoState } from "$features/ke-auto";
import { finishStreamReport, noteStreamDelta, startStreamReport, type TurnSendMarks } from "$lib/timing";
import { beginTurnTiming } from "$lib/timing/turnTimeline";
import { createAssistantMessage, createErrorMessage, createSystemCard, createSystemMessage, sendChatMessage, type ChatSendInput, type NormalizedUsage } from "$features/chat";
import { agentTools } from "$features/agent";
import { loadPart } from "$lib/ui";
import {
  stopGuards,
  handoverRefusal,
  isContextForcedHandover,
  startHandover,
  type CreateTarget,
  type HandoverPorts,
  type SessionStateDoc,
  needsApproval,
  resolveApproval,
  isFourthRound,
  mainDirtyReminder,
  stopNudgeSafetyNetNotice,
  wakeNoticeText,
  wakeScheduler,
  type ApprovalDecision,
  type SandboxBlock,
} from "$features/agent-guards";
import { runAgenticLoop, type AgenticLoopOptions, type ModelMessage } from "./loop";
import { runAutoModeTurn } from "./autoModeSupervisor";
import { refreshCodexUsage } from "./codexUsage";
import { roundHold } from "./roundHold";
import { knownUserFolders } from "./executors/userFolders";
import { beginThinking, noteThinkingMessage, type TurnFinishOps } from "./turnFinish";
import type { RunnerStore } from "./runnerStore";
export { createTurnFinish } from "./turnFinish";
import type { LoopToolCall, ToolOutcome } from "./types";
import type { ToolContext } from "./types";
import { missionRulesOf } from "./missionHooks";
import { isFinalGateDue, observeFinalGate, remindFinalGate } from "./finalGate";

export const STOP_NUDGE_WAKE_BYPASS_MAX_MS = 180_000;
/** The answer of a question this window has no card for: the user was never asked. */
export const QUESTION_NOT_SHOWN_TEXT =
  "La question n'a pas pu être affichée à l'utilisateur : aucune réponse n'a été donnée. Ne présume pas de sa décision ; poursuis sans elle ou explique ce qui bloque dans ta réponse.";
export const LOOP_BUDGET_MAX = 50;
export const STOP_NUDGE_COST = 4;

export interface RunnerContext {
  chatStore: RunnerStore;
  requestToolApproval(call: LoopToolCall): Promise<ApprovalDecision>;
  requestSandboxEscalation?(call: LoopToolCall, blocked: SandboxBlock): Promise<boolean>;
  requestToolUserChoice?(call: LoopToolCall): Promise<{ answer?: string; invalid_call?: string }>;
  requestConversationHandover?(call: LoopToolCall): Promise<{ ok: boolean; summary?: string; error?: string }>;
  /** The view's compact handoff tab creator and the tab stores, for a model-asked handover. */
  createCompactHandoffTab?: CreateTarget;
  handoverPorts?: HandoverPorts;
  currentMainDirtyFiles?(): readonly string[];
  takeContextWarningForLlm?(): string | null;
  /** The view's stream flush; without one each delta is written to the message at once. */
  stream?: { append(delta: string): void; flush(): void };
  welcomeMissionPending?: boolean;
  /** The default trust setting (`/trust default on`). */
  defaultTrustOn?: boolean;
  /** The autonomous mode's next step once a turn is over. */
  maybeKeAutoContinue?(toolRan: boolean): void;
  handoverToolCalled?: boolean;
  /** Test seams: the streaming send and the tool runner. */
  send?: (input: ChatSendInput) => Promise<void>;
  runTool?: (call: LoopToolCall, context: ToolContext) => Promise<ToolOutcome>;
}

export const affordableNudges = (spent: number): number => Math.max(0, Math.floor((LOOP_BUDGET_MAX - spent) / STOP_NUDGE_COST));

function addUsage(a: NormalizedUsage, b: NormalizedUsage): NormalizedUsage {
  const sum: NormalizedUsage = { tok_in: a.tok_in + b.tok_in, tok_cr: a.tok_cr + b.tok_cr, tok_cw: a.tok_cw + b.tok_cw, tok_out: a.tok_out + b.tok_out };
  if (a.reasoning_tokens != null || b.reasoning_tokens != null) sum.reasoning_tokens = (a.reasoning_tokens ?? 0) + (b.reasoning_tokens ?? 0);
  return sum;
}

let lastOffered = new Map<string, string[]>();

/** The "tools_offered" park event when a conversation's tool list changed; the list unchanged. */
export function recordToolsOffered<T extends { name?: unknown }>(convId: string, tools: readonly T[]): readonly T[] {
  const sorted = tools.map((t) => (typeof t?.name === "string" ? t.name : "?")).sort();
  const before = lastOffered.get(convId);
  if (before && before.join("\n") === sorted.join("\n")) return tools;
  lastOffered.set(convId, sorted);
  recordPageParkEvent("tools_offered", {
    conv_id: convId,
    count: sorted.length,
    names: sorted,
    added: before ? sorted.filter((n) => !before.includes(n)) : null,
    removed: before ? before.filter((n) => !sorted.includes(n)) : null,
  });
  return tools;
}

export function resetRunnersForTests(): void {
  lastOffered = new Map();
}

export function createChatRunners(ctx: RunnerContext, finish: TurnFinishOps) {
  const store = ctx.chatStore;
  const send = ctx.send ?? sendChatMessage;

  const staleGuard = (controller: AbortController) => {
    const convId = store.convId;
    return () => store.convId !== convId || store.abortController !== controller;
  };

  const flushStream = () => ctx.stream?.flush();
  const appendDelta = (delta: string) => {
    let last = store.messages[store.messages.length - 1];
    if (!last || last.type !== "assistant" || !last.streaming) {
      flushStream();
      last = createAssistantMessage();
      store.messages.push(last);
    }
    if (ctx.stream) ctx.stream.append(delta);
    else last.content += delta;
  };

  // Each model round's usage lands on its assistant message; a round whose empty message was
  // dropped adds to the one before, so the conversation's total stays true.
  const recordRoundUsage = (usage: NormalizedUsage) => {
    const newest = [...store.messages].reverse().find((m) => m.type === "assistant");
    if (!newest) return;
    const before = newest.usage as NormalizedUsage | undefined;
    newest.usage = before && !newest.streaming ? addUsage(before, usage) : { ...usage };
  };

  const closeStreaming = () => {
    flushStream();
    const last = store.messages[store.messages.length - 1];
    if (last && last.type === "assistant" && last.streaming) {
      if (!last.content.trim()) store.messages.pop();
      else {
        last.streaming = false;
        void speakAssistantReply(last);
      }
    }
  };

  async function runSimpleChat(controller: AbortController, apiKey: string, messages: unknown[], marks?: TurnSendMarks): Promise<void> {
    const stale = staleGuard(controller);
    const turn = beginTurnTiming("simple_chat", marks);
    startStreamReport(store.convId);
    const started = performance.now();
    let firstContent: number | null = null;
    try {
      await send({
        apiKey,
        model: store.selectedModel,
        convId: store.convId,
        messageIndex: store.messageIndex,
        messages,
        system: store.systemPrompt,
        userContext: store.userContext,
        availableModels: store.availableModels,
        codexEnabled: store.codexEnabled,
        abortController: controller,
        onTextDelta: (d) => {
          if (stale()) return;
          firstContent ??= performance.now();
          turn.firstContent();
          noteStreamDelta(d);
          appendDelta(d);
        },
        onTimelineMark: (key, ms) => turn.streamMark(key, ms),
        onToolUse: () => {},
        onMessageStop: () => {
          if (stale()) return;
          finish.finalizeAssistantMessage();
          if (store.codexEnabled) void refreshCodexUsage(true);
        },
        onUsageSummary: (usage) => {
          if (!stale()) recordRoundUsage(usage);
        },
        onError: (err) => {
          if (!stale()) finish.handleStreamError(err, "chat.sse");
        },
        onDone: () => {
          if (stale()) return;
          store.abortController = null;
          finish.finalizeAssistantMessage();
          const total = performance.now() - started;
          const newest = [...store.messages].reverse().find((m) => m.type === "assistant");
          void turn.finish({
            totalMs: total,
            ttfcMs: firstContent == null ? null : firstContent - started,
            llmMs: total,
            systemMs: 0,
            waitMs: 0,
            clientMs: 0,
            rounds: 1,
            toolCount: 0,
          }).then((timing) => {
            if (newest) newest.turnTiming = timing;
          });
        },
      });
    } catch {
      if (!stale()) {
        store.chatState = "idle";
        store.abortController = null;
      }
    }
    if (!stale() && store.chatState === "streaming") {
      console.warn("[chat] runSimpleChat: stuck in streaming after SSE end — safety finalize");
      finish.finalizeAssistantMessage();
      store.abortController = null;
    }
  }

  async function runAgenticChat(
    controller: AbortController,
    apiKey: string,
    baseMessages: ModelMessage[],
    projectPath: string,
    _checkoutSkillActive = false,
    _userInitiated = false,
    marks?: TurnSendMarks,
  ): Promise<void> {
    const stale = staleGuard(controller);
    const turn = beginTurnTiming("agentic_chat", marks);
    startStreamReport(store.convId);
    roundHold.beginTurn(store.convId);
    const tools = (agentTools.loaded ?? (await loadPart(agentTools))).toolsForModel(store.selectedModel, store.codexEnabled);
    const { decideStopReminder, WELCOME_MISSION_REMINDER } = stopGuards.loaded ?? (await loadPart(stopGuards));
    recordToolsOffered(store.convId, tools as readonly { name?: unknown }[]);
    let toolRan = false;
    let finishReason: string | null = null;
    let welcomeArtifactWritten = false;
    let welcomeMissionDeclared = false;
    let lastText = "";
    let suppression: string | null = null;
    const mission = missionRulesOf(store);
    const guard =
      <A extends unknown[]>(fn: (...a: A) => void) =>
      (...a: A) => {
        if (!stale()) fn(...a);
      };

    const options: AgenticLoopOptions = {
      apiKey,
      model: store.selectedModel,
      availableModels: store.availableModels,
      codexEnabled: store.codexEnabled,
      convId: store.convId,
      baseMessages,
      system: store.systemPrompt,
      userContext: store.userContext,
      tools,
      projectPath,
      abortController: controller,
      maxStopNudges: Math.max(1, store.stopNudgeCount + affordableNudges(store.loopBudgetSpent)),
      initialStopNudges: store.stopNudgeCount,
      initialLastSterileText: store.lastSterileText,
      send,
      runTool: ctx.runTool,
      ...mission?.limits,
      requestApproval: (call) =>
        resolveApproval(
          call,
          needsApproval(call, { convId: store.convId, projectPath, realDocumentFolders: knownUserFolders() }),
          store,
          () => ctx.requestToolApproval(call),
          (text) => store.messages.push(createSystemCard(text)),
          ctx.defaultTrustOn === true,
        ),
      approvedByTrust: (call) =>
        store.trustMode && !needsApproval(call, { convId: store.convId, projectPath, realDocumentFolders: knownUserFolders() }).oneShot,
      requestSandboxEscalation: (call, blocked) => ctx.requestSandboxEscalation?.(call, blocked) ?? Promise.resolve(false),
      requestUserChoice: (call) => ctx.requestToolUserChoice?.(call) ?? Promise.resolve({ invalid_call: QUESTION_NOT_SHOWN_TEXT }),
      requestConversationHandover: async (call) => {
        ctx.handoverToolCalled = true;
        if (ctx.requestConversationHandover) return ctx.requestConversationHandover(call);
        if (!ctx.createCompactHandoffTab || !ctx.handoverPorts) return { ok: false, error: "Passation indisponible dans cette fenêtre." };
        const refusal = handoverRefusal({
          userInitiated: false,
          contextForced: isContextForcedHandover({
            contextHandoverRequired: store.contextHandoverRequired,
            autoContextHandoverStatus: store.autoContextHandoverStatus ?? "idle",
          }),
          sessionState: (store.sessionState as SessionStateDoc | null) ?? null,
        });
        if (refusal) return { ok: false, error: refusal };
        return startHandover({ sourceConvId: store.convId, createTarget: ctx.createCompactHandoffTab }, ctx.handoverPorts);
      },
      shouldYield: () => (store.queuedSends?.length ?? 0) > 0 || store.contextHandoverRequired === true,
      buildAgenticReminder: (round) => {
        const dirty = round > 0 && isFourthRound(round) ? mainDirtyReminder(ctx.currentMainDirtyFiles?.() ?? []) : null;
        const warning = ctx.takeContextWarningForLlm?.() ?? null;
        const wrapped = warning ? `<sys>${warning}</sys>` : null;
        return wrapped && dirty ? `${wrapped}\n${dirty}` : (wrapped ?? dirty);
      },
      buildStopReminder: (n) => {
        const decision = decideStopReminder({
          nudgeCount: n,
          maxStopNudges: options.maxStopNudges ?? 12,
          lastText,
          sawToolCall: toolRan,
          autoNudge: store.autoNudge !== false,
          welcomeMissionPending: ctx.welcomeMissionPending === true,
          welcomeArtifactWritten,
          welcomeMissionDeclared,
          handoverToolCalled: ctx.handoverToolCalled === true,
          wakePendingSoon: wakeScheduler().hasPendingSoon(store.convId, STOP_NUDGE_WAKE_BYPASS_MAX_MS),
          handoverInFlight:
            (store.handoverState ?? "none") !== "none" ||
            store.handoverValidationInFlight === true ||
            store.handoverValidationStatus === "planning" ||
            store.handoverValidationStatus === "reworking",
          autoHandoffBootstrapActive: store.autoHandoffBootstrapActive === true,
          loopBudgetAffordable: store.loopBudgetSpent + STOP_NUDGE_COST <= LOOP_BUDGET_MAX,
          agentMission: mission ? { reminder: (input) => mission.reminder(input.lastText, input.nudgeCount - 1) } : null,
          managerLoopActive: store.managerLoopActive === true,
          chirurgienModeActive: store.chirurgienModeActive === true,
          keFixExecutor: false,
          sessionState: (store.sessionState as never) ?? null,
          keAutoActive: keAutoState().isActive(),
          keAutoSnapshot: keAutoState().isActive() ? keAutoState().snapshot() : null,
          memoryTurnActive: store.memoryTurnActive === true,
          memoryMessages: store.messages.map((m) => ({ role: m.type, content: m.content, toolEvent: m.toolEvent as never, isError: m.isError === true })),
          now: new Date(),
        });
        suppression = decision.suppression;
        return decision.reminder;
      },
      stopNudgeSuppressionReason: () => suppression,
      onSterileState: guard(({ stopNudges, lastSterileText }) => {
        store.stopNudgeCount = stopNudges;
        store.lastSterileText = lastSterileText;
      }),
      onStopNudge: guard((_count, _max, reminder) => {
        if (reminder === WELCOME_MISSION_REMINDER) return;
        store.loopBudgetSpent = Math.min(LOOP_BUDGET_MAX, store.loopBudgetSpent + STOP_NUDGE_COST);
        store.messages.push(createSystemMessage(wakeNoticeText(reminder)));
      }),
      onStopNudgeExhausted: guard((count) => store.messages.push(createSystemMessage(stopNudgeSafetyNetNotice(count)))),
      onAgenticReminder: guard((_round, text) => store.messages.push(createSystemMessage(wakeNoticeText(text)))),
      onSoftWarn: guard((round, cap) =>
        store.messages.push(
          createSystemMessage(cap != null ? `⚠️ ${round}+ tours d'outils — l'IA continue (cap dur : ${cap}).` : `⚠️ ${round}+ tours d'outils — l'IA continue (aucun cap dur).`),
        ),
      ),
      transportAbort: {
        managerMode: () => store.managerLoopActive === true,
        contextTokens: () => store.lastContextTokens ?? null,
        onRecoveryNotice: (text, code) => {
          if (!stale()) store.messages.push(createErrorMessage(text, code ?? undefined));
        },
      },
      appGatePending: () => (store.pendingUserChoice?.callId ?? "").startsWith("kefix-final-gate-"),
      finalGateDue: () => isFinalGateDue(store.convId),
      onEmptyTurnWithFinalGateDue: guard(() => void remindFinalGate(store)),
      onRoundStart: guard((round) => {
        flushStream();
        if (round >= 1) store.messages.push(createAssistantMessage());
      }),
      onAssistantTextDelta: guard((d) => {
        if (store.thinkingActive) store.thinkingCollapsed = true;
        turn.firstContent();
        noteStreamDelta(d);
        appendDelta(d);
      }),
      onTimelineMark: (key, ms) => turn.streamMark(key, ms),
      onAgenticRoundMark: (mark) => turn.roundMark(mark),
      onThinkingStart: guard(() => beginThinking(store)),
      onThinkingDelta: guard((d) => {
        noteThinkingMessage(store);
        store.thinkingText = (store.thinkingText ?? "") + d;
        store.thinkingActive = true;
      }),
      onUsageSummary: guard((usage) => recordRoundUsage(usage)),
      onGroundingMetadata: guard((m) => finish.attachGroundingToLastAssistant(m as never)),
      onCodexInputSnapshot: guard((items) => {
        const assistants = store.messages.filter((m) => m.type === "assistant");
        for (const m of assistants) delete m._codex_input_snapshot;
        const last = assistants.at(-1);
        if (last) last._codex_input_snapshot = items;
      }),
      onAssistantText: guard((text, { forcedRoundViolation }) => {
        lastText = text;
        const last = store.messages[store.messages.length - 1];
        if (forcedRoundViolation && last && last.type === "assistant") {
          last.streaming = false;
          last.hidden = true;
          last.suppressed = "forced_round_text";
        } else closeStreaming();
      }),
      onToolEvent: guard((event) => {
        closeStreaming();
        toolRan = true;
        if ((event.status === "success" || event.status === "error") && typeof event.result === "string")
          observeFinalGate(typeof event.input.command === "string" ? event.input.command : "", event.result, store.convId);
        if (ctx.welcomeMissionPending && event.status === "success") {
          if (event.name === "edit_file" || event.name === "create_file") {
            welcomeArtifactWritten = true;
            globalThis.dispatchEvent?.(new CustomEvent("zentrova:welcome-turn-edit", { detail: { convId: store.convId } }));
          } else if (event.name === "welcome_mission_done" && !event.isError) welcomeMissionDeclared = true;
        }
        finish.handleToolEvent(event);
      }),
      onTurnTiming: guard((timing) => {
        const newest = [...store.messages].reverse().find((m) => m.type === "assistant");
        void turn.finish(timing).then((record) => {
          if (newest) newest.turnTiming = record;
        });
      }),
      onError: guard((err) => finish.handleStreamError(err, "chat.agentic")),
      onFinish: guard((reason) => {
        finishReason = reason;
        const newest = [...store.messages].reverse().find((m) => m.type === "assistant");
        if (newest) newest.stopReason = reason;
      }),
      onDone: guard(() => {
        store.abortController = null;
        store.thinkingActive = false;
        store.chatState = "idle";
        store.messageIndex += 1;
        closeStreaming();
        const reply = [...store.messages].reverse().find((m) => m.type === "assistant");
        void finishStreamReport({ outcome: "ok", finalChars: reply?.content.length ?? 0, msgId: reply?.id ?? null });
        void playReplySound();
        if (store.codexEnabled) void refreshCodexUsage(true);
        if (finishReason !== "repeated_tool") ctx.maybeKeAutoContinue?.(toolRan);
      }),
    };

    try {
      await runAutoModeTurn(options, runAgenticLoop);
    } catch (err) {
      if (!stale()) {
        store.chatState = "idle";
        store.abortController = null;
      }
      console.error("[chat] runAgenticLoop crashed:", err);
    }
    if (!stale() && store.chatState === "streaming") {
      console.warn("[chat] runAgenticChat: stuck in streaming after loop end — safety finalize");
      finish.finalizeAssistantMessage();
      store.abortController = null;
    }
  }

  return { runSimpleChat, runAgenticChat };
}
