// The shell resource guard: while "Shell : consommation bornée" is on, recursive greps over a
// broad root are refused, foreground time-outs are lowered to 60 s, and commands run inside a
// small supervisor script that keeps the final folder and stops what outlives its shell.
import { homeDir } from "$lib/bridge";
import { isPerfToggleOn } from "$lib/tuning";
import { findCommandWord, splitShellCommands, type ShellWord } from "$features/agent-guards";
import { baseName } from "$features/project-context";
import { clearExecutedCommands, forgetExecutedCommand, LINE_1, LINE_7, rememberExecutedCommand } from "./shellGuardLines";

export const GUARD_CAP_MS = 60_000;
export const BROAD_GREP_REFUSAL =
  "Recherche récursive refusée sur une racine large. Cible un sous-dossier (src/, doc/ ou un journal précis), ou utilise search_files avec un glob ciblé.";

const LONG_RUN_SCRIPTS =
  /(?:^|[\s/])(?:dev(?:-ready)?\.sh|ke-fix-(?:build|phase-b|queue|merge-finalize)\.sh|ke-fix-runtime-decision\.py|build-release\.py|publish-release\.py)(?=\s|$)/;
const GREP_WORDS = new Set(["grep", "egrep", "fgrep", "grep.exe", "egrep.exe", "fgrep.exe"]);

export const shellGuardEnabled = (): boolean => isPerfToggleOn("perf_shell_resource_guard");

function platformIsWindows(): boolean {
  try {
    return /^win/i.test(globalThis.navigator?.platform ?? "");
  } catch {
    return false;
  }
}

let bashCapable = !platformIsWindows();
let home: string | null = null;

async function guardHome(): Promise<string> {
  if (home) return home;
  const value = await homeDir();
  home = value;
  return value;
}

export function resetShellGuardForTests(options: { bashCapable?: boolean; home?: string | null } = {}): void {
  bashCapable = options.bashCapable ?? true;
  home = options.home ?? null;
  clearExecutedCommands();
}

// --- broad recursive grep ------------------------------------------------------------------

/** A path for the broad-grep check: home forms expanded, joined to the base, lowercased. */
export function normalizeGuardPath(path: string, base: string, homeFolder: string): string {
  let p = path.replace(/\\/g, "/");
  const homeForm = /^(?:\$HOME|\$\{HOME\})(?=\/|$)/.exec(p);
  if (homeForm) p = homeFolder.replace(/\\/g, "/") + p.slice(homeForm[0].length);
  else if (p === "~" || p.startsWith("~/")) p = homeFolder.replace(/\\/g, "/") + p.slice(1);
  if (!p.startsWith("/") && !/^[A-Za-z]:\//.test(p)) p = `${base.replace(/\\/g, "/")}/${p}`;
  const parts: string[] = [];
  for (const part of p.split("/")) {
    if (part === "" || part === ".") continue;
    if (part === "..") parts.pop();
    else parts.push(part);
  }
  return `/${parts.join("/")}`.toLowerCase();
}

const VALUE_LONG_OPTIONS = new Set([
  "--exclude", "--exclude-dir", "--include", "--label", "--max-count", "--context", "--before-context", "--after-context",
  "--binary-files", "--directories", "--devices", "--color",
]);
const VALUE_SHORT_OPTIONS = new Set(["e", "f", "m", "A", "B", "C", "d", "D"]);

/** The folders a grep searches, or none when it is not recursive. */
export function grepPathOperands(words: readonly string[]): string[] {
  let recursive = false;
  let patternByOption = false;
  const operands: string[] = [];
  let optionsDone = false;
  for (let i = 0; i < words.length; i++) {
    const w = words[i]!;
    if (optionsDone) {
      operands.push(w);
      continue;
    }
    if (w === "--") {
      optionsDone = true;
      continue;
    }
    if (w.startsWith("--")) {
      const eq = w.indexOf("=");
      const name = eq < 0 ? w : w.slice(0, eq);
      let value = eq < 0 ? undefined : w.slice(eq + 1);
      if (name === "--recursive") recursive = true;
      if (name === "--regexp" || name === "--file") {
        patternByOption = true;
        if (value === undefined) i++;
      } else if (VALUE_LONG_OPTIONS.has(name) && value === undefined) value = words[++i];
      if (name === "--directories" && value === "recurse") recursive = true;
      continue;
    }
    if (w.startsWith("-") && w.length > 1) {
      for (let k = 1; k < w.length; k++) {
        const c = w[k]!;
        if (c === "r" || c === "R") recursive = true;
        if (!VALUE_SHORT_OPTIONS.has(c)) continue;
        const value = k + 1 < w.length ? w.slice(k + 1) : words[++i];
        if (c === "e" || c === "f") patternByOption = true;
        if (c === "d" && value === "recurse") recursive = true;
        break;
      }
      continue;
    }
    operands.push(w);
  }
  if (!recursive) return [];
  const targets = patternByOption ? operands : operands.slice(1);
  return targets.length ? targets : ["."];
}

const isGrepWord = (word: string): boolean => GREP_WORDS.has(baseName(word).toLowerCase());

/** Whether one of the simple commands runs grep. */
export function hasGrep(command: string): boolean {
  return splitShellCommands(command).some((words) => {
    const found = findCommandWord(words);
    return found != null && isGrepWord(found[0]!.text);
  });
}

/** The refusal text for a recursive grep over a broad root, or null. */
export async function refuseBroadGrep(command: string, projectPath: string, workingFolder: string): Promise<string | null> {
  if (!shellGuardEnabled()) return null;
  // Only a grep can be refused: no home read for anything else.
  if (!/grep/i.test(command)) return null;
  const h = await guardHome();
  const base = workingFolder || projectPath;
  const project = normalizeGuardPath(projectPath, base, h);
  const homeNorm = normalizeGuardPath(h, base, h);
  const dot = normalizeGuardPath(`${h}/.kelvra`, base, h);
  let current = base;
  for (const words of splitShellCommands(command)) {
    const found = findCommandWord(words);
    if (!found) continue;
    const [word, ...rest] = found as [ShellWord, ...ShellWord[]];
    const name = baseName(word.text).toLowerCase();
    if (name === "cd") {
      const target = rest.find((w) => !w.text.startsWith("-"))?.text;
      current = target === undefined ? h : normalizeGuardPath(target, current, h);
      continue;
    }
    if (!GREP_WORDS.has(name)) continue;
    for (const target of grepPathOperands(rest.map((w) => w.text))) {
      const t = normalizeGuardPath(target, current, h);
      const insideDot = t === dot || t.startsWith(`${dot}/`);
      const broad =
        t === project ||
        t === homeNorm ||
        t === dot ||
        t === "/" ||
        /^\/[a-z]:$/.test(t) ||
        (project.startsWith(`${t}/`) && !insideDot);
      if (broad) return BROAD_GREP_REFUSAL;
    }
  }
  return null;
}

// --- time-out and wrapper -----------------------------------------------------------------

/** The cap of a call, or null when the call is left alone. */
export function guardCapMs(command: string, timeoutMs: unknown, promoteOnTimeout: boolean): number | null {
  if (promoteOnTimeout) return null;
  if (LONG_RUN_SCRIPTS.test(command) && !hasGrep(command)) return null;
  if (typeof timeoutMs !== "number" || !(timeoutMs > 0)) return GUARD_CAP_MS;
  return Math.min(timeoutMs, GUARD_CAP_MS);
}

/** Seconds as text: whole above 10, else at most two decimals without trailing zeros. */
export function secondsText(ms: number): string {
  const s = ms / 1000;
  if (s >= 10) return String(Math.round(s));
  return String(Number(s.toFixed(2)));
}

const capLine = (seconds: string, indent: string) => `${indent}printf "Shell interrompu : plafond de ${seconds} s atteint.\\n" >&2`;

function grepAlarmBlock(alarmMs: number): string[] {
  const n = Math.max(1, Math.ceil((alarmMs - Math.min(1000, alarmMs / 2)) / 1000));
  return [
    `if ! kill -0 "$PPID" 2>/dev/null && command -v perl >/dev/null 2>&1; then`,
    `  __kesg_scan() {`,
    `    { perl -e 'alarm shift; exec @ARGV or exit 127' ${n} "$@" 2>&4 4>&-; } \\`,
    `      4>&2 2>/dev/null`,
    `    __kesg_scan_rc=$?`,
    `    if [ "$__kesg_scan_rc" -eq 142 ]; then`,
    capLine(secondsText(alarmMs), "      "),
    `    fi`,
    `    return "$__kesg_scan_rc"`,
    `  }`,
    `  function grep { __kesg_scan grep "$@"; }`,
    `  function egrep { __kesg_scan egrep "$@"; }`,
    `  function fgrep { __kesg_scan fgrep "$@"; }`,
    `fi`,
  ];
}

const KILL_FUNCTIONS = [
  `  __kesg_kill_tree() {`,
  `    for __kesg_child in $(pgrep -P "$1"); do`,
  `      __kesg_kill_tree "$__kesg_child"`,
  `    done`,
  `    kill -KILL "$1" 2>/dev/null`,
  `  }`,
  `  __kesg_kill_job() {`,
  `    case "\${OSTYPE:-}" in`,
  `      msys*|cygwin*)`,
  `        __kesg_winpid=$(cat "/proc/$__kesg_job/winpid")`,
  `        MSYS_NO_PATHCONV=1 taskkill.exe /PID "$__kesg_winpid" /T /F`,
  `        ;;`,
  `      *) __kesg_kill_tree "$__kesg_job" ;;`,
  `    esac`,
  `  }`,
];

function capWatcher(capMs: number): string[] {
  const ticks = Math.max(1, Math.ceil((capMs - Math.min(1000, capMs / 2)) / 500));
  return [
    `  trap 'exit 0' TERM INT`,
    `  __kesg_ticks=${ticks}`,
    `  while kill -0 "$__kesg_job" 2>/dev/null; do`,
    `    if [ "$__kesg_ticks" -le 0 ]; then`,
    capLine(secondsText(capMs), "      "),
    `      __kesg_kill_job; exit 0`,
    `    fi`,
    `    sleep 0.5 & wait $!`,
    `    __kesg_ticks=$((__kesg_ticks - 1))`,
    `  done`,
  ];
}

const ORPHAN_WATCHER = [
  `  trap 'exit 0' TERM INT`,
  `  while kill -0 "$__kesg_job" 2>/dev/null; do`,
  `    if ! kill -0 "$__kesg_root" 2>/dev/null; then __kesg_kill_job; exit 0; fi`,
  `    sleep 1 & wait $!`,
  `  done`,
];


/** The supervisor script around a command; the command itself is embedded exactly as given. */
export function wrapWithResourceGuard(command: string, timeoutMs: unknown, background: boolean): string {
  const cap = guardCapMs(command, timeoutMs, false);
  if (cap == null) return command;
  const alarm = background ? cap : GUARD_CAP_MS;
  return [
    LINE_1,
    `__kesg_cwd=$(mktemp "\${TMPDIR:-/tmp}/kesg-cwd.XXXXXX") || {`,
    `  printf "Shell : fichier temporaire impossible (mktemp).\\n" >&2; exit 97; }`,
    `[ -n "\${ZSH_VERSION:-}" ] && setopt NO_BG_NICE`,
    ...grepAlarmBlock(alarm),
    `(`,
    LINE_7,
    command,
    `) &`,
    `__kesg_job=$!`,
    `(`,
    ...KILL_FUNCTIONS,
    ...(background ? capWatcher(cap) : ORPHAN_WATCHER),
    `) >/dev/null </dev/null &`,
    `__kesg_watch=$!`,
    `wait "$__kesg_job"`,
    `__kesg_rc=$?`,
    `kill -TERM "$__kesg_watch" 2>/dev/null`,
    `wait "$__kesg_watch" 2>/dev/null`,
    `if [ -s "$__kesg_cwd" ]; then`,
    `  IFS= read -r __kesg_end < "$__kesg_cwd"`,
    `  if [ -n "\${ZSH_VERSION:-}" ]; then builtin cd -q -- "$__kesg_end"`,
    `  else builtin cd -- "$__kesg_end"; fi || __kesg_rc=98`,
    `fi`,
    `rm -f "$__kesg_cwd"`,
    `(exit "$__kesg_rc")`,
  ].join("\n");
}

export interface ShellPayload {
  args: Record<string, unknown>;
  [k: string]: unknown;
}

/** The payload to send for a foreground shell call; remembers the command actually sent. */
export function rewriteShellCall<P extends ShellPayload>(name: string, payload: P, toolCallId?: string | null): P {
  if ((name !== "exec_bash" && name !== "exec_bash_no_sandbox") || !shellGuardEnabled()) return payload;
  const args = payload.args ?? {};
  if (typeof args.command !== "string") return payload;
  if (toolCallId) forgetExecutedCommand(toolCallId);
  const cap = guardCapMs(args.command, args.timeout_ms, args.promote_on_timeout === true);
  if (cap == null) return payload;
  const wrap = bashCapable && (args.no_sandbox_nonce === undefined || args.no_sandbox_nonce === null);
  const command = wrap ? wrapWithResourceGuard(args.command, args.timeout_ms, false) : args.command;
  const timeout = typeof args.timeout_ms === "number" && args.timeout_ms > 0 ? cap : args.timeout_ms;
  const changed = command !== args.command || timeout !== args.timeout_ms;
  if (toolCallId && changed) rememberExecutedCommand(toolCallId, command);
  return { ...payload, args: { ...args, command, timeout_ms: timeout } };
}

/** Learns from a foreground answer whether the back end's shell is bash. */
export function noteShellKind(name: string, answer: unknown): void {
  if (name !== "exec_bash" && name !== "exec_bash_no_sandbox") return;
  if (!answer || typeof answer !== "object" || !("exit_code" in answer)) return;
  const shell = (answer as { shell?: unknown }).shell;
  bashCapable = shell === undefined || shell === null;
}

/** The command for `bash_bg_start`: greps are capped at 60 s while the guard is on. */
export function wrapBackgroundCommand(command: string): string {
  if (!shellGuardEnabled() || !bashCapable || !hasGrep(command)) return command;
  return wrapWithResourceGuard(command, undefined, true);
}
