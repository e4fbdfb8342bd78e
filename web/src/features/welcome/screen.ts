// What the welcome screen's cards do, apart from drawing: each answers the error text to show
// under its card (reported as a user-facing error), or null when it went well.
import { normalizeProjectPath } from "$features/projects";
import { reportUserFacingError } from "$features/agent-guards";
import type { WelcomeJourney } from "./journey";

/** The tab's project flow (the chat view's project digest). */
export interface ProjectFlow {
  readonly projectPath: string;
  openRecent(path: string): void;
  digest(): Promise<void>;
  openThenDigest(): Promise<boolean>;
}

const message = (err: unknown): string => (err instanceof Error ? err.message : String(err));

type Report = (err: unknown, text: string) => void;
const reportWelcome: Report = (err, text) => void reportUserFacingError("welcome_screen", err, { userMessage: text });

export async function startSubjectFromCard(journey: Pick<WelcomeJourney, "startSubject">, id: string, report: Report = reportWelcome): Promise<string | null> {
  try {
    await journey.startSubject(id);
    return null;
  } catch (err) {
    const text = `Impossible de démarrer — ${message(err)}`;
    report(err, text);
    return text;
  }
}

/** Writes the demonstration when missing and opens it in the active tab. */
export async function openNotaryDemoFromCard(
  journey: Pick<WelcomeJourney, "openNotaryDemo">,
  dispatch: (name: string, detail: Record<string, unknown>) => void,
  report: Report = reportWelcome,
): Promise<string | null> {
  try {
    const folder = await journey.openNotaryDemo();
    dispatch("zentrova:assigned-project-open", { path: normalizeProjectPath(folder) });
    return null;
  } catch (err) {
    const text = `Impossible d'ouvrir la démo — ${message(err)}`;
    report(err, text);
    return text;
  }
}

export const FREE_PROJECT_QUESTION = "Projet libre — tu pars de zéro, ou tu ouvres un projet que tu as déjà ?";
export const FREE_FROM_SCRATCH = "Partir de zéro";
export const FREE_OPEN_EXISTING = "Ouvrir un projet existant";
export const FREE_PROJECT_OPTIONS = [
  { label: FREE_FROM_SCRATCH, description: "Zentrova crée un dossier vierge et t'aide à démarrer" },
  { label: FREE_OPEN_EXISTING, description: "Choisir un dossier sur ton ordinateur" },
];
export const FREE_PROJECT_READY = "Ton projet **Mon projet** est prêt. Dis-moi en une phrase ce que tu veux faire, et on le construit ensemble ici, pas à pas.";
export const FREE_PROJECT_FAILED = "Impossible de créer le projet vierge.";

/** The answer of the "Mon projet" choice: the text to show in the conversation, if any. */
export async function answerFreeProject(
  answer: string,
  journey: Pick<WelcomeJourney, "createFreeProject">,
  dispatch: (name: string, detail?: Record<string, unknown>) => void,
): Promise<string | null> {
  if (answer === FREE_OPEN_EXISTING) {
    dispatch("zentrova:open-project");
    return null;
  }
  if (answer !== FREE_FROM_SCRATCH) return null;
  try {
    const folder = await journey.createFreeProject("Mon projet");
    dispatch("zentrova:welcome-saved", { path: folder });
    return FREE_PROJECT_READY;
  } catch (err) {
    console.warn("[welcome] blank project failed:", err);
    return FREE_PROJECT_FAILED;
  }
}
