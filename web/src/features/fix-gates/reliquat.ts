// The gate card's "reliquat" line: what the fix leaves for a new report at merge time, read from
// the scratch of the branch's own worktree.
import { readText } from "$features/project-context";
import { STRICT_BRANCH, lineField, text } from "./gateRecord";

export const RELIQUAT_PREFIX = "↪ Reliquat → nouveau BR au merge : ";

/** The worktree folder of a fix branch: `<repository>/.claude/worktrees/is-<slot>-<subject>-<id8>`,
 * the repository being the project itself or the one whose worktree the project is. */
export function worktreeOfBranch(projectPath: string, branch: string): string | null {
  const root = projectPath.replace(/\\/g, "/").replace(/\/+$/, "").replace(/\/\.claude\/worktrees\/[^/]+$/, "");
  if (!root || !STRICT_BRANCH.test(branch)) return null;
  return `${root}/.claude/worktrees/${branch.replace("/", "-")}`;
}

/** The scratch's reliquat, or null when it has none ("-", "—", or a value starting with "#"). */
export function reliquatOf(scratch: string): string | null {
  const value = lineField(scratch, "reliquat")?.trim() ?? "";
  return !value || value === "-" || value === "—" || value.startsWith("#") ? null : value;
}

/** Nothing when the gate names no fix branch or the scratch cannot be read. */
export async function readGateScratchReliquat(
  gate: Record<string, unknown> | null | undefined,
  projectPath: string,
  read: (dir: string, path: string) => Promise<string> = (dir, path) => readText(dir, path),
): Promise<string | null> {
  const dir = worktreeOfBranch(projectPath, text(gate?.branch));
  if (!dir) return null;
  try {
    return reliquatOf(await read(dir, `${dir}/.uifx-scratch.md`));
  } catch {
    return null;
  }
}
