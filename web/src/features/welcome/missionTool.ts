// The agent's welcome_mission_done: only a declaration; the journey's own checks decide.
import { isWelcomeProject } from "$features/project-context";
import type { ToolOutcome } from "$features/agent-loop";

export const MISSION_REFUSED = "onboarding inactif — `welcome_mission_done` est réservé à un projet d’accueil";
export const MISSION_DECLARED = "Étape validée. La personne a déjà eu ta réponse : n'ajoute rien.";

export async function welcomeMissionDone(projectPath: string, home: () => Promise<string>, dispatch: (name: string) => void): Promise<ToolOutcome> {
  const inside = await home().then(
    (h) => isWelcomeProject(projectPath, h),
    () => false,
  );
  if (!inside) return { output: MISSION_REFUSED, isError: true, stopOftenRecoverable: true };
  dispatch("zentrova:welcome-mission-declared");
  return { output: MISSION_DECLARED, isError: false };
}
