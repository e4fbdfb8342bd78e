// Texts leave the page in diagnostics only after this: secrets become "[redacted:secret]" and
// the user part of home paths becomes "~".
import { hashName, scrubPath } from "./scrubPath.ts";

const SECRET = "[redacted:secret]";

const SECRET_PATTERNS: readonly RegExp[] = [
  /-----BEGIN [A-Z ]*PRIVATE KEY-----[\s\S]*?-----END [A-Z ]*PRIVATE KEY-----/g,
  /\beyJ[A-Za-z0-9_-]{8,}\.[A-Za-z0-9_-]{8,}\.[A-Za-z0-9_-]{8,}\b/g,
  /\bBearer\s+[A-Za-z0-9._~+/=-]{8,}/gi,
  /\bsk-(?:ant-|proj-)?[A-Za-z0-9_-]{16,}\b/g,
  /\bAIza[0-9A-Za-z_-]{30,}\b/g,
  /\b(?:AKIA|ASIA)[0-9A-Z]{16}\b/g,
  /\b(?:ghp|gho|ghu|ghs|ghr|github_pat|glpat)_[A-Za-z0-9_]{16,}\b/g,
  /\bxox[abprs]-[A-Za-z0-9-]{10,}\b/g,
];
// The value of a key, token or secret assignment: `api_key=…`, `"token": "…"`, `SECRET: …`.
const ASSIGNMENT = /\b([A-Za-z0-9_.-]*(?:key|token|secret|password|passwd)[A-Za-z0-9_.-]*)(["']?\s*[:=]\s*["']?)([^\s"',;&]{4,})/gi;
const HOME_PATHS: readonly RegExp[] = [/\/Users\/[^/\s"'`]+/g, /\/home\/[^/\s"'`]+/g, /\b[A-Za-z]:\\Users\\[^\\\s"'`]+/g];

export function redactText(text: string): string {
  let out = text;
  for (const re of SECRET_PATTERNS) out = out.replace(re, SECRET);
  out = out.replace(ASSIGNMENT, (all, key: string, sep: string, value: string) => (value === SECRET ? all : `${key}${sep}${SECRET}`));
  for (const re of HOME_PATHS) out = out.replace(re, "~");
  return out;
}

/** The salted short tag of a path. */
export const anonymousPathTag = (path: string): string => hashName(path);

/** The path relative to the project, the dot-folder or the home folder, other names hashed. */
export const anonymizePath = (path: string, projectPath?: string | null): string => scrubPath(path, { project: projectPath ?? null });
