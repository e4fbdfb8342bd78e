// Where the shell works inside the project, as the statusline's chip tells it.
export interface CwdDescription {
  label: string;
  worktree: string | null;
  branch: string | null;
  cwd: string;
}

const EXTENDED = /^\\\\\?\\/;
const WORKTREE = /(?:^|[\\/])\.claude[\\/]worktrees[\\/]([^\\/]+)(?:[\\/](.*))?$/;
const REPAIR = /^is-(\d+)-(.+)-([0-9a-f]{8})$/;

export function describeCwd(projectPath: string | null | undefined, runBashCwd: string | null | undefined): CwdDescription | null {
  if (!projectPath) return null;
  const root = projectPath.replace(EXTENDED, "").replace(/[\\/]+$/, "");
  const dir = (runBashCwd || projectPath).replace(EXTENDED, "");
  const rel = dir.startsWith(root) ? dir.slice(root.length).replace(/^[\\/]+/, "") : dir;
  const probe = rel || root;
  const m = WORKTREE.exec(probe);
  if (m) {
    const w = m[1]!;
    const repair = REPAIR.exec(w);
    const name = repair ? repair[2]! : w;
    const branch = repair ? `is/${repair[1]}-${repair[2]}-${repair[3]}` : null;
    const sub = rel ? (m[2] ?? "").replace(/[\\/]+$/, "") : "";
    return {
      label: sub ? `${name}/${sub}` : name,
      worktree: w,
      branch,
      cwd: `.claude/worktrees/${w}${sub ? `/${sub}` : ""}`,
    };
  }
  if (!rel) return null;
  return { label: rel, worktree: null, branch: null, cwd: rel };
}

/** Labels longer than 18 characters keep 17 and an ellipsis. */
export const cutLabel = (text: string, max = 18): string => (text.length > max ? `${text.slice(0, max - 1)}…` : text);

export function cwdAriaLabel(d: CwdDescription): string {
  return `Cwd ${d.cwd}. Worktree ${d.worktree ?? "aucun"}. Branche ${d.branch ?? "inconnue"}.`;
}
