// The agent's `read_conversation` and `search_conversations`, plugged into the tool dispatcher.
import { invoke } from "$lib/bridge";
import type { ExecutorArgs, ToolOutcome } from "$features/agent-loop";
import {
  checkReadVerbosity,
  readConversationTranscript,
  renderConversationReadout,
  searchResidentConversations,
  type ResidentSearchAnswer,
  type ResidentSearchRequest,
} from "./conversationRead";

const num = (v: unknown): number | undefined => (typeof v === "number" && Number.isFinite(v) ? v : undefined);
const fail = (output: string): ToolOutcome => ({ output, isError: true });

export async function readConversationTool({ input, context }: Pick<ExecutorArgs, "input" | "context">): Promise<ToolOutcome> {
  const convId = typeof input.conv_id === "string" ? input.conv_id.trim() : "";
  if (!convId) return fail("conv_id requis");
  const verbosity = input.verbosity == null ? undefined : String(input.verbosity);
  const refusal = checkReadVerbosity(verbosity, num(input.around_msg_idx));
  if (refusal) return fail(refusal);
  const readout = await readConversationTranscript({
    convId,
    offset: num(input.offset),
    limit: num(input.limit),
    includeTools: input.include_tools === true,
    verbosity,
    textChars: num(input.text_chars),
    aroundMsgIdx: num(input.around_msg_idx),
    contextBefore: num(input.context_before),
    contextAfter: num(input.context_after),
  });
  if (!readout) return fail(`Conversation introuvable : ${convId}`);
  void context;
  return { output: renderConversationReadout(readout), isError: false };
}

export function searchRequestOf(input: Record<string, unknown>, currentConvId: string): ResidentSearchRequest {
  const mode = input.mode === "substring" || input.mode === "regex" ? input.mode : "tokens";
  const scope = input.scope === "title" || input.scope === "body" ? input.scope : "all";
  return {
    query: typeof input.query === "string" ? input.query : "",
    mode,
    caseSensitive: input.case_sensitive === true,
    scope,
    maxResults: num(input.max_results),
    includeCurrent: input.include_current === true,
    includeArchived: input.include_archived === true,
    currentConvId,
  };
}

/** The index search first; a regular expression, case-sensitive matching or an unreachable index use the resident bodies. */
export async function searchConversationsTool({ input, context }: Pick<ExecutorArgs, "input" | "context">): Promise<ToolOutcome> {
  const request = searchRequestOf(input, context.convId);
  if (!request.query.trim()) return fail("query requis");
  let answer: ResidentSearchAnswer | null = null;
  if (request.mode !== "regex" && !request.caseSensitive) {
    try {
      answer = await invoke<ResidentSearchAnswer>("conv_search", {
        query: request.query,
        mode: request.mode,
        scope: request.scope,
        maxResults: request.maxResults ?? 10,
        includeCurrent: request.includeCurrent,
        includeArchived: request.includeArchived,
        currentConvId: request.currentConvId,
      });
    } catch (err) {
      console.warn("[search_conversations] index indisponible, recherche dans les corps résidents:", err);
    }
  }
  try {
    answer ??= searchResidentConversations(request);
  } catch (err) {
    return fail(err instanceof Error ? err.message : String(err));
  }
  return { output: JSON.stringify(answer, null, 2), isError: false };
}
