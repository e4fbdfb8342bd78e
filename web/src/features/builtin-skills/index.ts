// The page's built-in skill catalogue.
export {
  listBuiltinSkills,
  listBuiltinCommands,
  isBuiltinSkillPath,
  loadBuiltinSkill,
  BUILTIN_SKILL_SOURCE,
  type BuiltinEntry,
} from "./catalogue/builtinSkills";
