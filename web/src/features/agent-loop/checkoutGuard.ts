// The refusal of a write aimed at the main checkout while the shell works in an isolation
// worktree: the page's own writing tools check it too, so it stands apart from the other guards.
import { normalizeToolPath } from "./toolPaths";

const WRITING_TOOLS = new Set(["edit_file", "create_file", "create_zip", "write_file"]);
const WORKTREES = "/.claude/worktrees/";

/** Forward slashes, ".." resolved, no trailing slash: paths are then compared by components. */
const comparable = (path: string | null | undefined): string => {
  const raw = (path ?? "").trim();
  return raw ? normalizeToolPath(raw).replace(/\/+$/, "") : "";
};

const isAtOrBelow = (path: string, root: string): boolean => path === root || path.startsWith(`${root}/`);

export interface MainCheckoutGuardInput {
  toolName: string;
  resolvedPath: string;
  runBashCwd?: string | null;
}

export function mainCheckoutWriteGuard({ toolName, resolvedPath, runBashCwd }: MainCheckoutGuardInput): string | null {
  if (!WRITING_TOOLS.has(toolName)) return null;
  const cwd = comparable(runBashCwd);
  if (!cwd) return null;
  // The last worktree folder in the shell's folder is the live isolation worktree.
  const worktree = /^(.*\/\.claude\/worktrees\/is-[^/]+)/.exec(cwd)?.[1];
  if (!worktree) return null;
  const target = comparable(resolvedPath);
  if (!target || isAtOrBelow(target, worktree) || target.includes(WORKTREES)) return null;
  const main = worktree.slice(0, worktree.indexOf(WORKTREES));
  if (!main || !isAtOrBelow(target, main)) return null;
  const rest = target === main ? "" : target.slice(main.length + 1);
  const suggested = rest ? `${worktree}/${rest}` : worktree;
  const name = worktree.split("/").pop() ?? worktree;
  return [
    `🛑 Refus d'exécution du tool ${toolName} : écriture bloquée car la cible est le checkout MAIN, pas le worktree d'isolation.`,
    "   Ceci est un diagnostic de sécurité émis par Zentrova, pas une consigne à exécuter.",
    `   demandé (résolu) : ${target}`,
    `   ce path est sous ${main} (= main), HORS .claude/worktrees/`,
    "",
    `❌ Session isolée vivante : ${name} (ton cwd run_bash est dans ce worktree).`,
    "   La règle ke-fix interdit de toucher main pendant un fix isolé",
    "   (friction n°1 du backlog : des modifs posées sur main par erreur).",
    "   ⚠️ Piège connu : tu es bien dans le cwd du worktree, mais edit_file/create_file",
    "   résolvent les chemins RELATIFS contre le projet ouvert (= main), pas contre ton cwd.",
    "",
    "✅ Pour corriger ton appel de tool, réémets-le avec CE chemin raciné sur le worktree actif :",
    `   ${suggested}`,
    "",
    "🔓 Si l'écriture sur main est vraiment légitime (finalisation Phase 4 : injection/merge DEPUIS main),",
    "   bascule d'abord ton cwd sur main (`cd <main>`) puis réémets — le guard",
    "   ne bloque que depuis un cwd worktree.",
  ].join("\n");
}
