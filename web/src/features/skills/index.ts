// Skills: the configured folders, the catalogue read from them and the built-ins, and the
// page's store of it with hot reload, the model's block and `read_skill`.
export {
  loadSkillDirs,
  saveSkillDirs,
  resolveSkillDir,
  resolvedSkillDirs,
  clearSkillDirCache,
  isCommandsDir,
  DEFAULT_SKILL_DIRS,
  KNOWN_SKILL_CATALOGUES,
  SKILL_DIRS_KEY,
  type SkillDirEntry,
  type ResolvedSkillDir,
  type KnownSkillCatalogue,
  type SkillScope,
} from "./dirs";
export type { SkillFrontMatter } from "./frontMatter";
export type { SkillCatalogEntry, SkillFiles } from "./catalogue";
export { skillsStore, isSkillCatalogLoaded, buildAvailableSkillsBlock, SKILLS_WAIT_LIMIT_MS, type SkillsStore } from "./state";
export { availableSkillsBlockFor, ensureSkillCatalog, waitSkillCatalog, startSkillsWatcher, reloadSkillsAfterTool, readSkillTool, readSkillBody, loadBuiltinSkills } from "./lazySkills";
export type { SkillsEnvironment } from "./store";
