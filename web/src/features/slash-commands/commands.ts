// The command list of a flavor with the skill commands, the slash word under the caret, the
// command of a sent message, and the texts of the help and the former-name notice.
import { fuzzyFilter } from "$lib/fuzzy";
import { BUILTIN_SLASH_COMMANDS, isHiddenCommandName, type Flavor, type SlashCommand } from "./table";

export function listSlashCommands(skillCommands: readonly SlashCommand[], flavor: Flavor): SlashCommand[] {
  const builtins = flavor === "public" ? BUILTIN_SLASH_COMMANDS.filter((c) => !c.devOnly && !isHiddenCommandName(c.name)) : [...BUILTIN_SLASH_COMMANDS];
  const taken = new Set(BUILTIN_SLASH_COMMANDS.map((c) => c.name));
  const skills = skillCommands.filter((c) => !taken.has(c.name) && (flavor !== "public" || !isHiddenCommandName(c.name)));
  return [...builtins, ...skills];
}

/** What a skill of the catalogue brings to the command list. */
export interface SkillCommandSource {
  name: string;
  description: string;
  skillPath: string;
  projectRoot?: string;
  redirectTo?: string;
}

export function skillsToSlashCommands(catalogue: readonly SkillCommandSource[]): SlashCommand[] {
  return catalogue
    .filter((e) => !e.redirectTo)
    .map((e) => {
      const cmd: SlashCommand = { name: `/${e.name}`, description: e.description, forwardToLLM: true, skillPath: e.skillPath };
      if (e.projectRoot !== undefined) cmd.projectRoot = e.projectRoot;
      const former = catalogue.filter((r) => r.redirectTo === e.name).map((r) => `/${r.name}`);
      if (former.length) cmd.renamedFrom = former;
      return cmd;
    });
}

export function filterSlashCommands(text: string, skillCommands: readonly SlashCommand[], flavor: Flavor): SlashCommand[] {
  if (!text.startsWith("/")) return [];
  const all = listSlashCommands(skillCommands, flavor);
  if (text === "/") return all;
  return fuzzyFilter(all, text.slice(1), (c) => c.name.slice(1));
}

export interface SlashRange {
  start: number;
  end: number;
}

const WORD = /[\p{L}\p{N}_-]/u;
const SPACE = /\s/;

export function findSlashQueryAtCaret(text: string, caret: number): (SlashRange & { query: string }) | null {
  if (caret < 1 || caret > text.length) return null;
  for (let i = caret - 1; i >= 0; i--) {
    const c = text[i]!;
    if (c === "/") {
      if (i > 0 && !SPACE.test(text[i - 1]!)) return null;
      return { start: i, end: caret, query: text.slice(i + 1, caret) };
    }
    if (!WORD.test(c)) return null;
  }
  return null;
}

const TOKEN = /(?<=^|\s)\/[\p{L}\p{N}_-]+(?=\s|$)/gu;

function slashTokens(text: string): Array<SlashRange & { token: string }> {
  // Most texts have no command: the composer asks at every keystroke, and from its first frame.
  if (!text.includes("/")) return [];
  return [...text.matchAll(TOKEN)].map((m) => ({ token: m[0], start: m.index!, end: m.index! + m[0].length }));
}

export function lookupSlashCommand(name: string, commands: readonly SlashCommand[]): { cmd: SlashCommand; renamedFrom?: string } | null {
  const lower = name.toLowerCase();
  const direct = commands.find((c) => c.name === lower);
  if (direct) return { cmd: direct };
  const renamed = commands.find((c) => c.renamedFrom?.includes(lower));
  return renamed ? { cmd: renamed, renamedFrom: lower } : null;
}

export interface ParsedSlashCommand extends SlashRange {
  cmd: SlashCommand;
  args: string;
  renamedFrom?: string;
}

export function parseSlashCommand(text: string, skillCommands: readonly SlashCommand[], flavor: Flavor): ParsedSlashCommand | null {
  const tokens = slashTokens(text);
  if (!tokens.length) return null;
  const candidates: typeof tokens = [];
  const first = tokens[0]!;
  if (!text.slice(0, first.start).trim()) candidates.push(first);
  const last = tokens.at(-1)!;
  if (last !== first || !candidates.length) if (!text.slice(last.end).trim()) candidates.push(last);
  const commands = listSlashCommands(skillCommands, flavor);
  for (const t of candidates) {
    const hit = lookupSlashCommand(t.token, commands);
    if (!hit) continue;
    const parsed: ParsedSlashCommand = { cmd: hit.cmd, args: text.slice(t.end).trim(), start: t.start, end: t.end };
    if (hit.renamedFrom !== undefined) parsed.renamedFrom = hit.renamedFrom;
    return parsed;
  }
  return null;
}

export function findSlashTokens(text: string, skillCommands: readonly SlashCommand[], flavor: Flavor): SlashRange[] {
  const tokens = slashTokens(text);
  if (!tokens.length) return [];
  const commands = listSlashCommands(skillCommands, flavor);
  return tokens
    .filter((t) => lookupSlashCommand(t.token, commands))
    .map(({ start, end }) => ({ start, end }));
}

export const BASH_MODE_HELP =
  "**Mode bash** : préfixe `!` (ex. `!git status`) — exécute la commande dans le projet sans passer par l'IA ; sa sortie est injectée au contexte du message suivant.";

export function slashHelpText(skillCommands: readonly SlashCommand[], flavor: Flavor): string {
  const lines = listSlashCommands(skillCommands, flavor).map((c) => `- \`${c.name}\` — ${c.description}${c.skillPath ? " _(skill)_" : ""}`);
  return ["**Commandes disponibles**", "", ...lines, "", BASH_MODE_HELP].join("\n");
}

export const formerNameNotice = (typed: string, name: string): string => `↪️ \`${typed}\` s'appelle désormais \`${name}\`.`;

/** The range rewritten with the name and one space, unless a space already follows. */
export function acceptSlashSuggestion(text: string, range: SlashRange, name: string): { text: string; caret: number } {
  const after = text.slice(range.end);
  const inserted = after.startsWith(" ") ? name : `${name} `;
  return { text: text.slice(0, range.start) + inserted + after, caret: range.start + inserted.length };
}
