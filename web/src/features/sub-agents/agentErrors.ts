// The failures of the sub-agent runtime, each with the advice the agent tools give the model.

export const AGENT_ERROR_ADVICE = {
  agents_disabled: "continue toi-même ; utilise conversation_handover si une passation est nécessaire",
  agent_brief_empty: "donne un texte non vide",
  agent_depth_exceeded: "trop d’agents imbriqués — fais ce travail toi-même dans ce tour",
  agent_limit_reached: "attends la fin d’un agent (tu es réveillé) avant d’en lancer un autre",
  agent_tab_limit: "plafond d’onglets du slot atteint — demande à l’utilisateur d’en fermer un",
  agent_model_unknown: "omets `model` pour hériter du tien, ou choisis-en un du catalogue",
  agent_unknown: "appelle `agent_status` sans `agent_id` pour lister les agents de ce slot",
  agent_busy: "il travaille encore — termine ton tour, sa fin te réveillera",
  agent_closed: "son onglet est fermé — relance un agent neuf avec `spawn_agent`",
  agent_no_pending_card: "il n’attend aucune réponse — utilise `agent_send` pour un message normal",
  agent_tab_not_mounted: "son onglet n’a pas démarré — réessaie une fois, puis renonce",
  agent_store_not_ready: "sa conversation n’a pas pu être rechargée — réessaie une fois, puis renonce",
} as const;

export type AgentErrorCode = keyof typeof AGENT_ERROR_ADVICE;

export class AgentError extends Error {
  readonly code: AgentErrorCode;
  constructor(code: AgentErrorCode, message: string) {
    super(message);
    this.name = "AgentError";
    this.code = code;
  }
}

export const AGENTS_DISABLED_TEXT = "Les sous-agents sont temporairement désactivés. Le handover reste disponible.";

/** "<message> [<code>] — <advice>" for a runtime failure, the message for anything else. */
export function agentToolErrorText(err: unknown): string {
  if (err instanceof AgentError) return `${err.message} [${err.code}] — ${AGENT_ERROR_ADVICE[err.code]}`;
  return err instanceof Error ? err.message : String(err);
}
