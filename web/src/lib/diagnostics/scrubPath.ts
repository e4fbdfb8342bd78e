// Rewrites file paths before they leave the page in diagnostics: the shape relative to the
// project, the dot-folder or the home folder stays; every other name becomes a salted hash.
import { shortHash } from "$lib/sha256";
import { homeDir } from "$shell/path";

export const PATH_SALT_KEY = "zentrova.telemetry.pathSalt";

const KEPT_NAMES = new Set([
  ".kelvra", ".claude", ".codex", "skills", "commands", "agents", "memory", "SKILL.md", "AGENTS.md", "CLAUDE.md",
  "GEMINI.md", "README.md", "TODO.md", "doc", "docs", "ref", "log", "src", "scripts", "shared", ".git",
]);

let salt: string | null = null;
let cachedHome: string | null = null;

function randomSalt(): string {
  const bytes = new Uint8Array(16);
  crypto.getRandomValues(bytes);
  return Array.from(bytes, (b) => b.toString(16).padStart(2, "0")).join("");
}

function pathSalt(): string {
  if (salt) return salt;
  let stored: string | null = null;
  try {
    stored = globalThis.localStorage?.getItem(PATH_SALT_KEY) ?? null;
  } catch {
    stored = null;
  }
  if (stored && /^[0-9a-f]{32}$/.test(stored)) {
    salt = stored;
  } else {
    salt = randomSalt();
    try {
      globalThis.localStorage?.setItem(PATH_SALT_KEY, salt);
    } catch {
      /* the salt still holds for this page */
    }
  }
  return salt;
}

export function hashName(text: string): string {
  return shortHash(pathSalt() + "\0" + text);
}

export async function initScrubHome(): Promise<void> {
  try {
    cachedHome = await homeDir();
  } catch {
    cachedHome = null;
  }
}

const normalise = (p: string) => p.replace(/\\/g, "/").replace(/\/+$/, "");

function under(path: string, root: string): string | null {
  if (!root) return null;
  if (path === root) return "";
  return path.startsWith(root + "/") ? path.slice(root.length) : null;
}

function scrubPart(part: string): string {
  if (KEPT_NAMES.has(part)) return part;
  const dot = part.lastIndexOf(".");
  const ext = dot > 0 && part.length - dot <= 6 ? part.slice(dot) : "";
  return "#" + hashName(part) + ext;
}

export interface ScrubContext {
  project?: string | null;
  home?: string | null;
}

export function scrubPath(path: string, context: ScrubContext = {}): string {
  const p = normalise(path);
  const project = context.project ? normalise(context.project) : null;
  const homeRaw = context.home === undefined ? cachedHome : context.home;
  const home = homeRaw ? normalise(homeRaw) : null;
  let prefix = "<ext>";
  let rest = p;
  const inProject = project ? under(p, project) : null;
  if (inProject !== null) {
    prefix = "<projet>";
    rest = inProject;
  } else if (home) {
    const inDot = under(p, home + "/.kelvra");
    const inHome = under(p, home);
    if (inDot !== null) {
      prefix = "~/.kelvra";
      rest = inDot;
    } else if (inHome !== null) {
      prefix = "~";
      rest = inHome;
    }
  }
  return [prefix, ...rest.split("/").filter(Boolean).map(scrubPart)].join("/");
}

/** Test kit: forget the salt and the home folder. */
export function resetScrubForTests(): void {
  salt = null;
  cachedHome = null;
}
