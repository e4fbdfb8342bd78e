// The repair preflight's command line: which script runs, with which arguments. Every value that
// reaches the shell is either checked against a pattern or single-quoted.
import { keFixId8 } from "$features/send-flow";
import { shellQuote } from "./shellQuote";

const REPO = "K.Elvra.Desktop";

/** The bug's id8, lower-cased, as the send path reads it. */
export const readId8 = (args: string): string | null => keFixId8(args)?.toLowerCase() ?? null;

const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i;

/** The shared-launch id after `--vs-context`, lower-cased; null when absent or malformed. */
export function readLaunchUuid(args: string): string | null {
  const words = args.split(/\s+/).filter(Boolean);
  const at = words.indexOf("--vs-context");
  const value = at >= 0 ? words[at + 1] : undefined;
  return value && UUID.test(value) ? value.toLowerCase() : null;
}

const slashes = (path: string): string => path.replace(/\\/g, "/").replace(/\/+$/, "");

/** The repository a path belongs to: the main checkout, or the checkout of one of its worktrees. */
export function repositoryRoot(path: string): string | null {
  const p = slashes(path);
  const marker = `/${REPO}/.claude/worktrees/`;
  const at = p.indexOf(marker);
  if (at >= 0) return p.slice(0, at + REPO.length + 1);
  return p.endsWith(`/${REPO}`) ? p : null;
}

export interface PreflightCommandInput {
  args: string;
  projectPath: string;
  toolRoot: string;
  callerSlot: number | null;
}

export const COMMAND_TEXTS = {
  needsId8: "/ke-fix exige un id8 réel déjà créé",
  badVariant: "--variant exige une lettre de variante (a à z).",
  badUuid: "--vs-context exige un UUID valide de lancement partagé.",
  uuidNeedsVariant: "--vs-context exige une variante VS.",
} as const;

function variantOf(words: string[]): string | null | { error: string } {
  for (let i = 0; i < words.length; i++) {
    const w = words[i]!;
    let value: string | undefined;
    if (w.startsWith("--variant=")) value = w.slice("--variant=".length);
    else if (w === "--variant") value = words[i + 1] ?? "";
    else continue;
    const letter = value.toLowerCase();
    // The letter goes into the command unquoted: one letter and nothing else.
    return /^[a-z]$/.test(letter) ? letter : { error: COMMAND_TEXTS.badVariant };
  }
  return null;
}

function scriptFor(projectPath: string, toolRoot: string): { path: string; repo: string | null } {
  const project = slashes(projectPath);
  const tool = slashes(toolRoot);
  const root = repositoryRoot(project);
  const toolRepo = tool ? repositoryRoot(tool) : null;
  if (root && toolRepo === root) return { path: shellQuote(`${tool}/scripts/uifx-preflight.sh`), repo: tool === root ? null : shellQuote(root) };
  if (root && project !== root) return { path: shellQuote(`${project}/scripts/uifx-preflight.sh`), repo: shellQuote(root) };
  if (root) return { path: shellQuote(`${project}/scripts/uifx-preflight.sh`), repo: null };
  if (toolRepo) return { path: shellQuote(`${tool}/src/builtin-skills/skills/ke-fix/scripts/preflight.sh`), repo: null };
  return { path: "~/.claude/skills/ke-fix/scripts/preflight.sh", repo: null };
}

/** The preflight command for a `/ke-fix` argument text, or the refusal that stops it. */
export function buildPreflightCommand(input: PreflightCommandInput): { command: string } | { error: string } {
  const id8 = readId8(input.args);
  if (!id8) return { error: COMMAND_TEXTS.needsId8 };
  const words = input.args.split(/\s+/).filter(Boolean);
  const variant = variantOf(words);
  if (variant && typeof variant === "object") return variant;
  const wantsLaunch = words.includes("--vs-context");
  const uuid = readLaunchUuid(input.args);
  if (wantsLaunch && !uuid) return { error: COMMAND_TEXTS.badUuid };
  if (uuid && !variant) return { error: COMMAND_TEXTS.uuidNeedsVariant };
  const { path, repo } = scriptFor(input.projectPath, input.toolRoot);
  const parts: string[] = [];
  if (input.callerSlot !== null && Number.isInteger(input.callerSlot)) parts.push(`KE_FIX_CALLER_SLOT=${input.callerSlot}`);
  parts.push("bash", path, id8);
  if (variant) parts.push("--variant", variant);
  if (words.includes("--park")) parts.push("--park");
  if (uuid) parts.push("--vs-context", uuid);
  if (repo) parts.push("--repo", repo);
  return { command: parts.join(" ") };
}
