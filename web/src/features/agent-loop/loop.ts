// One agentic turn: request, stream, run the tool calls one after another, send the results
// back in one user message, round after round until a stop condition.
import { recordPageParkEvent } from "$lib/diagnostics";
import { isPerfToggleOn } from "$lib/tuning";
import { abortReasonOf, isQuietAbortReason, sendChatMessage, userTurn, type ChatSendInput } from "$features/chat";
import {
  needsApproval,
  recordDecision,
  escalateSandbox,
  notGrantedPrefix,
  storeHeavyResult,
  wakeScheduler,
  TOOL_REJECTED_RESULT,
  reportPageError,
  UNSAFE_DISABLED_TEXT,
  type ApprovalDecision,
  type SandboxBlock,
} from "$features/agent-guards";
import { isSterileRepeat } from "./similarity";
import { roundHold } from "./roundHold";
import { providerQuotaAnswer } from "./quotaAnswer";
import { materializeToolImage, persistToolResultImages } from "./toolImages";
import { executeToolWithTimeLimit, workflowRefusalFor } from "./dispatcher";
import type { ToolContext } from "./types";
import { runNoSandbox } from "./executors/shell";
import { userDocumentFolders } from "./executors/userFolders";
import { failure, type LoopToolCall, type ToolEvent, type ToolOutcome } from "./types";
import { gateAnswerText } from "./questionAnswer";

type Block = Record<string, unknown>;
export interface ModelMessage {
  role: "user" | "assistant";
  content: string | Block[];
  _codex_input_snapshot?: object[];
}

export type FinishKind = "aborted_internal" | "aborted_user" | undefined;

export interface AgenticLoopOptions {
  apiKey: string;
  model: string;
  availableModels: ChatSendInput["availableModels"];
  codexEnabled: boolean;
  convId: string;
  baseMessages: readonly ModelMessage[];
  system?: string;
  userContext?: string;
  tools: readonly unknown[];
  projectPath: string;
  abortController: AbortController;
  maxRounds?: number;
  maxRoundsText?: string;
  maxStopNudges?: number;
  initialStopNudges?: number;
  initialLastSterileText?: string | null;
  stopAfterToolError?: boolean;
  /** A reviewer's budget check: its first text is delivered once, then `graceRounds` more rounds run. */
  wrapUp?: { check(roundsDone: number, elapsedMs: number): string | null; graceRounds: number };

  requestApproval(call: LoopToolCall): Promise<ApprovalDecision>;
  /** Whether trust mode will approve this call without asking anyone. */
  approvedByTrust?(call: LoopToolCall): boolean;
  requestSandboxEscalation?(call: LoopToolCall, blocked: SandboxBlock): Promise<boolean>;
  requestUserChoice?(call: LoopToolCall): Promise<{ answer?: string; invalid_call?: string }>;
  requestConversationHandover?(call: LoopToolCall): Promise<{ ok: boolean; summary?: string; error?: string }>;
  buildStopReminder?(nextNudge: number): string | null;
  stopNudgeSuppressionReason?(): string | null;
  buildAgenticReminder?(round: number): string | null;
  buildToolErrorReminder?(): string | null;
  shouldYield?(): boolean;
  appGatePending?(): boolean;
  finalGateDue?(): boolean;
  wakeAuthorizesStop?(loopStartEpochMs: number): boolean;
  transportAbort?: { managerMode(): boolean; contextTokens(): number | null; onRecoveryNotice(text: string, code: string | null): void };

  onRoundStart?(round: number): void;
  onAssistantTextDelta?(text: string): void;
  onAssistantText?(text: string, info: { forcedRoundViolation: boolean }): void;
  onToolEvent?(event: ToolEvent): void;
  onThinkingStart?(): void;
  onThinkingDelta?(text: string): void;
  onThinkingStop?(): void;
  onGeminiThoughtSignature?(signature: string): void;
  onGroundingMetadata?(metadata: unknown): void;
  onCodexInputSnapshot?(items: object[]): void;
  onUsageSummary?: ChatSendInput["onUsageSummary"];
  onTimelineMark?(key: string, ms: number): void;
  onAgenticRoundMark?(mark: { round: number; key: string; at: number; toolName?: string; toolDurationMs?: number }): void;
  onSoftWarn?(round: number, cap: number | null): void;
  onStopNudge?(count: number, max: number, text: string): void;
  onStopNudgeExhausted?(count: number): void;
  onSterileState?(state: { stopNudges: number; lastSterileText: string | null }): void;
  onAgenticReminder?(round: number, text: string): void;
  onEmptyTurnWithFinalGateDue?(): void;
  onTurnTiming?(timing: TurnTiming): void;
  onFinish?(reason: string, kind?: FinishKind): void;
  onError?(error: Error): void;
  onDone?(): void;

  /** The streaming send; tests give a scripted one. */
  send?: (input: ChatSendInput) => Promise<void>;
  /** The tool runner; defaults to the dispatcher with its time limits. */
  runTool?: (call: LoopToolCall, context: ToolContext) => Promise<ToolOutcome>;
}

export interface TurnTiming {
  totalMs: number;
  ttfcMs: number | null;
  llmMs: number;
  systemMs: number;
  waitMs: number;
  clientMs: number;
  rounds: number;
  toolCount: number;
}

export const INTERRUPTED_RESULT = "[Interrompu par l'utilisateur]";
export const REPEATED_TOOL_TEXT =
  "Le même outil a rendu trois fois le même résultat sans progrès. J’arrête ce tour ; modifie la demande ou relance avec une autre approche.";

const SLOW_MS: Record<string, number> = {
  read_file: 2000, list_files: 2000, search_files: 3000, peek: 2000, search_conversations: 2000, read_conversation: 2000,
  dbexplore: 3000, session_state_read: 1000, session_state_update: 1000, session_state_clear: 1000, plan_select: 1000,
  plan_step_done: 1000, tasklist_propose: 1000, tasklist_check: 1000, tasklist_add: 1000, tasklist_note: 1000,
  bash_bg_status: 1000, edit_file: 10000, create_file: 10000, session_checkout: 5000, schedule_wakeup: 2000, run_bash: 60000,
};

function quietFinishReason(reason: string): string {
  if (reason === "connect_timeout" || reason === "idle_timeout") return reason;
  if (reason === "stall_recovery") return "internal_abort";
  return "user_interrupted";
}

export async function runAgenticLoop(o: AgenticLoopOptions): Promise<void> {
  const send = o.send ?? sendChatMessage;
  const runTool = o.runTool ?? executeToolWithTimeLimit;
  const t0 = performance.now();
  const startEpoch = Date.now();
  const history: ModelMessage[] = o.baseMessages.map((m) => ({ ...m }));
  let messageIndex = history.filter((m) => m.role === "user").length;
  const maxRounds = o.maxRounds ?? Infinity;
  const maxStopNudges = Math.max(1, o.maxStopNudges ?? 12);
  let stopNudges = Math.max(0, Math.trunc(o.initialStopNudges ?? 0));
  let lastSterile: string | null = o.initialLastSterileText ?? null;
  let forcing = stopNudges > 0;
  let exhaustedNotified = false;
  let softWarned = false;
  let repeatRun: { sig: string; count: number } | null = null;
  let mergeArmed = false;
  const timing = { llmMs: 0, systemMs: 0, waitMs: 0, rounds: 0, toolCount: 0, ttfcMs: null as number | null };
  let finished = false;
  let ended = false;

  const finish = (reason: string, kind?: FinishKind) => {
    if (finished) return;
    finished = true;
    o.onFinish?.(reason, kind);
  };
  const done = () => {
    if (ended) return;
    ended = true;
    o.onDone?.();
  };
  const fail = (err: Error) => {
    if (ended) return;
    ended = true;
    o.onError?.(err);
  };
  const reportTiming = () => {
    const totalMs = performance.now() - t0;
    o.onTurnTiming?.({
      totalMs,
      ttfcMs: timing.ttfcMs,
      llmMs: timing.llmMs,
      systemMs: timing.systemMs,
      waitMs: timing.waitMs,
      clientMs: Math.max(0, totalMs - timing.llmMs - timing.systemMs - timing.waitMs),
      rounds: timing.rounds,
      toolCount: timing.toolCount,
    });
  };
  const publishSterile = () => o.onSterileState?.({ stopNudges, lastSterileText: lastSterile });
  const wakeTest = (): boolean =>
    o.wakeAuthorizesStop ? o.wakeAuthorizesStop(startEpoch) : wakeScheduler().hasPendingOrFiredSince(o.convId, startEpoch);
  const appendNote = (text: string) => {
    history.push(userTurn(text));
    messageIndex += 1;
  };
  const mark = (round: number, key: string, extra: { toolName?: string; toolDurationMs?: number } = {}) =>
    o.onAgenticRoundMark?.({ round, key, at: performance.now(), ...extra });
  const streamFinalText = (text: string) => {
    o.onAssistantTextDelta?.(text);
    o.onAssistantText?.(text, { forcedRoundViolation: false });
  };

  const handleAbort = (atRoundStart: boolean, round: number) => {
    reportTiming();
    const reason = abortReasonOf(o.abortController) ?? "unknown_internal";
    const quiet = isQuietAbortReason(reason);
    try {
      const r = wakeScheduler().recoverTransportAbort({
        reason,
        silent: quiet,
        managerMode: o.transportAbort?.managerMode() ?? false,
        convId: o.convId,
        contextTokens: o.transportAbort?.contextTokens() ?? null,
      });
      if (r.notice) o.transportAbort?.onRecoveryNotice(r.notice, r.code);
    } catch (err) {
      console.warn("[chat] recoverTransportAbort failed:", err);
    }
    if (quiet) {
      finish(quietFinishReason(reason), "aborted_user");
      done();
      return;
    }
    finish("internal_abort", "aborted_internal");
    if (atRoundStart)
      console.warn(
        `[chat.agentic_internal_abort] conv_id=${o.convId} message_index=${messageIndex} model=${o.model} round=${round} roundsDone=${timing.rounds} toolCount=${timing.toolCount} signal_aborted=${o.abortController.signal.aborted} abortReason=internal`,
      );
    fail(new Error(`Abort agentic non utilisateur (${reason})`));
  };

  // The stop decision after a round.
  const stopDecision = (hadTools: boolean, consciousStop: boolean, blank: boolean): "end" | "nudge" | "continue" => {
    if (consciousStop) return "end";
    if (!hadTools && blank && o.finalGateDue?.()) return "nudge";
    if (!hadTools && (wakeTest() || o.appGatePending?.() === true)) return "end";
    if (!hadTools) return "nudge";
    return "continue";
  };

  let wrapFiredAt: number | null = null;
  const wrapOverdue = (r: number) => wrapFiredAt != null && r > wrapFiredAt + (o.wrapUp?.graceRounds ?? 0);
  const wrapDue = (r: number): string | null => {
    if (!o.wrapUp || wrapFiredAt != null) return null;
    const text = o.wrapUp.check(r + 1, performance.now() - t0);
    if (!text) return null;
    wrapFiredAt = r;
    return text;
  };
  let stoppedByWrap = false;

  for (let r = 0; r < maxRounds; r++) {
    if (wrapOverdue(r)) {
      stoppedByWrap = true;
      break;
    }
    if (o.abortController.signal.aborted) return handleAbort(true, r);
    if (r === 20 && !softWarned) {
      softWarned = true;
      o.onSoftWarn?.(r, Number.isFinite(maxRounds) ? maxRounds : null);
    }
    o.onRoundStart?.(r);
    const forced = forcing && !wakeTest() && o.appGatePending?.() !== true;
    mark(r, "round_request");

    let text = "";
    const calls: LoopToolCall[] = [];
    let streamError: Error | null = null;
    let codexSnapshot: object[] | undefined;
    let held = 0;
    let firstContentAt: number | null = null;
    const roundStart = performance.now();
    const noteContent = () => (firstContentAt ??= performance.now());
    try {
      await new Promise<void>((resolve) => {
        send({
          apiKey: o.apiKey,
          model: o.model,
          convId: o.convId,
          messageIndex,
          messages: history,
          system: o.system,
          userContext: o.userContext,
          tools: o.tools,
          toolChoice: forced ? { type: "any" } : undefined,
          availableModels: o.availableModels,
          codexEnabled: o.codexEnabled,
          abortController: o.abortController,
          beforeSend: async () => {
            held += await roundHold.holdBeforeRound(o.convId, r, o.abortController.signal, {
              model: o.model,
              system: o.system,
              userContext: o.userContext,
              tools: o.tools,
              messages: history,
            });
          },
          onTextDelta: (d) => {
            noteContent();
            text += d;
            o.onAssistantTextDelta?.(d);
          },
          onToolUseStart: (call) => {
            noteContent();
            o.onToolEvent?.({ id: call.id, name: call.name, input: call.input ?? {}, status: "pending" });
          },
          onToolUse: (call) => calls.push({ ...call, input: call.input ?? {} }),
          onThinkingStart: () => {
            noteContent();
            o.onThinkingStart?.();
          },
          onThinkingDelta: (d) => o.onThinkingDelta?.(d),
          onThinkingStop: () => o.onThinkingStop?.(),
          onGeminiThoughtSignature: (sig) => o.onGeminiThoughtSignature?.(sig),
          onGroundingMetadata: (m) => o.onGroundingMetadata?.(m),
          onCodexInputSnapshot: (items) => {
            codexSnapshot = items;
            o.onCodexInputSnapshot?.(items);
          },
          onTimelineMark: (key, ms) => o.onTimelineMark?.(key, ms),
          onUsageSummary: (usage, raw) => o.onUsageSummary?.(usage, raw),
          onMessageStop: () => {},
          onError: (err) => (streamError ??= err),
          onDone: () => resolve(),
        }).catch((err: unknown) => {
          streamError ??= err instanceof Error ? err : new Error(String(err));
          resolve();
        });
      });
    } catch (err) {
      streamError ??= err instanceof Error ? err : new Error(String(err));
    }
    timing.llmMs += performance.now() - roundStart - held;
    timing.waitMs += held;
    timing.rounds += 1;
    if (r === 0 && firstContentAt != null) timing.ttfcMs = firstContentAt - roundStart - held;

    if (o.abortController.signal.aborted) return handleAbort(false, r);
    if (streamError) {
      reportTiming();
      finish("stream_error");
      return fail(streamError);
    }
    if (text || calls.length) o.onAssistantText?.(text, { forcedRoundViolation: forced && !calls.length && text.trim() !== "" });

    if (!calls.length) {
      const blank = text.trim() === "";
      if (blank && o.finalGateDue?.()) o.onEmptyTurnWithFinalGateDue?.();
      if (stopDecision(false, false, blank) === "end") {
        publishSterile();
        reportTiming();
        finish("completed");
        return done();
      }
      const sterileRepeat = isSterileRepeat(text, lastSterile);
      lastSterile = text;
      if (stopNudges >= maxStopNudges) {
        if (!exhaustedNotified) {
          exhaustedNotified = true;
          o.onStopNudgeExhausted?.(stopNudges);
        }
        publishSterile();
        reportTiming();
        finish("completed");
        return done();
      }
      const next = sterileRepeat ? Math.max(stopNudges + 1, 2) : stopNudges + 1;
      const reminder = o.buildStopReminder?.(next) ?? null;
      if (reminder) {
        stopNudges = next;
        forcing = true;
        publishSterile();
        o.onStopNudge?.(stopNudges, maxStopNudges, reminder);
        appendNote(reminder);
        continue;
      }
      recordPageParkEvent("stop_nudge_suppressed", {
        reason: o.stopNudgeSuppressionReason?.() ?? "unknown",
        stop_nudges: stopNudges,
        next_stop_nudge: next,
        empty_turn: blank,
        sterile_repeat: sterileRepeat,
      });
      publishSterile();
      reportTiming();
      finish("completed");
      return done();
    }

    // Tool calls present.
    if (stopNudges || lastSterile) {
      stopNudges = 0;
      lastSterile = null;
      exhaustedNotified = false;
      publishSterile();
    }
    const assistantBlocks: Block[] = [];
    if (text) assistantBlocks.push({ type: "text", text });
    for (const c of calls) {
      const block: Block = { type: "tool_use", id: c.id, name: c.name, input: c.input };
      if (c.extra_content !== undefined) block.extra_content = c.extra_content;
      assistantBlocks.push(block);
    }
    if (codexSnapshot) history.push({ role: "assistant", content: "", _codex_input_snapshot: codexSnapshot });
    history.push({ role: "assistant", content: assistantBlocks });

    const resultBlocks: Block[] = [];
    const otherBlocks: Block[] = [];
    let blocking = false;
    let consciousStop = false;
    let quotaOutput: string | null = null;
    const pushResult = (id: string, content: string, isError: boolean) =>
      resultBlocks.push(isError ? { type: "tool_result", tool_use_id: id, content, is_error: true } : { type: "tool_result", tool_use_id: id, content });

    for (const call of calls) {
      if (o.abortController.signal.aborted) {
        pushResult(call.id, INTERRUPTED_RESULT, true);
        blocking = true;
        continue;
      }
      if (call.inputError) {
        const msg = `tool=${call.name} · ${call.inputError}`;
        console.warn("[chat.tool_input_unparsable]", msg);
        o.onToolEvent?.({ id: call.id, name: call.name, input: call.input, status: "error", result: call.inputError, isError: true });
        pushResult(call.id, call.inputError, true);
        continue;
      }
      const reason = typeof call.input.reason === "string" ? call.input.reason.trim() : "";
      if (call.name === "ke_fix_stop" && reason) {
        const unavailable = workflowRefusalFor(call.name, { projectPath: o.projectPath, convId: o.convId });
        if (unavailable) {
          pushResult(call.id, unavailable, true);
          continue;
        }
        if (mergeArmed) {
          pushResult(
            call.id,
            "Arrêt refusé : l’utilisateur vient de choisir « Merger ». Exécute maintenant la première action de Phase B ; ke_fix_stop redevient disponible après cette reprise effective.",
            true,
          );
          continue;
        }
        const card: LoopToolCall = {
          ...call,
          name: "ask_user",
          input: { question: `Blocage : ${reason}\nQue souhaites-tu faire ?`, options: ["Répondre au blocage", "Mettre en pause"], stop_question: true },
        };
        o.onToolEvent?.({ id: call.id, name: call.name, input: call.input, status: "pending_approval" });
        const w0 = performance.now();
        const answer = (await o.requestUserChoice?.(card)) ?? {};
        timing.waitMs += performance.now() - w0;
        timing.toolCount += 1;
        if (answer.invalid_call) {
          pushResult(call.id, answer.invalid_call, true);
          blocking = true;
          continue;
        }
        const a = (answer.answer ?? "").trim();
        let out: string;
        if (a === "Mettre en pause") {
          out = `Pause confirmée par l'utilisateur : ${reason}`;
          consciousStop = true;
        } else if (a === "Répondre au blocage")
          out = "L’utilisateur souhaite préciser le blocage mais n’a pas encore saisi de réponse. Redemande-lui sa précision via ask_user.";
        else if (a) out = `L'utilisateur répond au blocage : ${a}. Reprends le travail avec cette réponse.`;
        else out = "Question ignorée : reformule le blocage ou poursuis sans réponse.";
        o.onToolEvent?.({ id: call.id, name: call.name, input: call.input, status: a ? "success" : "rejected", result: a || "(skipped)" });
        pushResult(call.id, out, false);
        continue;
      }
      if (call.name === "ask_user") {
        o.onToolEvent?.({ id: call.id, name: call.name, input: call.input, status: "pending_approval" });
        const w0 = performance.now();
        const answer = (await o.requestUserChoice?.(call)) ?? {};
        timing.waitMs += performance.now() - w0;
        if (answer.invalid_call) {
          pushResult(call.id, answer.invalid_call, true);
          blocking = true;
          continue;
        }
        const a = (answer.answer ?? "").trim();
        if (call.input.gate && /^merger\b/i.test(a)) {
          mergeArmed = true;
          forcing = true;
        }
        o.onToolEvent?.({ id: call.id, name: call.name, input: call.input, status: a ? "success" : "rejected", result: a || "(skipped)" });
        mark(r, "tool_done", { toolName: call.name, toolDurationMs: 0 });
        pushResult(call.id, gateAnswerText(call.input, a), false);
        continue;
      }
      if (call.name === "conversation_handover") {
        o.onToolEvent?.({ id: call.id, name: call.name, input: call.input, status: "pending" });
        const h0 = performance.now();
        let res: { ok: boolean; summary?: string; error?: string };
        try {
          res = (await o.requestConversationHandover?.(call)) ?? { ok: false, error: "handover indisponible" };
        } catch (err) {
          res = { ok: false, error: err instanceof Error ? err.message : String(err) };
        }
        const durationMs = performance.now() - h0;
        timing.systemMs += durationMs;
        timing.toolCount += 1;
        if (!res.ok) {
          o.onToolEvent?.({ id: call.id, name: call.name, input: call.input, status: "error", result: res.error, isError: true, durationMs });
          mark(r, "tool_done", { toolName: call.name, toolDurationMs: durationMs });
          pushResult(call.id, res.error ?? "", true);
          blocking = true;
          continue;
        }
        if (isPerfToggleOn("perf_handover_closure")) forcing = false;
        const out = `Passation effectuée vers l'onglet "${res.summary ?? ""}". La reprise est autonome côté cible. Termine ce tour par un court statut de clôture, ne relance rien.`;
        o.onToolEvent?.({ id: call.id, name: call.name, input: call.input, status: "success", result: out, durationMs });
        mark(r, "tool_done", { toolName: call.name, toolDurationMs: durationMs });
        pushResult(call.id, out, false);
        continue;
      }

      // Any other tool: approval, then the dispatcher.
      const approvalContext = { convId: o.convId, projectPath: o.projectPath, realDocumentFolders: await userDocumentFolders() };
      const need = needsApproval(call, approvalContext);
      let approvedByUser = false;
      if (need.needsApproval) {
        o.onToolEvent?.({ id: call.id, name: call.name, input: call.input, status: "pending_approval" });
        const w0 = performance.now();
        // Read before asking: a "trust the session" answer switches trust on, yet a person gave it.
        const byTrust = o.approvedByTrust?.(call) ?? false;
        const decision = await o.requestApproval(call);
        timing.waitMs += performance.now() - w0;
        if (decision === "reject") {
          o.onToolEvent?.({ id: call.id, name: call.name, input: call.input, status: "rejected", result: "Refusé par l'utilisateur" });
          pushResult(call.id, TOOL_REJECTED_RESULT, true);
          blocking = true;
          continue;
        }
        if (typeof decision === "object") {
          o.onToolEvent?.({ id: call.id, name: call.name, input: call.input, status: "error", result: decision.error, isError: true });
          pushResult(call.id, decision.error, true);
          blocking = true;
          continue;
        }
        recordDecision(call, decision, approvalContext);
        approvedByUser = !byTrust;
      }
      // The gate opens again once a call really runs after « Merger ».
      mergeArmed = false;
      const startedAt = Date.now();
      o.onToolEvent?.({ id: call.id, name: call.name, input: call.input, status: "pending", startedAt });
      const x0 = performance.now();
      const context: ToolContext = {
        projectPath: o.projectPath,
        convId: o.convId,
        model: o.model,
        apiKey: o.apiKey,
        availableModels: o.availableModels,
        approvedByUser,
        askApproval: async (c) => {
          o.onToolEvent?.({ id: c.id, name: c.name, input: c.input, status: "pending_approval" });
          const w0 = performance.now();
          const d = await o.requestApproval(c);
          timing.waitMs += performance.now() - w0;
          return d;
        },
      };
      let outcome = await runTool(call, context);
      if (outcome.sandboxBlocked && outcome.bashRetryArgs && o.projectPath && !o.abortController.signal.aborted) {
        const w0 = performance.now();
        const esc = await escalateSandbox(
          { command: outcome.bashRetryArgs.command, projectPath: o.projectPath, blocked: outcome.sandboxBlocked },
          (blocked) => o.requestSandboxEscalation?.(call, blocked) ?? Promise.resolve(false),
        );
        timing.waitMs += performance.now() - w0;
        if (esc.kind === "granted") {
          const second = await runNoSandbox(
            { command: outcome.bashRetryArgs.command, timeoutMs: outcome.bashRetryArgs.timeoutMs, nonce: esc.nonce },
            { projectPath: o.projectPath, convId: o.convId, callId: call.id },
          );
          outcome = second.isError && second.output.startsWith("unsafe_disabled") ? failure(UNSAFE_DISABLED_TEXT) : second;
        } else outcome = { ...outcome, isError: true, output: notGrantedPrefix(esc.kind) + outcome.output };
      }
      const durationMs = performance.now() - x0;
      timing.systemMs += durationMs;
      timing.toolCount += 1;
      outcome = await storeHeavyResult(o.convId, call, outcome);
      if (outcome.isError && !outcome.stopOftenRecoverable) blocking = true;
      if (call.name === "read_provider_quotas" && !outcome.isError) quotaOutput = outcome.output;
      if (
        calls.length === 1 &&
        call.name === "session_checkout" &&
        !outcome.isError &&
        /<p class="checkout-git-suggestion">Pour suivre les prochaines modifications, tu peux initialiser un dépôt Git\.<\/p>\s*$/.test(outcome.html ?? "") &&
        isPerfToggleOn("perf_checkout_card_stop")
      )
        consciousStop = true;
      const storedDisplay = await persistToolResultImages(outcome.displayImages ?? outcome.images);
      o.onToolEvent?.({
        id: call.id,
        name: call.name,
        input: call.input,
        status: outcome.isError ? "error" : "success",
        result: outcome.output,
        isError: outcome.isError,
        images: storedDisplay,
        durationMs,
        html: outcome.html,
        guardRefused: outcome.guardRefused,
        startedAt,
      });
      mark(r, "tool_done", { toolName: call.name, toolDurationMs: durationMs });
      if (durationMs >= (SLOW_MS[call.name] ?? 2000)) {
        const detail: Record<string, string> = { tool: call.name };
        for (const k of ["pattern", "glob", "path"]) if (typeof call.input[k] === "string") detail[k] = call.input[k] as string;
        const line = `[slow] tool.${call.name} ${Math.round(durationMs)}ms ${JSON.stringify(detail)}`;
        console.warn(line);
        reportPageError(`slow_interaction.tool.${call.name}`, line, null, "console_error");
      }
      for (const img of outcome.images ?? []) {
        const ready = await materializeToolImage(img);
        if (ready) otherBlocks.push({ type: "image", source: { type: "base64", media_type: ready.media_type, data: ready.data } });
      }
      pushResult(call.id, outcome.output, outcome.isError);
    }
    history.push({ role: "user", content: [...resultBlocks, ...otherBlocks] });
    messageIndex += 1;

    // Three identical single-call rounds without text stop the turn.
    if (calls.length === 1 && resultBlocks.length === 1 && !text) {
      const b = resultBlocks[0]!;
      const sig = JSON.stringify([calls[0]!.name, calls[0]!.input, b.content, b.is_error === true]);
      const prev = repeatRun as { sig: string; count: number } | null;
      repeatRun = prev && prev.sig === sig ? { sig, count: prev.count + 1 } : { sig, count: 1 };
      if (repeatRun.count >= 3) {
        streamFinalText(REPEATED_TOOL_TEXT);
        reportTiming();
        finish("repeated_tool");
        return done();
      }
    } else repeatRun = null;

    if (quotaOutput != null) {
      o.onRoundStart?.(r + 1);
      streamFinalText(providerQuotaAnswer(quotaOutput));
      reportTiming();
      finish("completed");
      return done();
    }
    if (blocking) {
      const reminder = o.buildToolErrorReminder?.();
      if (reminder) appendNote(reminder);
      if (o.stopAfterToolError) continue;
    }
    if (stopDecision(true, consciousStop, false) === "end") {
      reportTiming();
      finish("completed");
      return done();
    }
    const agentic = [o.buildAgenticReminder?.(r), wrapDue(r)].filter((t): t is string => !!t).join("\n\n");
    if (agentic) {
      appendNote(agentic);
      o.onAgenticReminder?.(r, agentic);
    }
    if (o.shouldYield?.()) {
      reportTiming();
      finish("completed");
      return done();
    }
  }

  reportTiming();
  finish("unknown");
  if (Number.isFinite(maxRounds) || stoppedByWrap) {
    o.onRoundStart?.(maxRounds);
    streamFinalText(
      o.maxRoundsText ??
        `J'ai atteint la limite de ${maxRounds} tours d'outils pour ce message. Je m'arrête ici pour éviter une boucle infinie : relance avec « continue » pour reprendre depuis l'état courant.`,
    );
  }
  done();
}
