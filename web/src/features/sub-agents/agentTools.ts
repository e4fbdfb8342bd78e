// The three agent tools the model sees. The model's spawn carries no reviewer role, so it always
// meets the runtime's refusal; sending and status reach the agents this window launched.
import { failure, type ToolOutcome } from "$features/agent-loop";
import { AgentError, agentToolErrorText } from "./agentErrors";
import { agentDetail, agentSummaryLine, type AgentRuntime } from "./runtime";

const str = (v: unknown) => (typeof v === "string" ? v.trim() : "");
const ok = (output: string): ToolOutcome => ({ output, isError: false });

export async function executeAgentTool(runtime: AgentRuntime, name: string, input: Record<string, unknown>, convId: string): Promise<ToolOutcome> {
  try {
    if (name === "spawn_agent") return await spawnAgent(runtime, input, convId);
    if (name === "agent_send") return await agentSend(runtime, input);
    if (name === "agent_status") return await agentStatus(runtime, input);
    return failure(`Tool inconnu : ${name}`);
  } catch (err) {
    return failure(agentToolErrorText(err));
  }
}

async function spawnAgent(runtime: AgentRuntime, input: Record<string, unknown>, convId: string): Promise<ToolOutcome> {
  const brief = str(input.brief);
  if (!brief) return failure("`brief` requis — écris les instructions complètes du sous-agent (il ne voit rien de cette conversation).");
  const wake = input.wake_on_done !== false;
  // The model's call names no reviewer role: the runtime refuses it.
  const record = await runtime.spawn({
    brief,
    title: str(input.title) || undefined,
    model: str(input.model) || undefined,
    projectPath: str(input.project_path) || undefined,
    parentConvId: convId,
    wakeParent: wake,
  });
  return ok(
    `Agent ${record.agentId} lancé « ${record.title} » (${record.model}, ${record.projectPath ?? "sans projet"}). ` +
      (wake
        ? "Tu seras réveillé automatiquement à sa fin et son rapport injecté ; termine ton tour maintenant, n’appelle pas `agent_status` en boucle."
        : "Réveil désactivé (`wake_on_done:false`) : relis-le par `agent_status` quand tu en auras besoin."),
  );
}

async function agentSend(runtime: AgentRuntime, input: Record<string, unknown>): Promise<ToolOutcome> {
  const id = str(input.agent_id);
  if (!id) return failure("`agent_id` requis — `agent_status` sans argument liste les agents de ce slot.");
  const text = typeof input.text === "string" ? input.text : "";
  if (!text.trim()) return failure("`text` requis — un message vide ne relance aucun tour.");
  const { message_id, record } = await runtime.send(id, text);
  const head = message_id !== null ? `Message #${message_id} envoyé à ${id}` : `Réponse transmise à la carte en attente de ${id}`;
  return ok(`${head} — ${agentSummaryLine(record, runtime.messageCount(record))}. Termine ton tour : sa fin te réveillera.`);
}

async function agentStatus(runtime: AgentRuntime, input: Record<string, unknown>): Promise<ToolOutcome> {
  const id = str(input.agent_id);
  if (input.cancel === true && !id) return failure("`cancel` exige un `agent_id` — on n’annule pas tous les agents d’un coup.");
  if (id) {
    if (input.cancel === true) {
      const record = runtime.cancel(id);
      return ok(`Agent ${id} annulé.\n${agentDetail(record, runtime.messageCount(record), null)}`);
    }
    const record = runtime.get(id);
    if (!record) throw new AgentError("agent_unknown", `agent '${id}' inconnu de ce slot`);
    const pending = await runtime.pendingChoice(id);
    return ok(agentDetail(record, runtime.messageCount(record), pending && { question: pending.question, options: pending.options.map((o) => o.label) }));
  }
  if (!runtime.records.length) return ok("Aucun sous-agent dans ce slot. `spawn_agent` en lance un.");
  const n = runtime.records.length;
  return ok([`${n} ${n > 1 ? "agents" : "agent"} :`, ...runtime.records.map((r) => agentSummaryLine(r, runtime.messageCount(r)))].join("\n"));
}
