// What the file-access consent dialog derives from a request: the folder a grant would cover,
// whether that folder is too broad to allow in one go, the verb, and the decision of a key.

export interface FsConsentRequest {
  path: string;
  paths?: string[];
  op: string;
  projectPath?: string;
  convId?: string;
  temporaryOnly?: boolean;
}

export type FsConsentDecision = { kind: "reject" } | { kind: "once" } | { kind: "grant_file" } | { kind: "grant_dir"; dir: string };

/** The page-wide queue as the dialog sees it: its head, and the call that settles it. */
export interface FsConsentQueueView {
  readonly current: FsConsentRequest | null;
  decide(decision: FsConsentDecision): void;
}

/** The text before the last slash or backslash; "/" when there is none or it is the first character. */
export function consentFolder(path: string): string {
  const at = Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\"));
  return at <= 0 ? "/" : path.slice(0, at);
}

const stripSlashes = (p: string) => (p.length > 1 ? p.replace(/[\\/]+$/, "") : p);

/** H: the first three parts of the project path on "/" ("/home/u" for "/home/u/p"). */
export function projectHome(projectPath: string | undefined): string {
  if (!projectPath) return "";
  return projectPath.split("/").slice(0, 3).join("/");
}

/**
 * Too broad: the fixed list around H, the user's home folder and any direct child of "/" (the
 * back end refuses to grant those too).
 */
export function isTooBroad(folder: string, projectPath: string | undefined, userHome = ""): boolean {
  const f = stripSlashes(folder);
  const h = projectHome(projectPath);
  const fixed = ["/", "/etc", "/var", "/usr", "/private", "/Library"];
  if (fixed.includes(f)) return true;
  const homes = [h, stripSlashes(userHome)].filter((x) => x !== "");
  for (const home of homes) {
    if (f === home || f === `${home}/Library` || f === `${home}/Documents` || f === `${home}/Desktop`) return true;
  }
  return /^\/[^/]+$/.test(f);
}

export function consentVerb(op: string): string {
  return op === "read" ? "lire" : op === "write" ? "écrire dans" : "vérifier l'existence de";
}

/** The decision of an Enter press while the dialog is active, or null when the key decides nothing. */
export function consentKeyDecision(
  event: { key: string; shiftKey: boolean; ctrlKey: boolean; metaKey: boolean },
  request: FsConsentRequest,
  tooBroad: boolean,
): FsConsentDecision | null {
  if (event.key !== "Enter") return null;
  if (request.temporaryOnly) return { kind: "once" };
  const mod = event.ctrlKey || event.metaKey;
  if (mod && !event.shiftKey) return tooBroad ? null : { kind: "grant_dir", dir: consentFolder(request.path) };
  if (event.shiftKey) return { kind: "once" };
  return mod ? null : { kind: "grant_file" };
}
