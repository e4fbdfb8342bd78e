// What the skills door loads: the catalogue's reading, its store's loading and watching, read_skill.
export { ensureSkillCatalog, waitSkillCatalog, startSkillsWatcher, reloadSkillsAfterTool, readSkillTool } from "./store";
export { readSkillBody, loadBuiltinSkills } from "./catalogue";
