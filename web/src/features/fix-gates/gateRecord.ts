// The gate record of a repair: its fields as the agent sends them (a list accepts one text or an
// array, "-" counts as empty), the scratch file's `key: value` readers and the identity that the
// app completes from the fix worktree, the `ke-fix` skill and the branch's earlier gates.

export interface FixGate {
  [key: string]: unknown;
  mode?: string;
  gate_kind?: string;
  final_checklist?: boolean;
  branch?: string;
  version?: string;
  id8?: string;
  title?: string;
}

/** What the page reads back from a fix's `.uifx-scratch.md`. */
export interface ScratchVerdict {
  readable: boolean;
  verdict: "merger" | "modifier" | "annuler" | null;
  scratchPath: string;
  runtime: string;
  proofMode: string;
  userProtocol: string;
  userReason: string;
  userReread: string;
}

export const DEFAULT_WORKFLOW_VERSION = "1.32.1";
export const STRICT_BRANCH = /^is\/[0-9]+-[A-Za-z0-9][A-Za-z0-9._-]*-[0-9a-f]{8}$/;
export const ID8 = /^[0-9a-f]{8}$/;

/** A text field, trimmed; "-" and anything not a text are empty. */
export function text(v: unknown): string {
  if (typeof v !== "string") return "";
  const t = v.trim();
  return t === "-" ? "" : t;
}

/** A list field: one text or an array of texts, empty items dropped. */
export function list(v: unknown): string[] {
  const items = Array.isArray(v) ? v : typeof v === "string" ? [v] : [];
  return items.map(text).filter((s) => s !== "");
}

export const words = (s: string): string[] => s.split(/\s+/).filter(Boolean);

export const modeOf = (g: FixGate): "start" | "gate" | "report" => {
  const m = text(g.mode);
  return m === "start" || m === "report" ? m : "gate";
};
export const kindOf = (g: FixGate): "merge" | "checkout" => (text(g.gate_kind) === "checkout" ? "checkout" : "merge");
export const isFinalChecklist = (g: FixGate): boolean => g.final_checklist === true;
export const isMergeDecision = (g: FixGate): boolean => modeOf(g) === "gate" && kindOf(g) === "merge" && !isFinalChecklist(g);

const VAGUE = new Set([
  "ok", "ko", "oui", "non", "rien", "na", "n/a", "-", "—", "idem", "pareil", "ça marche", "ca marche", "ça fonctionne", "ca fonctionne",
  "fonctionne", "vérifié", "verifie", "vérifiée", "testé", "teste", "test ok", "le fix marche", "comme avant", "comme attendu", "correct", "bon",
  "voir ci-dessus", "cf above",
]);

/** A value that says nothing ("ok", "testé", "comme attendu"…). */
export function isVague(value: string): boolean {
  const v = value.toLowerCase().trim().replace(/[.!]+$/, "").trim();
  return VAGUE.has(v);
}

// --- scratch fields ------------------------------------------------------------------------------

const BLOCK_INDICATOR = /^[|>][-+]?$/;

/** A scratch value without its quotes: double quotes with backslash escapes, single quotes, or a plain value without its `#` comment. */
export function unquote(raw: string): string {
  const v = raw.trim();
  if (v.startsWith('"')) {
    let out = "";
    for (let i = 1; i < v.length; i++) {
      const c = v[i]!;
      if (c === "\\" && (v[i + 1] === '"' || v[i + 1] === "\\")) out += v[++i];
      else if (c === '"') return out;
      else out += c;
    }
    return out;
  }
  if (v.startsWith("'")) {
    const end = v.indexOf("'", 1);
    return end < 0 ? v.slice(1) : v.slice(1, end);
  }
  if (BLOCK_INDICATOR.test(v)) return "";
  const hash = v.search(/(^|\s)#/);
  return (hash < 0 ? v : v.slice(0, hash)).trim();
}

const escapeKey = (key: string) => key.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
const fieldLine = (key: string) => new RegExp(`^([ \\t]*)(?:- )?${escapeKey(key)}[ \\t]*:(.*)$`);

/** The first `key: value` line of a scratch, unquoted; null when no line holds the key. */
export function lineField(textBody: string, key: string): string | null {
  const re = fieldLine(key);
  for (const line of textBody.split(/\r?\n/)) {
    const m = re.exec(line);
    if (m) return unquote(m[2]!);
  }
  return null;
}

const indentOf = (line: string): number => {
  let n = 0;
  for (const c of line) {
    if (c === " ") n += 1;
    else if (c === "\t") n = (Math.floor(n / 4) + 1) * 4;
    else break;
  }
  return n;
};

/** A block value (`key: |`): the deeper-indented lines after the key, de-indented, ending with a line break. */
export function blockField(textBody: string, key: string): string | null {
  const lines = textBody.split(/\r?\n/);
  const re = fieldLine(key);
  for (let i = 0; i < lines.length; i++) {
    const m = re.exec(lines[i]!);
    if (!m) continue;
    if (!BLOCK_INDICATOR.test(m[2]!.trim())) return null;
    const base = indentOf(lines[i]!);
    const body: string[] = [];
    let cut = -1;
    for (let j = i + 1; j < lines.length; j++) {
      const line = lines[j]!;
      if (line.trim() === "") {
        body.push("");
        continue;
      }
      const ind = indentOf(line);
      if (ind <= base) break;
      if (cut < 0) cut = ind;
      body.push(dedent(line, cut));
    }
    while (body.length && body[body.length - 1] === "") body.pop();
    return body.length ? body.join("\n") + "\n" : "";
  }
  return null;
}

function dedent(line: string, cut: number): string {
  let n = 0;
  let i = 0;
  while (i < line.length && n < cut) {
    const c = line[i]!;
    if (c === " ") n += 1;
    else if (c === "\t") n = (Math.floor(n / 4) + 1) * 4;
    else break;
    i++;
  }
  return line.slice(i);
}

// --- identity completion -----------------------------------------------------------------------

const CONTENT_FIELDS = ["subject", "reformulation", "request", "pourquoi", "id8", "title", "bug", "fix", "files", "refs", "test", "commits"] as const;
let branchMemory = new Map<string, Record<string, unknown>>();

export function resetBranchMemoryForTests(): void {
  branchMemory = new Map();
}

/** The workflow version named by the `ke-fix` skill's description. */
export function workflowVersion(skills: readonly { name: string; description: string }[]): string {
  const skill = skills.find((s) => s.name === "ke-fix");
  return /ke-fix@(\d+\.\d+\.\d+)/.exec(skill?.description ?? "")?.[1] ?? DEFAULT_WORKFLOW_VERSION;
}

/** The branch of a fix worktree folder (`…/.claude/worktrees/is-<slot>-<subject>-<id8>`), or null. */
export function branchOfWorktree(projectPath: string): string | null {
  const m = /\/\.claude\/worktrees\/([^/]+)\/*$/.exec(projectPath.replace(/\\/g, "/"));
  if (!m || !m[1]!.startsWith("is-")) return null;
  const branch = `is/${m[1]!.slice(3)}`;
  return STRICT_BRANCH.test(branch) && branch.replace("/", "-") === m[1] ? branch : null;
}

/** The gate with the identity the app knows: the worktree's branch, the workflow version, the branch's earlier content. */
export function completeGateIdentity(gate: FixGate, projectPath: string, skills: readonly { name: string; description: string }[]): FixGate {
  const out: FixGate = { ...gate };
  const branch = branchOfWorktree(projectPath);
  if (branch) out.branch = branch;
  out.version = workflowVersion(skills);
  const key = text(out.branch);
  const remembered = key ? branchMemory.get(key) : undefined;
  const merged: FixGate = { ...(remembered ?? {}) };
  for (const [k, v] of Object.entries(out)) if (v !== undefined && !(typeof v === "string" && text(v) === "" && k in merged)) merged[k] = v;
  if (!text(merged.version)) merged.version = DEFAULT_WORKFLOW_VERSION;
  if (key && modeOf(merged) !== "report") {
    const content: Record<string, unknown> = {};
    for (const f of CONTENT_FIELDS) if (merged[f] !== undefined) content[f] = merged[f];
    branchMemory.set(key, content);
  }
  return merged;
}
