// The text of a skill or command file: its front matter, its body, and the one-line description
// the menu and the model see.

export interface SkillFrontMatter {
  name?: string;
  description?: string;
  argumentHint?: string;
  redirect?: string;
  disableModelInvocation: boolean;
}

export interface SplitSkillFile {
  /** The block between the two "---" lines, or null without front matter. */
  block: string | null;
  /** The text after the front matter, leading blank lines removed; the whole text without one. */
  body: string;
}

const stripBom = (text: string) => (text.charCodeAt(0) === 0xfeff ? text.slice(1) : text);

export function normalizeSkillName(name: string): string {
  return name.trim().replace(/\s+/g, "-").toLowerCase();
}

export function splitSkillFile(raw: string): SplitSkillFile {
  const text = stripBom(raw);
  if (!text.startsWith("---")) return { block: null, body: text };
  const close = /\r?\n---/.exec(text.slice(3));
  if (!close) return { block: null, body: text };
  const block = text.slice(3, 3 + close.index);
  const after = text.slice(3 + close.index + close[0].length);
  return { block, body: after.replace(/^(?:[ \t]*\r?\n)+/, "") };
}

/** A value's trailing comment: after a closing quote, or after whitespace for a bare value. */
function dropComment(value: string): string {
  const quote = value[0];
  if (quote === '"' || quote === "'") {
    const m = new RegExp(`^(${quote}[^${quote}]*${quote})\\s+#`).exec(value);
    return m ? m[1]! : value;
  }
  const hash = /\s#/.exec(value);
  return hash ? value.slice(0, hash.index).trimEnd() : value;
}

const unquote = (value: string) =>
  value.length >= 2 && (value[0] === '"' || value[0] === "'") && value.at(-1) === value[0] ? value.slice(1, -1) : value;

function readBlockScalar(lines: string[], from: number, folded: boolean): { value: string; next: number } {
  const taken: string[] = [];
  let i = from;
  while (i < lines.length && (lines[i]!.trim() === "" || /^[ \t]/.test(lines[i]!))) taken.push(lines[i++]!);
  const indents = taken.filter((l) => l.trim()).map((l) => /^[ \t]*/.exec(l)![0].length);
  const cut = indents.length ? Math.min(...indents) : 0;
  const stripped = taken.map((l) => l.slice(Math.min(cut, l.length)));
  return { value: stripped.join(folded ? " " : "\n").trim(), next: i };
}

export function parseSkillFrontMatter(raw: string): SkillFrontMatter | null {
  const { block } = splitSkillFile(raw);
  if (block === null) return null;
  const pairs = new Map<string, string>();
  const lines = block.split(/\r?\n/).map((l) => l.trimEnd());
  for (let i = 0; i < lines.length; i++) {
    const line = lines[i]!;
    if (!line || line.startsWith("#") || /^[ \t]/.test(line)) continue;
    const colon = line.indexOf(":");
    if (colon < 0) continue;
    const key = line.slice(0, colon).trim();
    let value = dropComment(line.slice(colon + 1).trim());
    if (!value) continue;
    const scalar = /^([|>])[+-]?$/.exec(value);
    if (scalar) {
      const read = readBlockScalar(lines, i + 1, scalar[1] === ">");
      i = read.next - 1;
      value = read.value;
    } else value = unquote(value);
    pairs.set(key, value);
  }
  const get = (k: string) => pairs.get(k);
  const fm: SkillFrontMatter = { disableModelInvocation: get("disable-model-invocation") === "true" };
  if (get("name") !== undefined) fm.name = get("name")!;
  if (get("description") !== undefined) fm.description = get("description")!;
  if (get("argument-hint") !== undefined) fm.argumentHint = get("argument-hint")!;
  if (get("redirect") !== undefined) fm.redirect = get("redirect")!;
  return fm;
}

export function stripInlineMarkdown(text: string): string {
  return text
    .replace(/<!--.*?-->/g, "")
    .replace(/`([^`]*)`/g, "$1")
    .replace(/\*\*(.+?)\*\*/g, "$1")
    .replace(/__(.+?)__/g, "$1")
    .replace(/\[([^\]]*)\]\([^)]*\)/g, "$1")
    .replace(/\s+/g, " ")
    .trim();
}

/** The first telling line of a body that has no description. */
export function skillDescriptionFallback(body: string): string {
  const lines = body
    .split(/\r?\n/)
    .map((l) => l.trim())
    .filter(Boolean);
  const chosen =
    lines.find((l) => l.startsWith("> ") && !l.startsWith("> 🗺️") && !l.startsWith("> ⚠️")) ??
    lines.find((l) => l.startsWith("`") && l.includes("—")) ??
    lines.find((l) => !l.startsWith("#") && !l.startsWith("```"));
  return chosen ? stripInlineMarkdown(chosen.replace(/^>\s*/, "")) : "";
}

export function skillDescription(fm: SkillFrontMatter | null, body: string): string {
  const own = fm?.description !== undefined ? stripInlineMarkdown(fm.description) : "";
  return own || skillDescriptionFallback(body);
}

export function commandDescription(fm: SkillFrontMatter | null, body: string): string {
  const own = fm?.description !== undefined ? stripInlineMarkdown(fm.description) : "";
  const fallback = skillDescriptionFallback(body);
  const parts: string[] = [];
  if (own) parts.push(own);
  if (fallback && !(own && (own.includes(fallback) || fallback.includes(own)))) parts.push(fallback);
  const hint = fm?.argumentHint !== undefined ? stripInlineMarkdown(fm.argumentHint) : "";
  if (hint && hint !== own) parts.push(`Args: ${hint}`);
  return parts.join(" · ");
}
