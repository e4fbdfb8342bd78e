// The session-state tools: the back end answers {is_error, content}; content is what the model reads.
import { invoke } from "$lib/bridge";
import { chatPorts } from "$features/chat";
import { agentTools, type ExecutorMarkTab } from "$features/agent";
import { loadPart } from "$lib/ui";
import { safeExists } from "$features/project-context";
import { failure, type ToolOutcome } from "../types";
import type { ExecutorArgs } from "../types";

interface Reply {
  is_error?: boolean;
  content?: string;
  state?: Record<string, unknown> | null;
  plan?: Record<string, unknown> | null;
}

interface SessionTab extends ExecutorMarkTab {
  projectPath?: string;
  sessionState: Record<string, any> | null;
}

const asOutcome = (r: Reply | null | undefined): ToolOutcome => ({ output: r?.content ?? "", isError: r?.is_error === true });

const tabOf = (convId: string): SessionTab | null => (convId ? ((chatPorts.tabs.getStoreByConvId(convId) as SessionTab | null | undefined) ?? null) : null);

export async function sessionStateRead({ context }: ExecutorArgs): Promise<ToolOutcome> {
  const reply = await invoke<Reply>("session_state_read", { convId: context.convId || null });
  if (reply?.is_error === true || !context.convId) return asOutcome(reply);
  try {
    const plan = await invoke<Reply>("handover_plan_read", { convId: context.convId });
    if (plan && plan.is_error !== true && plan.plan) {
      const doc = JSON.parse(reply?.content ?? "");
      if (doc && typeof doc === "object" && !Array.isArray(doc)) {
        return { output: JSON.stringify({ ...doc, handover_plan: plan.plan }, null, 2), isError: false };
      }
    }
  } catch (err) {
    // The plan is a complement: without it the document is still the answer.
    console.warn("[session_state_read] handover plan unreadable:", err);
  }
  return { output: reply?.content ?? "", isError: false };
}

export async function sessionStateUpdate({ input, context }: ExecutorArgs): Promise<ToolOutcome> {
  const { markKeFixExecutor, phaseRuleRefusal, sessionStateUpdateCall } = await loadPart(agentTools);
  const call = sessionStateUpdateCall(input, context.convId || undefined);
  if ("error" in call) return failure(call.error);
  if (call.command === "handover_plan_update") return asOutcome(await invoke<Reply>(call.command, call.args));
  const tab = tabOf(context.convId);
  const currentPhase = typeof tab?.sessionState?.phase === "string" ? tab.sessionState.phase : "";
  const refusal = phaseRuleRefusal(input, currentPhase);
  if (refusal) return failure(refusal);
  const reply = await invoke<Reply>(call.command, call.args);
  if (reply?.is_error !== true && reply?.state && tab) {
    tab.sessionState = reply.state;
    const projectPath = tab.projectPath || context.projectPath;
    await markKeFixExecutor(tab, input, projectPath, (path) => safeExists(projectPath, path));
  }
  return asOutcome(reply);
}

export async function sessionStateClear({ context }: ExecutorArgs): Promise<ToolOutcome> {
  return asOutcome(await invoke<Reply>("session_state_clear", { convId: context.convId || null }));
}
