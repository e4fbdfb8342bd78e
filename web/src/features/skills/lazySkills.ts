// The skills behind a light door: the catalogue is read and watched once a view asks for it (the
// chat view does once its first frame has painted), so the page's start does not carry the readers;
// the model's block is written from the store in memory and asks for the catalogue when it is missing.
import { isPerfToggleOn } from "$lib/tuning";
import { lazyPart, lazyPartError, loadPart } from "$lib/ui";
import { buildAvailableSkillsBlock, isSkillCatalogLoaded, modelSkills, skillsStore } from "./state";

const skillsPart = lazyPart("Skills", () => import("./skillsChunk"));

type Chunk = typeof import("./skillsChunk");

const warnUnloaded = (err: unknown): void => console.warn(`[skillsStore] ${lazyPartError(skillsPart.name, err)}`);

/** False, like a catalogue that could not be read, when the chunk cannot load. */
export async function ensureSkillCatalog(...args: Parameters<Chunk["ensureSkillCatalog"]>): Promise<boolean> {
  const chunk = await skillsPart.load().catch(warnUnloaded);
  return chunk ? chunk.ensureSkillCatalog(...args) : false;
}

export async function waitSkillCatalog(...args: Parameters<Chunk["waitSkillCatalog"]>): Promise<boolean> {
  const chunk = await skillsPart.load().catch(warnUnloaded);
  return chunk ? chunk.waitSkillCatalog(...args) : false;
}

/** Starts the watcher once its chunk is there; the returned stop also cancels a start still loading. */
export function startSkillsWatcher(...args: Parameters<Chunk["startSkillsWatcher"]>): () => void {
  let stopped = false;
  let stop: (() => void) | null = null;
  skillsPart.load().then((chunk) => {
    if (!stopped) stop = chunk.startSkillsWatcher(...args);
  }, warnUnloaded);
  return () => {
    stopped = true;
    stop?.();
  };
}

export const reloadSkillsAfterTool = async (...args: Parameters<Chunk["reloadSkillsAfterTool"]>): Promise<void> =>
  (await loadPart(skillsPart)).reloadSkillsAfterTool(...args);
export const readSkillTool = async (...args: Parameters<Chunk["readSkillTool"]>): Promise<string> => (await loadPart(skillsPart)).readSkillTool(...args);
export const readSkillBody = async (...args: Parameters<Chunk["readSkillBody"]>): Promise<string> => (await loadPart(skillsPart)).readSkillBody(...args);
export const loadBuiltinSkills = async (): ReturnType<Chunk["loadBuiltinSkills"]> => (await loadPart(skillsPart)).loadBuiltinSkills();

/** The block for the model from the store in memory; null until the project's catalogue is loaded. */
export function availableSkillsBlockFor(projectPath: string): string | null {
  if (!isSkillCatalogLoaded(projectPath)) {
    void ensureSkillCatalog(projectPath);
    return null;
  }
  // The store refreshes behind the answer, so the next request sees a change made meanwhile.
  if (isPerfToggleOn("perf_model_skills_catalog")) void ensureSkillCatalog(projectPath, true);
  return buildAvailableSkillsBlock(modelSkills(skillsStore.catalog));
}
