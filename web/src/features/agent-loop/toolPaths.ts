// How a path given to a tool becomes the absolute path it works on: the normal form, the
// conversation's working folder, the clamp that keeps listings inside the project, and the
// resolver that finds what a relative path most likely meant.
import { homeDir, invoke } from "$lib/bridge";

export function stripExtendedPrefix(path: string): string {
  if (path.startsWith("\\\\?\\UNC\\")) return "\\\\" + path.slice(8);
  if (/^\\\\\?\\[A-Za-z]:/.test(path)) return path.slice(4);
  return path;
}

/** Forward slashes, no empty or "." parts, ".." resolved lexically (never above an absolute root). */
export function normalizeToolPath(path: string): string {
  const p = stripExtendedPrefix(path).replace(/\\+/g, "/");
  const drive = /^([A-Za-z]:)(\/|$)/.exec(p);
  const prefix = drive ? `${drive[1]}/` : p.startsWith("/") ? "/" : "";
  const rest = drive ? p.slice(drive[0].length) : p;
  const parts: string[] = [];
  for (const part of rest.split("/")) {
    if (part === "" || part === ".") continue;
    if (part === "..") {
      if (parts.length && parts[parts.length - 1] !== "..") parts.pop();
      else if (!prefix) parts.push("..");
      continue;
    }
    parts.push(part);
  }
  const joined = parts.join("/");
  if (prefix) return prefix + joined;
  return joined || ".";
}

export const isAbsoluteToolPath = (path: string): boolean => path.startsWith("/") || /^[A-Za-z]:[\\/]/.test(path);

const isUnder = (path: string, root: string): boolean => path === root || path.startsWith(root.endsWith("/") ? root : `${root}/`);

/** The path when it lies in the project (or is the project), else the project itself. */
export function clampToProject(path: string, projectPath: string): string {
  const project = normalizeToolPath(projectPath);
  const p = normalizeToolPath(path);
  return isUnder(p, project) ? p : project;
}

/** The folder relative tool paths start from: the shell's last folder, else the project. */
export function toolWorkingFolder(runBashCwd: string | null | undefined, projectPath: string): string {
  const cwd = stripExtendedPrefix((runBashCwd ?? "").trim());
  return cwd || stripExtendedPrefix(projectPath);
}

// The home folder, read once from the path service; a failed read is tried again next time.
let home: string | null = null;
export async function toolHome(): Promise<string | null> {
  if (home) return home;
  try {
    home = normalizeToolPath(await homeDir());
  } catch {
    home = null;
  }
  return home;
}
export function setToolHomeForTests(value: string | null): void {
  home = value;
}

// Only "~" and "~/…" name the home: "~\\x" is a file or folder whose name starts with a tilde.
const isHomeForm = (path: string): boolean => path === "~" || path.startsWith("~/");

function expandHome(path: string): string | null {
  if (!isHomeForm(path)) return null;
  return home ? normalizeToolPath(home + "/" + path.slice(1)) : null;
}

/**
 * The folder or path a listing tool works on. Without a project nothing is clamped; with one,
 * the result always lies in it, or in `extraRoot` when one is given.
 */
export function resolveToolCwd(
  requested: string | null | undefined,
  runBashCwd: string | null | undefined,
  projectPath: string,
  extraRoot?: string | null,
): string {
  const base = toolWorkingFolder(runBashCwd, projectPath);
  const clamp = (p: string) => (projectPath ? clampToProject(p, projectPath) : normalizeToolPath(p));
  const asked = (requested ?? "").trim();
  // The shell may have left the project; a listing never follows it there.
  if (!asked) return clamp(base);
  const expanded = expandHome(asked);
  const candidate = expanded ?? (isAbsoluteToolPath(asked) ? normalizeToolPath(asked) : normalizeToolPath(`${base}/${asked}`));
  if (extraRoot && isUnder(candidate, normalizeToolPath(extraRoot))) return candidate;
  return clamp(candidate);
}

export type ExistenceProbe = (path: string) => Promise<boolean>;

/** The shell's existence check, else the back end's probe; false when both fail. */
export const probeExists: ExistenceProbe = async (path) => {
  try {
    return (await invoke<boolean>("plugin:fs|exists", { path })) === true;
  } catch {
    try {
      return (await invoke<boolean>("resolve_probe_exists", { targetPath: path })) === true;
    } catch {
      return false;
    }
  }
};

const isWindowsRoot = (root: string): boolean => /^[A-Za-z]:[\\/]?/.test(stripExtendedPrefix(root)) || root.startsWith("\\\\");
const MAX_ANCESTOR_LEVELS = 16;
const segmentsOf = (path: string): string[] => path.split(/[\\/]+/).filter(Boolean);
const isBareRoot = (folder: string): boolean => folder === "/" || /^[A-Za-z]:\/?$/.test(folder);

/**
 * The absolute path a file tool reads or writes, normalised to forward slashes. A relative path
 * is tried under the base, then without the base's own folders repeated at its start, then under
 * the base's ancestors (never a drive root nor "/"); the plain join when none exists.
 */
export async function resolveToolPath(path: string, root: string, probe: ExistenceProbe = probeExists): Promise<string> {
  const given = path.trim();
  if (isHomeForm(given)) {
    const h = await toolHome();
    if (h) return normalizeToolPath(h + "/" + given.slice(1));
  }
  const msys = /^\/([A-Za-z])(?:\/(.*))?$/s.exec(given);
  if (msys && isWindowsRoot(root)) return normalizeToolPath(`${msys[1]!.toUpperCase()}:/${msys[2] ?? ""}`);
  if (isAbsoluteToolPath(given) || given.startsWith("\\\\") || !root) return normalizeToolPath(given);

  const base = normalizeToolPath(root);
  const plain = normalizeToolPath(`${base}/${given}`);
  if (await probe(plain)) return plain;
  const tried = new Set([plain]);
  const found = async (candidate: string): Promise<boolean> => {
    if (tried.has(candidate)) return false;
    tried.add(candidate);
    return probe(candidate);
  };

  // "proj/src/x" asked from inside ".../proj": the longest repeat of the base's last folders first.
  const baseParts = segmentsOf(base);
  const relParts = segmentsOf(given).filter((p) => p !== ".");
  for (let n = Math.min(relParts.length, baseParts.length); n > 0; n--) {
    if (baseParts.slice(-n).some((part, i) => part !== relParts[i])) continue;
    const candidate = normalizeToolPath([base, ...relParts.slice(n)].join("/"));
    if (await found(candidate)) return candidate;
  }

  let lead = 0;
  while (relParts[lead] === "..") lead++;
  const tail = relParts.slice(lead).join("/");
  if (!tail) return plain;
  let folder = base;
  for (let level = 0; level < MAX_ANCESTOR_LEVELS; level++) {
    const parent = normalizeToolPath(`${folder}/..`);
    if (parent === folder || isBareRoot(parent) || parent === "." || parent.startsWith("..")) break;
    folder = parent;
    const candidate = normalizeToolPath(`${folder}/${tail}`);
    if (await found(candidate)) return candidate;
  }
  return plain;
}
