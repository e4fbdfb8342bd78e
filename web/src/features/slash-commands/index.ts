// Slash commands: the built-in table, the list with the skill commands, the menu, the matcher
// and the parser. Pure functions of their arguments and of the flavor.
export {
  BUILTIN_SLASH_COMMANDS,
  HIDDEN_COMMAND_PREFIXES,
  REPAIR_FIX_SKILLS,
  isHiddenCommandName,
  isResetCommand,
  isRepairWorkflowSkill,
  type Flavor,
  type SlashCommand,
} from "./table";
export {
  listSlashCommands,
  skillsToSlashCommands,
  filterSlashCommands,
  findSlashQueryAtCaret,
  parseSlashCommand,
  lookupSlashCommand,
  findSlashTokens,
  slashHelpText,
  formerNameNotice,
  acceptSlashSuggestion,
  BASH_MODE_HELP,
  type ParsedSlashCommand,
  type SlashRange,
} from "./commands";
export { updateSlashMenu, acceptSuggestion, slashMenuKeydown, closeSlashMenu, type SlashMenuState, type SlashMenuDeps, type SlashKeyResult } from "./menu";
export { fuzzyFilter, fuzzyScore, fuzzyMatchPositions, fuzzySegments, highlightFuzzyHtml, type FuzzySegment } from "$lib/fuzzy";
export { default as SlashMenu } from "./SlashMenu.svelte";
