// The tool-result rewind of a tab: the user's next plain send becomes the result of the chosen
// tool call, and the turn goes on from that result instead of a new user message.
import { createAssistantMessage, isBusyState, toBackendMessages, type TranscriptMessage, type UiMessage } from "$features/chat";
import { recordPageParkEvent } from "$lib/diagnostics";
import { releaseTurnLock, startTurnLock, type ChatRunners, type SendOptions } from "$features/send-flow";
import type { ChatStore } from "$features/chat-store";

export const REWIND_TOOL_RESULT_ORIGIN = "synthetic:rewind_tool_result";

/** What a rewind to a tool result leaves on the store: the tool call it points at. */
export interface ToolResultRewind {
  toolCallId?: string;
  messageId?: number;
}

export interface ToolResultRewindDeps {
  runners: ChatRunners;
  getApiKey(): string | null | Promise<string | null>;
  scrollToBottom?(): void;
}

interface ToolEvent {
  id?: string;
  status?: string;
  result?: unknown;
  isError?: boolean;
}

const eventOf = (m: TranscriptMessage): ToolEvent | undefined => (m.type === "tool" ? (m.toolEvent as ToolEvent | undefined) : undefined);

/** The tool message the store's rewind names, when it still exists. */
function rewindTarget(store: ChatStore): number {
  const rewind = store.toolResultRewind as ToolResultRewind | null;
  if (!rewind || typeof rewind !== "object") return -1;
  return store.messages.findIndex((m) => {
    const ev = eventOf(m);
    if (!ev) return false;
    return (rewind.messageId !== undefined && m.id === rewind.messageId) || (!!rewind.toolCallId && ev.id === rewind.toolCallId);
  });
}

/**
 * A plain user send with a valid rewind writes the field's text as the tool's result and
 * resumes; answers false when the send is not the rewind's, so the ordinary send runs.
 */
export async function sendAsToolResult(store: ChatStore, options: SendOptions, deps: ToolResultRewindDeps): Promise<boolean> {
  if (options.syntheticText !== undefined || options.queuedPayload) return false;
  const at = rewindTarget(store);
  if (at < 0) {
    store.toolResultRewind = null;
    return false;
  }
  const message = store.messages[at]!;
  const result = store.inputText;
  store.messages = store.messages.map((m, i) => (i === at ? { ...m, toolEvent: { ...eventOf(message), status: "success", isError: false, result } } : m));
  store.toolResultRewind = null;
  store.inputText = "";
  await resumeFromToolResult(store, deps);
  return true;
}

/** Runs the turn on from the last tool result, when the chat is free and ends on one. */
export async function resumeFromToolResult(store: ChatStore, deps: ToolResultRewindDeps): Promise<void> {
  if (isBusyState(store.chatState) || store.sendInFlight) return;
  const lastTurn = [...store.messages].reverse().find((m) => m.type === "user" || m.type === "assistant" || m.type === "tool");
  if (lastTurn?.type !== "tool") return;
  const apiKey = await deps.getApiKey();
  if (!apiKey) {
    store.showApiKeyDialog = true;
    return;
  }
  const firstBubble = store.messages.length;
  store.messages = [...store.messages, createAssistantMessage()];
  store.chatState = "streaming";
  store.streamBuffer = "";
  store.thinkingActive = false;
  store.thinkingText = "";
  store.thinkingMsgId = null;
  deps.scrollToBottom?.();
  const controller = new AbortController();
  store.abortController = controller;
  const gen = startTurnLock(store);
  try {
    const wire = await toBackendMessages(store.messages.slice(0, -1) as UiMessage[]);
    if (store.executionMode === "agent") await deps.runners.runAgenticChat(controller, apiKey, wire as never, store.projectPath, false, false);
    else await deps.runners.runSimpleChat(controller, apiKey, wire);
  } finally {
    releaseTurnLock(store, gen);
    const after = store.messages.slice(firstBubble);
    recordPageParkEvent("turn_origin", {
      conv_id: store.convId,
      origin: REWIND_TOOL_RESULT_ORIGIN,
      assistant_bubbles: after.filter((m) => m.type === "assistant").length,
      refused_forced_text: 0,
      welcome_mission: false,
    });
    globalThis.dispatchEvent?.(new CustomEvent("zentrova:chat-turn-done", { detail: { convId: store.convId } }));
  }
}
