// Texts leave the page in diagnostics only after this: secrets become "[redacted:secret]" and
// the user part of home paths becomes "~".
import { hashName, scrubPath } from "./scrubPath.ts";

export const SECRET_MARK = "[redacted:secret]";

const SECRET_PATTERNS: readonly RegExp[] = [
  // A private key block, PGP's too; one cut before its END line goes up to the end of its base64.
  /-----BEGIN [A-Z0-9 ]*PRIVATE KEY(?: BLOCK)?-----(?:[\s\S]{0,16384}?-----END [A-Z0-9 ]*PRIVATE KEY(?: BLOCK)?-----|[A-Za-z0-9+/=\s\\:,.-]*)/g,
  /\beyJ[A-Za-z0-9_-]{6,}\.[A-Za-z0-9_-]{6,}(?:\.[A-Za-z0-9_-]+)?/g,
  /\b(?:sk|rk|pk)[-_](?:ant-|proj-|live_|test_)?[A-Za-z0-9_-]{8,}/g,
  /\b(?:AKIA|ASIA)[0-9A-Z]{12,}\b/g,
  /\bgithub_pat_[A-Za-z0-9_]{20,}/g,
  /\b(?:ghp|gho|ghu|ghs|ghr|glpat)_[A-Za-z0-9_]{16,}/g,
  /\bglpat-[A-Za-z0-9_-]{16,}/g,
  /\bxox[abprse]-[A-Za-z0-9-]{8,}/g,
  /\bAIza[0-9A-Za-z_-]{20,}/g,
  /\b(?:gsk|hf)_[A-Za-z0-9]{16,}/g,
  /\bxai-[A-Za-z0-9_-]{16,}/g,
  /\bya29\.[A-Za-z0-9_.-]{16,}/g,
  // A refresh token of the same provider; a slash or word before it means a path, not a token.
  /(?<![\w/])1\/\/[A-Za-z0-9_-]{16,}/g,
  // An access token of the Microsoft kind: long base64 after a fixed head.
  /\bEwB[A-Za-z0-9+/_-]{40,}={0,2}/g,
  // Databricks personal tokens, the maker API's keys and Google OAuth client secrets.
  /\bdapi[0-9a-fA-F]{20,}(?:-\d{1,3})?\b/g,
  /\bzk_[A-Za-z0-9_-]{16,}/g,
  /\bGOCSPX-[A-Za-z0-9_-]{16,}/g,
  /\bnpm_[A-Za-z0-9]{20,}/g,
  /\bwhsec_[A-Za-z0-9+/=]{16,}/g,
];
// An AWS secret (40 characters, "/" and "+" among them) written after its key id.
const AWS_PAIR = /\b((?:AKIA|ASIA)[0-9A-Z]{16}\b[^\n]{0,80}?)(?<![A-Za-z0-9/+])[A-Za-z0-9/+]{40}(?![A-Za-z0-9/+=])/g;
// A Slack incoming webhook: its path is the credential.
const SLACK_HOOK = /\b(hooks\.slack\.com\/services\/)[A-Za-z0-9/_-]+/gi;
// Passwords on a command line: `curl -u user:pw`, `mysql -ppw`, `sshpass -p pw`.
const USER_PASSWORD =
  /((?:^|[\s"'(=])(?:-u|--user|--proxy-user)(?:[ \t]+|=)?)(?:'([^'\n:@]{1,128}:)[^'\n]*'|"([^"\n:@]{1,128}:)[^"\n]*"|([^\s:"'@]{1,128}:)(?:'[^'\n]*'|"[^"\n]*"|[^\s"']+))/g;
const MYSQL_PASSWORD = /(\b(?:mysql|mysqldump|mysqladmin|mysqlimport|mysqlcheck|mysqlshow|mysqlbinlog|mariadb|mariadb-dump)\b[^\n|;&]{0,512}?\s-p)(?!\[redacted:)(?:'[^'\n]*'|"[^"\n]*"|[^\s'"]+)/g;
const SSHPASS_PASSWORD = /(\bsshpass\b[^\n|;&]{0,256}?\s-p[ \t]*)(?!\[redacted:)(?:'[^'\n]*'|"[^"\n]*"|[^\s'"]+)/g;
// The word is kept, so a reader still sees which kind of credential went.
const BEARER = /\b(Bearer)\s+[A-Za-z0-9._~+/=-]{8,}/gi;
// `scheme://user:password@host`: the user stays, the password goes, up to the last "@" before
// the host (a password may hold a raw "@").
const URL_PASSWORD = /\b([a-z][a-z0-9+.-]{0,30}:\/\/[^\s:/?#@"'`<>]{0,256}:)([^\s/?#"'`<>]+)@/gi;
// What an OAuth callback or token request carries: the code, its verifier and the state.
const OAUTH_PARAM = /([?&#](?:code|code_verifier|state)=)(?!\[redacted:)[^&#\s"'`<>]+/gi;
// A bare key: a long word of letters and digits that is not plain hex (commit hashes, digests stay).
const BARE_KEY = /\b[A-Za-z0-9]{32,256}\b/g;

function isBareKey(word: string): boolean {
  return /[0-9]/.test(word) && /[A-Za-z]/.test(word) && !/^[0-9a-f]+$/.test(word) && !/^[0-9A-F]+$/.test(word);
}
// The same address URL-encoded inside another one: `postgres%3A%2F%2Fuser%3Apassword%40host`.
const ENCODED_URL_PASSWORD = /\b([a-z][a-z0-9+.-]{0,30}%3A%2F%2F(?:(?!%3A|%40)[^\s:/?#@&"'`<>]){0,256}%3A)((?:(?!%40|%2F)[^\s:/?#@&"'`<>])+)%40/gi;
// The names whose value is a secret: any name holding key/token/secret/password, and a few whole
// words that would be common inside other words (`sig` in "design", `pwd` in "pwdx"). Every run
// is bounded, so a long hyphenated or dotted text costs linear time.
const KEY_NAME =
  "[A-Za-z0-9_.-]{0,40}(?:key|token|secret|password|passwd)[A-Za-z0-9_.-]{0,40}|authorization|code[_-]verifier|(?:[A-Za-z0-9]{1,40}[_.-]){0,4}(?:pwd|sig|signature|cookie|auth|pass|passphrase|credentials?|assertion)|mot[ -]de[ -]passe";
// A quoted value runs to its closing quote, blanks included; a bare one stops at a blank or a separator.
const QUOTED_VALUE = String.raw`\\"((?:(?!\\")[^\n]){4,1024}?)\\"|"((?:\\.|[^"\\\n]){4,1024})"|'((?:\\.|[^'\\\n]){4,1024})'|«[ \t\u00a0\u202f]*([^»\n]{4,1024})»`;
const VALUE = String.raw`${QUOTED_VALUE}|["']?([^\s"',;&}\]]{4,})`;
// A key, token, secret or password assignment: `api_key=…`, `"token": "…"`, `Authorization: Basic …`.
const ASSIGNMENT = new RegExp(
  String.raw`\b(${KEY_NAME})((?:\\?["'])?\s*[:=]\s*)((?:(?:Basic|Bearer|Token|Digest)\s+)?)(?:${VALUE})`,
  "gi",
);
// A cookie header: the whole list of pairs goes, up to the end of the line or a closing quote.
const COOKIE = /\b((?:set-)?cookie)((?:\\?["'])?\s*:\s*)(?!["'\\])([^\r\n"'\\]{4,})/gi;
// A quoted value after a key's name and a blank: `password 'deux mots'`, `token "…"`.
const SPACED = new RegExp(String.raw`\b(${KEY_NAME})([ \t]+)(?:${QUOTED_VALUE})`, "gi");
// A credential given as a separate argument or header value: `--password hunter2`, `x-api-key abc…`.
const FLAG = new RegExp(
  String.raw`((?:^|[\s"'=(])--?(?:password|passwd|pwd|token|secret|api[-_]?key|client[-_]secret|access[-_]token|auth[-_]token|cookie)|\bx-api-key)([ \t]+)(?:${VALUE})`,
  "gi",
);

const SEP = String.raw`(?:\/|\\\/|%2[fF])`;
const WIN_SEP = String.raw`(?:\\\\|\\|\/|%5[cC]|%2[fF])`;
// A user name ends at a separator, a blank, a quote or an encoded separator.
const NAME = String.raw`(?:[^/\\\s"'\x60%&?#]|%(?!2[fF]|5[cC])[0-9A-Fa-f]{2})+`;
// Plain, JSON-escaped (`\/`, `\\`) and URL-encoded (`%2F`, `%5C`) forms alike.
const HOME_PATHS: readonly RegExp[] = [
  new RegExp(String.raw`\b[A-Za-z](?::|%3[aA])${WIN_SEP}[Uu]sers${WIN_SEP}${NAME}`, "g"),
  new RegExp(`${SEP}(?:Users|home)${SEP}${NAME}`, "g"),
  new RegExp(String.raw`(?<![\w.~%\\/-])${SEP}root(?=${SEP}|[\s"'\x60,;:)\]}]|\\|$)`, "g"),
];

// A value already marked (its scheme word kept in front) is left as it is.
const MARKED = /^(?:(?:Basic|Bearer|Token|Digest)\s+)?\[redacted:/i;

function keepMark(all: string, value: string, replaced: string): string {
  return MARKED.test(value) ? all : replaced;
}

// A count named after what it counts (`tokens: 12345`, `max_keys=50`) and a plain literal are no secret.
const COUNT_NAME = /(?:tokens|keys|secrets)$/i;
const LITERAL = /^(?:true|false|null|undefined)$/i;

function plainValue(key: string, bare: string | undefined): boolean {
  if (bare === undefined) return false;
  return LITERAL.test(bare) || (COUNT_NAME.test(key) && /^\d+$/.test(bare));
}

/** The value of an assignment or flag, with its quotes kept around the mark. */
function markValue(all: string, head: string, groups: Array<string | undefined>): string {
  const [escaped, dq, sq, guillemet, bare] = groups;
  if (escaped !== undefined) return keepMark(all, escaped, `${head}\\"${SECRET_MARK}\\"`);
  if (dq !== undefined) return keepMark(all, dq, `${head}"${SECRET_MARK}"`);
  if (sq !== undefined) return keepMark(all, sq, `${head}'${SECRET_MARK}'`);
  if (guillemet !== undefined) return keepMark(all, guillemet.trim(), `${head}« ${SECRET_MARK} »`);
  const value = bare ?? "";
  const quote = /^["']/.test(all.slice(head.length)) ? all[head.length] : "";
  return keepMark(all, value, `${head}${quote}${SECRET_MARK}`);
}

export function redactSecrets(text: string): string {
  let out = text;
  out = out.replace(AWS_PAIR, (_all, head: string) => `${head}${SECRET_MARK}`);
  for (const re of SECRET_PATTERNS) out = out.replace(re, SECRET_MARK);
  out = out.replace(SLACK_HOOK, (_all, head: string) => `${head}${SECRET_MARK}`);
  out = out.replace(USER_PASSWORD, (all, head: string, single?: string, double?: string, bare?: string) => {
    if (all.includes(SECRET_MARK)) return all;
    if (single !== undefined) return `${head}'${single}${SECRET_MARK}'`;
    if (double !== undefined) return `${head}"${double}${SECRET_MARK}"`;
    return `${head}${bare ?? ""}${SECRET_MARK}`;
  });
  out = out.replace(MYSQL_PASSWORD, (_all, head: string) => `${head}${SECRET_MARK}`);
  out = out.replace(SSHPASS_PASSWORD, (_all, head: string) => `${head}${SECRET_MARK}`);
  out = out.replace(BEARER, (_all, word: string) => `${word} ${SECRET_MARK}`);
  out = out.replace(BARE_KEY, (word) => (isBareKey(word) ? SECRET_MARK : word));
  out = out.replace(URL_PASSWORD, (all, head: string, password: string) => keepMark(all, password, `${head}${SECRET_MARK}@`));
  out = out.replace(OAUTH_PARAM, (_all, head: string) => `${head}${SECRET_MARK}`);
  out = out.replace(ENCODED_URL_PASSWORD, (all, head: string, password: string) => keepMark(all, password, `${head}${SECRET_MARK}%40`));
  out = out.replace(COOKIE, (all, name: string, sep: string, value: string) => keepMark(all, value, `${name}${sep}${SECRET_MARK}`));
  out = out.replace(ASSIGNMENT, (all, key: string, sep: string, scheme: string, ...groups: Array<string | undefined>) =>
    !scheme && plainValue(key, groups[4]) ? all : markValue(all, `${key}${sep}${scheme}`, groups.slice(0, 5)),
  );
  out = out.replace(SPACED, (all, key: string, gap: string, ...groups: Array<string | undefined>) => markValue(all, `${key}${gap}`, groups.slice(0, 4)));
  return out.replace(FLAG, (all, flag: string, gap: string, ...groups: Array<string | undefined>) => markValue(all, `${flag}${gap}`, groups.slice(0, 5)));
}

/** Every "/Users/<name>", "/home/<name>", "/root" and "C:\Users\<name>" becomes "~", escaped or encoded forms too. */
export function anonymizeHomePaths(text: string): string {
  let out = text;
  for (const re of HOME_PATHS) out = out.replace(re, "~");
  return out;
}

/** Secret redaction, then folder redaction: for log lines and shell details. */
export const redactText = (text: string): string => anonymizeHomePaths(redactSecrets(text));

const MAX_REDACT_DEPTH = 64;

/** Every string of a value, keys included, through `redactText`; past a deep nesting the rest goes. */
export function redactValue(value: unknown, depth = 0): unknown {
  if (typeof value === "string") return redactText(value);
  if (value === null || typeof value !== "object") return value;
  if (depth >= MAX_REDACT_DEPTH) return SECRET_MARK;
  if (Array.isArray(value)) return value.map((item) => redactValue(item, depth + 1));
  const out: Record<string, unknown> = {};
  for (const [key, item] of Object.entries(value as Record<string, unknown>)) out[redactText(key)] = redactValue(item, depth + 1);
  return out;
}

/** The salted short tag of a path. */
export const anonymousPathTag = (path: string): string => hashName(path);

/** The path relative to the project, the dot-folder or the home folder, other names hashed. */
export const anonymizePath = (path: string, projectPath?: string | null): string => scrubPath(path, { project: projectPath ?? null });
