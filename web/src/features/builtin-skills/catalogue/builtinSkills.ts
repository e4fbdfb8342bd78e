// The page's own three skills, addressed "builtin:…" and loaded on first use.
export const BUILTIN_SKILL_SOURCE = "Zentrova";
const PREFIX = "builtin:";
const MARK = "/builtin-skills/";

type Loader = () => Promise<string>;

// Vite shortens the glob's keys; they are put back under their fixed source keys.
const canonical = (table: Record<string, Loader>, kind: "skills" | "commands"): Record<string, Loader> =>
  Object.fromEntries(
    Object.entries(table).map(([key, load]) => [`..${MARK}${key.slice(key.lastIndexOf(`${kind}/`))}`.replace(/^\.\./, "../.."), load]),
  );
const skillSources = canonical(
  import.meta.glob<string>("../../builtin-skills/skills/*/SKILL.md", { query: "?raw", import: "default" }) as Record<string, Loader>,
  "skills",
);
// No built-in commands in this system.
const commandSources: Record<string, Loader> = {};

export interface BuiltinEntry {
  name: string;
  path: string;
  load: Loader;
}

const addressOf = (key: string): string => PREFIX + key.slice(key.indexOf(MARK) + MARK.length);

export function listBuiltinSkills(): BuiltinEntry[] {
  return Object.entries(skillSources).map(([key, load]) => {
    const segments = key.split("/");
    return { name: segments[segments.length - 2] ?? "", path: addressOf(key), load };
  });
}

export function listBuiltinCommands(): BuiltinEntry[] {
  return Object.entries(commandSources)
    .map(([key, load]) => ({ name: (key.split("/").pop() ?? "").replace(/\.md$/, ""), path: addressOf(key), load }))
    .filter((e) => !e.name.startsWith("_"));
}

export const isBuiltinSkillPath = (path: string): boolean => path.startsWith(PREFIX);

export async function loadBuiltinSkill(address: string): Promise<string> {
  const rest = address.startsWith(PREFIX) ? address.slice(PREFIX.length) : address;
  const table = rest.startsWith("commands/") ? commandSources : skillSources;
  const entry = Object.entries(table).find(([key]) => key.endsWith(MARK + rest));
  if (!entry) throw new Error("skill embarquée introuvable : " + address);
  return entry[1]();
}
