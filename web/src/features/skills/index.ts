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
export { parseSkillFrontMatter, stripInlineMarkdown, skillDescriptionFallback, commandDescription, normalizeSkillName, splitSkillFile, type SkillFrontMatter } from "./frontMatter";
export { loadSkillCatalog, loadBuiltinSkills, readSkillBody, bridgeSkillFiles, type SkillCatalogEntry, type SkillFiles } from "./catalogue";
export {
  skillsStore,
  ensureSkillCatalog,
  waitSkillCatalog,
  isSkillCatalogLoaded,
  skillsSignature,
  startSkillsWatcher,
  reloadSkillsAfterTool,
  buildAvailableSkillsBlock,
  availableSkillsBlockFor,
  readSkillTool,
  READ_SKILL_TEXTS,
  SKILLS_WAIT_LIMIT_MS,
  type SkillsEnvironment,
} from "./store";
