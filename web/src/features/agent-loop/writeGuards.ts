// The refusals that stand before the agent's file tools: a write aimed at the main checkout while
// the shell works in an isolation worktree, code exploration in the first repair phases before any
// worktree exists, and writing before the repair's documents and start card.
import { findCommandWord, splitShellCommands, type ShellWord } from "$features/agent-guards";
import { isActiveRepairPhase } from "./executors/workflowTools";

export { mainCheckoutWriteGuard, type MainCheckoutGuardInput } from "./checkoutGuard";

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

// The phase guard: while a repair session is past its first phase, nothing is written before the
// fix's documents are selected, and in §2.0 not before the start card was presented.

const PHASE_GUARDED = new Set(["edit_file", "create_file", "create_zip", "write_file", "run_bash"]);
const FIRST_PHASE = /^1(?:\.|$)/;
const READ_COMMANDS = new Set(["cat", "head", "tail", "grep", "rg", "ag", "find", "ls", "pwd", "echo", "printf", "which", "type", "stat", "file"]);
const WRITE_COMMANDS = new Set([
  "mkdir", "rm", "mv", "cp", "touch", "install", "perl", "python", "python3", "node", "git", "npm", "pnpm", "yarn", "cargo", "sed", "tee",
]);
const GIT_READS = new Set(["status", "show", "log", "diff", "branch", "rev-parse"]);
const STEP_READS = new Set(["next", "current", "map", "show", "--help"]);
const HEREDOC = /<<(-?)\s*(?:'([^']+)'|"([^"]+)"|\\?([A-Za-z0-9_.-]+))/;

/** The command without its heredoc bodies: from a line opening one up to the line equal to its word. */
export function dropHeredocBodies(command: string): string {
  const kept: string[] = [];
  let end: { word: string; tabs: boolean } | null = null;
  for (const line of command.split("\n")) {
    if (end) {
      if ((end.tabs ? line.replace(/^\t+/, "") : line).replace(/\r$/, "") === end.word) end = null;
      continue;
    }
    kept.push(line);
    const m = HEREDOC.exec(line.replace(/<<</g, "   "));
    if (m) end = { word: m[2] ?? m[3] ?? m[4]!, tabs: m[1] === "-" };
  }
  return kept.join("\n");
}

/** Where a segment sends its output: "file", "none" (no redirection, or only /dev/null and `>&`). */
function redirectsToFile(words: readonly ShellWord[]): boolean {
  for (let i = 0; i < words.length; i++) {
    const w = words[i]!;
    if (w.quoted) continue;
    const at = w.text.indexOf(">");
    if (at < 0) continue;
    let rest = w.text.slice(at + 1);
    if (rest.startsWith(">")) rest = rest.slice(1);
    if (rest.startsWith("&")) continue;
    // "&" splits segments, so a `>&` leaves the redirection without a target.
    const target = rest || words[i + 1]?.text || "";
    if (target && target !== "/dev/null") return true;
  }
  return false;
}

const base = (word: string): string => word.replace(/^.*\//, "");

function isReadSegment(words: readonly ShellWord[]): boolean {
  const args = words.map((w) => w.text);
  if (args.includes("--help")) return true;
  const name = base(args[0] ?? "");
  if (READ_COMMANDS.has(name)) return true;
  if (name === "sed") return args.includes("-n");
  if (name === "git") {
    // Past git's own options; -C and -c take a value.
    let i = 1;
    while (i < args.length && args[i]!.startsWith("-")) i += args[i] === "-C" || args[i] === "-c" ? 2 : 1;
    return GIT_READS.has(args[i] ?? "") || (args[i] === "worktree" && args[i + 1] === "list");
  }
  if (name === "npm") return args[1] === "run" && args[2] === "check";
  if (name === "python3") {
    const script = args.findIndex((a) => base(a) === "ke-fix-step.py");
    return script > 0 && STEP_READS.has(args[script + 1] ?? "");
  }
  return false;
}

const runsBootstrapContinue = (words: readonly ShellWord[]): boolean =>
  words.some((w, i) => base(w.text) === "ke-fix-bootstrap.py" && words[i + 1]?.text === "continue");

/** The segments of a shell command that write, by the phase guard's reading of a command line. */
export function writingSegments(command: string): ShellWord[][] {
  return splitShellCommands(dropHeredocBodies(command), true).filter((segment) => {
    if (redirectsToFile(segment)) return true;
    const words = findCommandWord(segment) ?? segment;
    if (!words.length || isReadSegment(words)) return false;
    return WRITE_COMMANDS.has(base(words[0]!.text));
  });
}

export interface PhaseGuardState {
  phase?: unknown;
  references?: unknown;
}

/** A file the guard reads: its text, "absent" when missing, "unknown" when refused (forbidden path, permission). */
export type GuardFileRead = (path: string) => Promise<string | "absent" | "unknown">;

export interface PhaseGuardInput {
  toolName: string;
  input: Record<string, unknown>;
  sessionState?: PhaseGuardState | null;
  projectPath: string;
  read: GuardFileRead;
}

export const PRESENTED_LINE = "understanding_presented: yes — carte HTML de démarrage rendue";

const hasReference = (refs: unknown): boolean =>
  Array.isArray(refs) && refs.some((r) => r && typeof r === "object" && typeof (r as { path?: unknown }).path === "string" && (r as { path: string }).path.trim() !== "");

const docSelectionRefusal = (phase: string): string =>
  [
    "🛑 Doc-selection BLOQUANTE — modification refusée avant sélection des références.",
    `Phase courante : §${phase}.`,
    "La session ke-fix n’a aucune sélection documentaire fournie dans `session_state.references`.",
    "Avant TOUTE modification, tu dois :",
    "  1. annoncer `Docs reliés : ...`",
    '  2. enregistrer chaque doc via `session_state_update {operation:"add_reference", path:"...", note:"..."}`',
    "  3. relire ces docs, puis seulement modifier des fichiers / lancer une commande mutante.",
    "But : transformer §2.0 en garde DUR, pas en simple consigne prose.",
  ].join("\n");

function presentedIn(scratch: string): boolean {
  const m = /^\s*understanding_presented:(.*)$/m.exec(scratch);
  const value = (m?.[1] ?? "").trim();
  return value !== "" && value !== "-" && value !== '""' && value !== "''";
}

function continuedAt(witness: string): string | null {
  try {
    const at = (JSON.parse(witness) as { continued_at?: unknown } | null)?.continued_at;
    return typeof at === "string" && at.trim() ? at.trim() : typeof at === "number" ? String(at) : null;
  } catch {
    return null;
  }
}

const DUE_STEPS = [
  "Gestes dus, dans cet ordre :",
  '  1. poser la carte de démarrage avec ke_fix_gate (mode:"start") ;',
  `  2. écrire « ${PRESENTED_LINE} » dans le scratch avec edit_file ;`,
  "  3. exécuter python3 scripts/ke-fix-step.py next.",
];

function startCardRefusal(scratch: string | "unknown", witness: string | "unknown"): string {
  if (scratch === "unknown" && witness === "unknown")
    return [
      "🛑 §2.0 — mutation refusée : état du bootstrap NON RELU.",
      "Le témoin `.uifx-bootstrap-continued.json` n’a pas pu être relu : ne relance pas le bootstrap s’il a déjà réussi.",
      ...DUE_STEPS,
      "Si le bootstrap n’a jamais tourné, joue d’abord son `continue … --presented`.",
    ].join("\n");
  const at = witness === "unknown" ? null : continuedAt(witness);
  if (at)
    return [
      "🛑 Carte de démarrage manquante — mutation refusée en §2.0.",
      `\`ke-fix-bootstrap.py continue\` a réussi (${at}) : seul \`understanding_presented\` reste vide dans le scratch.`,
      ...DUE_STEPS,
    ].join("\n");
  return [
    "🛑 Bootstrap ke-fix obligatoire — mutation refusée en §2.0.",
    "`ke-fix-bootstrap.py continue` n’a pas encore réussi.",
    "Reformule la demande à partir de `DOCUMENTS`, rends cette compréhension visible,",
    "puis exécute exactement le `NEXT=... continue ... --presented` avant toute modification.",
  ].join("\n");
}

/** Null when the writing tool may go on in the session's phase, else the refusal. */
export async function phaseWriteGuard({ toolName, input, sessionState, projectPath, read }: PhaseGuardInput): Promise<string | null> {
  if (!PHASE_GUARDED.has(toolName)) return null;
  const phase = typeof sessionState?.phase === "string" ? sessionState.phase.trim() : "";
  if (!isActiveRepairPhase(phase) || FIRST_PHASE.test(phase)) return null;
  const command = typeof input.command === "string" ? input.command : "";
  const writers = toolName === "run_bash" ? writingSegments(command) : null;
  if (writers && !writers.length) return null;
  if (!hasReference(sessionState?.references)) return docSelectionRefusal(phase);
  if (phase !== "2.0") return null;
  if (toolName === "edit_file" && typeof input.path === "string" && input.path.trim().endsWith(".uifx-scratch.md")) return null;
  if (writers && writers.every(runsBootstrapContinue)) return null;
  const folder = projectPath.replace(/[\\/]+$/, "");
  const [scratch, witness] = await Promise.all([read(`${folder}/.uifx-scratch.md`), read(`${folder}/.uifx-bootstrap-continued.json`)]);
  if (scratch !== "unknown" && scratch !== "absent" && presentedIn(scratch)) return null;
  return startCardRefusal(scratch === "absent" ? "" : scratch, witness === "absent" ? "" : witness);
}
