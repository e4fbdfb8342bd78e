// Texts leave the page in diagnostics only after this: secrets become "[redacted:secret]" and
// the user part of home paths becomes "~".
import { hashName, scrubPath } from "./scrubPath.ts";

export const SECRET_MARK = "[redacted:secret]";

const SECRET_PATTERNS: readonly RegExp[] = [
  /-----BEGIN [A-Z0-9 ]*PRIVATE KEY-----[\s\S]*?-----END [A-Z0-9 ]*PRIVATE KEY-----/g,
  /\beyJ[A-Za-z0-9_-]{6,}\.[A-Za-z0-9_-]{6,}(?:\.[A-Za-z0-9_-]+)?/g,
  /\b(?:sk|rk|pk)[-_](?:ant-|proj-|live_|test_)?[A-Za-z0-9_-]{8,}/g,
  /\b(?:AKIA|ASIA)[0-9A-Z]{12,}\b/g,
  /\bgithub_pat_[A-Za-z0-9_]{20,}/g,
  /\b(?:ghp|gho|ghu|ghs|ghr|glpat)_[A-Za-z0-9_]{16,}/g,
  /\bxox[abprse]-[A-Za-z0-9-]{8,}/g,
  /\bAIza[0-9A-Za-z_-]{20,}/g,
];
// The word is kept, so a reader still sees which kind of credential went.
const BEARER = /\b(Bearer)\s+[A-Za-z0-9._~+/=-]{8,}/gi;
// A key, token, secret or password assignment: `api_key=…`, `"token": "…"`, `Authorization: Basic …`.
const ASSIGNMENT =
  /\b([A-Za-z0-9_.-]*(?:key|token|secret|password|passwd)[A-Za-z0-9_.-]*|authorization)(["']?\s*[:=]\s*["']?)((?:(?:Basic|Bearer|Token|Digest)\s+)?)([^\s"',;&}\]]{4,})/gi;
const HOME_PATHS: readonly RegExp[] = [/\/Users\/[^/\\\s"'`]+/g, /\/home\/[^/\\\s"'`]+/g, /\b[A-Za-z]:\\Users\\[^/\\\s"'`]+/g];

export function redactSecrets(text: string): string {
  let out = text;
  for (const re of SECRET_PATTERNS) out = out.replace(re, SECRET_MARK);
  out = out.replace(BEARER, (_all, word: string) => `${word} ${SECRET_MARK}`);
  return out.replace(ASSIGNMENT, (all, key: string, sep: string, scheme: string, value: string) =>
    value.startsWith("[redacted:") ? all : `${key}${sep}${scheme}${SECRET_MARK}`,
  );
}

/** Every "/Users/<name>", "/home/<name>" and "C:\Users\<name>" becomes "~". */
export function anonymizeHomePaths(text: string): string {
  let out = text;
  for (const re of HOME_PATHS) out = out.replace(re, "~");
  return out;
}

/** Secret redaction, then folder redaction: for log lines and shell details. */
export const redactText = (text: string): string => anonymizeHomePaths(redactSecrets(text));

/** The salted short tag of a path. */
export const anonymousPathTag = (path: string): string => hashName(path);

/** The path relative to the project, the dot-folder or the home folder, other names hashed. */
export const anonymizePath = (path: string, projectPath?: string | null): string => scrubPath(path, { project: projectPath ?? null });
