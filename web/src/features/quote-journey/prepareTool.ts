// The agent's devis_prepare tool: hands its draft to the journey through a page event.
import { registerToolExecutor, type ToolOutcome } from "$features/agent-loop";

export const DEVIS_PREPARE_EVENT = "zentrova:devis-prepare";

export interface DevisPrepareDetail {
  input: Record<string, unknown>;
  /** Set by the journey when it took the draft. */
  handled: boolean;
}

export const DEVIS_PREPARE_DONE =
  "Brouillon transmis au formulaire de vérification. Dis à la personne en une phrase ce que tu as retrouvé et invite-la à ouvrir « Vérification des infos ».";
export const DEVIS_PREPARE_INACTIVE =
  "Parcours « Création de devis » inactif — cet outil ne sert qu'après le lancement du parcours (carte d'accueil ou panneau Devis). N'écris pas les fichiers toi-même ; propose à la personne de lancer le parcours.";

export function devisPrepare(input: Record<string, unknown>): ToolOutcome {
  const target = (globalThis as { window?: EventTarget }).window;
  if (!target || typeof target.dispatchEvent !== "function") return { output: "contexte fenêtre indisponible", isError: true };
  const detail: DevisPrepareDetail = { input, handled: false };
  target.dispatchEvent(new CustomEvent(DEVIS_PREPARE_EVENT, { detail }));
  return detail.handled ? { output: DEVIS_PREPARE_DONE, isError: false } : { output: DEVIS_PREPARE_INACTIVE, isError: true };
}

let installed = false;

export function installQuoteTools(): void {
  if (installed) return;
  installed = true;
  registerToolExecutor("devis_prepare", async ({ input }) => devisPrepare(input));
}
