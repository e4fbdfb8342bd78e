// The two refusals that stand before the agent's file tools: a write aimed at the main checkout
// while the shell works in an isolation worktree, and code exploration in the first repair phases
// before any worktree exists.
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

const PREFLIGHT_TOOLS = new Set(["read_file", "list_files", "search_files", "edit_file", "create_file"]);
const EARLY_PHASE = /^(?:1|1\.[123])$|^1\.[123]\./;
const IN_WORKTREE = /[\\/]\.claude[\\/]worktrees[\\/]is-/i;
const PROCEDURE_DOC = new RegExp(
  String.raw`(?:^|[\\/])(?:doc[\\/]ref[\\/]ke-fix[\\/](?:plan|finalize|friction_log|chrono|changelog|post_session_checklist)(?:\.md)?` +
    String.raw`|doc[\\/]_session_state\.md|doc[\\/]ref[\\/](?:session_reminder\.md|sidecarview\.md|plans[\\/]plans_engine\.md)` +
    String.raw`|claude\.md|todo\.md|agents\.md)$`,
  "i",
);
const CODE_FOLDER = /(?:^|[\\/])(?:src|src-tauri|scripts|test|tests|e2e|package|packages|app|lib|components|features)[\\/]/i;
const CODE_EXTENSION = /\.(?:svelte|ts|tsx|js|jsx|rs|py|sh|css|scss|html|json|toml|lock)$/i;
const DOC_FOLDER = /(?:^|[\\/])doc[\\/]/i;

const isCodeLike = (path: string): boolean => CODE_FOLDER.test(path) || CODE_EXTENSION.test(path);

export interface PreflightGuardInput {
  toolName: string;
  input: Record<string, unknown>;
  projectPath?: string | null;
  sessionState?: { phase?: unknown } | null;
  runBashCwd?: string | null;
}

function preflightTarget(toolName: string, input: Record<string, unknown>): string | null {
  if (typeof input.path === "string") return input.path;
  if (toolName === "list_files" && typeof input.pattern === "string") return input.pattern;
  if (toolName === "search_files" && typeof input.glob === "string") return input.glob;
  return null;
}

export function worktreeFirstGuard({ toolName, input, sessionState, runBashCwd }: PreflightGuardInput): string | null {
  const phase = typeof sessionState?.phase === "string" ? sessionState.phase.trim() : "";
  if (!phase || !EARLY_PHASE.test(phase)) return null;
  if (!PREFLIGHT_TOOLS.has(toolName)) return null;
  if (IN_WORKTREE.test((runBashCwd ?? "").replace(/\\/g, "/"))) return null;
  const target = preflightTarget(toolName, input);
  if (target !== null && (IN_WORKTREE.test(target.replace(/\\/g, "/")) || PROCEDURE_DOC.test(target))) return null;
  let refused: boolean;
  if (toolName === "edit_file" || toolName === "create_file") refused = true;
  else if (toolName === "read_file") refused = target !== null && isCodeLike(target) && !DOC_FOLDER.test(target);
  else refused = !target || isCodeLike(target) || !DOC_FOLDER.test(target);
  if (!refused) return null;
  return [
    "🛑 ke-fix preflight→worktree-first : lecture/exploration de code bloquée avant worktree.",
    `Phase courante : §${phase}.`,
    "Crée d’abord le worktree isolé puis travaille dedans :",
    "  bash scripts/uifx-init.sh <id8> <sujet>",
    "  cd .claude/worktrees/is-<slot>-<sujet>-<id8>",
    "Autorisé avant init : docs de procédure ke-fix (PLAN/FINALIZE/FRICTION_LOG) et CLAUDE/TODO.",
  ].join("\n");
}
