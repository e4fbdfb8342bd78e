// The page's skill catalogue as the first view and the prompt read it; loading and watching it
// live in store.ts, behind the feature's door (lazySkills.ts).
import { isHiddenCommandName } from "$features/slash-commands";
import type { SkillCatalogEntry } from "./catalogue";

export const SKILLS_WAIT_LIMIT_MS = 3_000;

export interface SkillsStore {
  catalog: SkillCatalogEntry[];
  loaded: boolean;
  projectKey: string | null;
  signature: string | null;
  failedSignature: string | null;
  inFlight: Promise<boolean> | null;
}

export const skillsStore: SkillsStore = { catalog: [], loaded: false, projectKey: null, signature: null, failedSignature: null, inFlight: null };

export function isSkillCatalogLoaded(projectPath: string): boolean {
  return skillsStore.loaded && skillsStore.projectKey === projectPath;
}

/** The project's catalogue minus the names the public flavor hides. */
export const modelSkills = (entries: readonly SkillCatalogEntry[]): SkillCatalogEntry[] => entries.filter((e) => !isHiddenCommandName(e.name));

export function buildAvailableSkillsBlock(entries: readonly SkillCatalogEntry[]): string {
  const listed = entries
    .filter((e) => !e.disableModelInvocation && !e.redirectTo)
    .map((e) => ({ name: e.name, description: e.description, path: e.skillPath }))
    .sort((a, b) => (a.name < b.name ? -1 : a.name > b.name ? 1 : 0));
  return [
    "<available_skills>",
    "Skills disponibles : name et description uniquement. Pour utiliser un skill pertinent,",
    "appelle read_skill avec son name puis suis son corps. Résous les fichiers annexes",
    "relativement au dossier du skill. Ne charge pas tous les corps par anticipation.",
    "Un catalogue ultérieur remplace cette liste ; un skill absent ne doit pas être activé par le modèle.",
    JSON.stringify(listed),
    "</available_skills>",
  ].join("\n");
}
