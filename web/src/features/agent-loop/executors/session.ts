// The session-state tools: the back end answers {is_error, content}; content is what the model reads.
import { invoke } from "$lib/bridge";
import { sessionStateUpdateCall } from "$features/agent";
import { failure, type ToolOutcome } from "../types";
import type { ExecutorArgs } from "../dispatcher";

interface Reply {
  is_error?: boolean;
  content?: string;
}

const asOutcome = (r: Reply | null | undefined): ToolOutcome => ({ output: r?.content ?? "", isError: r?.is_error === true });

export async function sessionStateRead({ context }: ExecutorArgs): Promise<ToolOutcome> {
  return asOutcome(await invoke<Reply>("session_state_read", { convId: context.convId || null }));
}

export async function sessionStateUpdate({ input, context }: ExecutorArgs): Promise<ToolOutcome> {
  const call = sessionStateUpdateCall(input, context.convId || undefined);
  if ("error" in call) return failure(call.error);
  return asOutcome(await invoke<Reply>(call.command, call.args));
}

export async function sessionStateClear({ context }: ExecutorArgs): Promise<ToolOutcome> {
  return asOutcome(await invoke<Reply>("session_state_clear", { convId: context.convId || null }));
}
