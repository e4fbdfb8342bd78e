// Markdown reading for read_file: ATX headings (fenced code skipped), their sections, the
// outline at a depth, targeted sections by title or parent path, and the automatic outline of
// long documentation files.
import { failure, type ToolOutcome } from "../types";

export interface MarkdownSection {
  level: number;
  title: string;
  /** Titles of the open ancestors and itself, joined by " > ". */
  path: string;
  startLine: number;
  endLine: number;
  chars: number;
}

const HEADING = /^[ \t]{0,3}(#{1,6})[ \t]+(.*)$/;
const FENCE_OPEN = /^[ \t]{0,3}(`{3,}|~{3,})/;

const titleOf = (raw: string): string => raw.replace(/(?:^|[ \t]+)#+[ \t]*$/, "").trim();

/** Every ATX heading outside fenced code blocks, with its section's extent. */
export function markdownSectionsOf(lines: readonly string[]): MarkdownSection[] {
  const found: { level: number; title: string; line: number }[] = [];
  let fence: { char: string; length: number } | null = null;
  for (const [i, line] of lines.entries()) {
    const f = FENCE_OPEN.exec(line);
    if (fence) {
      if (f && f[1]![0] === fence.char && f[1]!.length >= fence.length && line.trim() === f[1]) fence = null;
      continue;
    }
    if (f) {
      fence = { char: f[1]![0]!, length: f[1]!.length };
      continue;
    }
    const h = HEADING.exec(line);
    const title = h ? titleOf(h[2]!) : "";
    if (h && title) found.push({ level: h[1]!.length, title, line: i + 1 });
  }
  const open: { level: number; title: string }[] = [];
  return found.map((h, i) => {
    while (open.length && open[open.length - 1]!.level >= h.level) open.pop();
    open.push(h);
    const next = found.slice(i + 1).find((n) => n.level <= h.level);
    const endLine = next ? next.line - 1 : lines.length;
    return {
      level: h.level,
      title: h.title,
      path: open.map((o) => o.title).join(" > "),
      startLine: h.line,
      endLine,
      chars: lines.slice(h.line - 1, endLine).join("\n").length,
    };
  });
}

const sectionText = (lines: readonly string[], s: MarkdownSection): string => lines.slice(s.startLine - 1, s.endLine).join("\n");

/** Headings more than one level deeper than the one before them, as one warning line. */
function irregularLevels(sections: readonly MarkdownSection[]): string {
  const items: string[] = [];
  for (const [i, s] of sections.entries()) {
    const previous = sections[i - 1];
    if (previous && s.level > previous.level + 1)
      items.push(`ligne ${s.startLine}: niveau H${s.level} après H${previous.level} (H${previous.level + 1} attendu)`);
  }
  return items.length ? `[⚠️ Hiérarchie Markdown irrégulière — ${items.join("; ")}]` : "";
}

const OUTLINE_COLUMNS = "Colonnes : titre | lignes inclusives | caractères, sous-sections incluses";

function outlineLines(sections: readonly MarkdownSection[], depth: number): string[] {
  return sections.filter((s) => s.level <= depth).map((s) => `${"#".repeat(s.level)} ${s.title} | ${s.startLine}-${s.endLine} | ${s.chars}`);
}

export const MARKDOWN_ONLY_TEXT =
  "heading_depth et sections sont réservés au Markdown (.md) et aux documents (docx, pptx, PDF, eml, msg, odt, odp, pages)";

/** The answer to `heading_depth` or `sections` on a text already read. */
export function markdownRead(path: string, text: string, input: Record<string, unknown>): ToolOutcome {
  if (input.heading_depth !== undefined && input.sections !== undefined)
    return failure("choisis soit heading_depth (aperçu), soit sections (lecture ciblée), pas les deux");
  const lines = text.split(/\r?\n/);
  if (input.sections !== undefined) {
    const names = Array.isArray(input.sections) ? input.sections.map(String) : [String(input.sections)];
    return markdownSections(path, lines, names);
  }
  const depth = input.heading_depth;
  if (typeof depth !== "number" || !Number.isInteger(depth) || depth < 1 || depth > 6) return failure("heading_depth doit être un entier entre 1 et 6");
  return { output: markdownSummary(path, lines, depth), isError: false };
}

export function markdownSummary(path: string, lines: readonly string[], depth: number): string {
  const sections = markdownSectionsOf(lines);
  const outline = outlineLines(sections, depth);
  const warning = irregularLevels(sections);
  return [
    ...(warning ? [warning] : []),
    `[read_file · sommaire Markdown · profondeur ${depth} · ${lines.length} lignes · ${lines.join("\n").length} caractères]`,
    path,
    "",
    outline.length ? [OUTLINE_COLUMNS, "", ...outline].join("\n") : "(aucun titre Markdown ATX détecté)",
    "",
    'Pour approfondir : read_file({path, sections: ["Titre parent > Sous-titre"]}).',
  ].join("\n");
}

const normalizeName = (name: string): string => name.trim().replace(/\s+/g, " ").toLocaleLowerCase();

export function markdownSections(path: string, lines: readonly string[], names: readonly string[]): ToolOutcome {
  const sections = markdownSectionsOf(lines);
  const selected: MarkdownSection[] = [];
  const unread: string[] = [];
  for (const name of names) {
    const wanted = normalizeName(name);
    let matches = sections.filter((s) => normalizeName(s.path) === wanted);
    if (!matches.length) matches = sections.filter((s) => normalizeName(s.title) === wanted);
    if (matches.length === 1) selected.push(matches[0]!);
    else if (matches.length > 1) unread.push(`${name.trim()} (ambigu : ${matches.map((m) => m.path).join(" | ")})`);
    else unread.push(name.trim());
  }
  const once = selected.filter((s, i) => selected.findIndex((o) => o.startLine === s.startLine) === i);
  const kept = once.filter((s) => !once.some((o) => o !== s && o.startLine <= s.startLine && s.endLine <= o.endLine));
  if (!kept.length) return failure(`aucune section Markdown sélectionnée. Introuvable ou ambigu : ${unread.join("; ")}`);
  const heads = kept.map((s) => `${s.path} (lignes ${s.startLine}-${s.endLine} · ${s.chars} caractères)`).join("; ");
  const body = kept.map((s) => sectionText(lines, s)).join("\n\n---\n\n");
  const tail = unread.length ? `\n\n[Sections non lues : ${unread.join("; ")}]` : "";
  return { output: `[read_file · sections Markdown · ${heads}]\n${path}\n\n${body}${tail}`, isError: false };
}

// --- automatic outline of long documentation ---------------------------------------------------

export const AUTO_OUTLINE_THRESHOLD = 15_000;
const AUTO_OUTLINE_CAP = 6_000;
const SUMMARY_LINE = /^\s*-?\s*\*\*(?:subject|doc_brief):\*\*/;

const nameOf = (path: string): string => path.replace(/\\/g, "/").split("/").pop() ?? "";

/** A long Markdown file of the documentation, read whole: its outline comes instead of its text. */
export function wantsAutoOutline(path: string, text: string, input: Record<string, unknown>): boolean {
  const p = path.replace(/\\/g, "/");
  const name = nameOf(p);
  if (!name.toLowerCase().endsWith(".md") || ["claude.md", "agents.md"].includes(name.toLowerCase())) return false;
  if (!(p.startsWith("doc/") || p.includes("/doc/") || name.startsWith("_"))) return false;
  if (["ranges", "offset", "limit", "sections", "heading_depth"].some((k) => input[k] !== undefined)) return false;
  // Counted in code points, not UTF-16 units.
  let count = 0;
  for (const _ of text) if (++count >= AUTO_OUTLINE_THRESHOLD) return true;
  return false;
}

export function autoOutline(path: string, text: string): string {
  const lines = text.split(/\r?\n/);
  const summary = lines
    .slice(0, 30)
    .filter((l) => SUMMARY_LINE.test(l))
    .map((l) => l.slice(0, 600))
    .join("\n")
    .slice(0, 1200);
  const outline = outlineLines(markdownSectionsOf(lines), 3);
  let block = outline.length ? [OUTLINE_COLUMNS, "", ...outline].join("\n") : "(aucun titre ATX détecté)";
  if (block.length > AUTO_OUTLINE_CAP) {
    const cut = block.slice(0, AUTO_OUTLINE_CAP);
    const whole = block[AUTO_OUTLINE_CAP] === "\n" ? cut : cut.slice(0, Math.max(0, cut.lastIndexOf("\n")));
    block = `${whole}\n[Sommaire abrégé : demander une profondeur moindre ou une plage de lignes.]`;
  }
  return [
    `[Velmora · aperçu automatique · seuil ${AUTO_OUTLINE_THRESHOLD} caractères]`,
    path,
    ...(summary ? [summary] : []),
    "",
    block,
    "",
    'Lire les lignes indiquées : read_file({path, ranges: "88_101;124_137"}). Bornes incluses, numérotation depuis 1.',
  ].join("\n");
}
