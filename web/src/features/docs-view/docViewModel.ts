// A Velmora document as the viewer shows it: the summary header, the overview sections and the
// detail sections cut into HTML and code blocks.
import { renderMarkdown } from "$features/markdown";
import { parseDocMeta, type DocLevels, type DocMeta } from "$features/project-context";

export interface DocSection {
  id: string;
  title: string;
  html: string;
}
export type DocBlock = { kind: "html"; html: string } | { kind: "code"; lang: string; code: string };
export interface DetailSection {
  id: string;
  title: string;
  blocks: DocBlock[];
}

export interface DocViewModel {
  l1: {
    vlmRef: string;
    created: string;
    updated: string;
    status: string;
    category: string;
    docType: string;
    isRedirect: boolean;
    subject: string;
    docBrief: string;
    relatedDocs: string[];
  };
  l2: { sections: DocSection[] };
  l3: { sections: DetailSection[] };
}

const FENCE = /^```/;

/** Lower case, no accents or pictographs, other runs to "-"; "section" when nothing is left. */
export function sectionId(title: string): string {
  const id = title
    .toLowerCase()
    .normalize("NFD")
    .replace(/[\u0300-\u036f]/g, "")
    .replace(/\p{Extended_Pictographic}/gu, "")
    .replace(/[^a-z0-9]+/g, "-")
    .replace(/^-+|-+$/g, "");
  return id || "section";
}

/** Active: empty, "active" or "actif", lower-cased and without accents. */
export function isActiveStatus(status: string | undefined): boolean {
  const s = (status ?? "").toLowerCase().normalize("NFD").replace(/[\u0300-\u036f]/g, "").trim();
  return s === "" || s === "active" || s === "actif";
}

/** The items after a bold "related_docs:" label, up to a blank line, another bold label or "---". */
export function relatedDocsOf(text: string): string[] {
  const lines = text.replace(/\r\n?/g, "\n").split("\n");
  const label = /\*\*related_docs:?\*\*:?\s*/i;
  const start = lines.findIndex((l) => label.test(l));
  if (start < 0) return [];
  const collected: string[] = [lines[start]!.slice(lines[start]!.search(label)).replace(label, "")];
  for (const line of lines.slice(start + 1)) {
    if (!line.trim() || /^\s*(?:[-*]\s*)?\*\*[^*]+:\*\*/.test(line) || /^\s*\*\*[^*]+\*\*:/.test(line) || line.trim() === "---") break;
    collected.push(line);
  }
  const body = collected.join("\n").trim().replace(/^\[/, "").replace(/\]$/, "");
  return body
    .split(/[,\n]/)
    .map((item) => item.trim().replace(/^[`*\-\s]+/, "").replace(/[`*\s]+$/, ""))
    .filter(Boolean);
}

interface RawSection {
  title: string;
  body: string[];
}

const LEVEL_HEADING = /^#\s+L[123]\b/;

/** Split at "## " lines; fences stay whole; level headings and "---" lines dropped; empty sections removed. */
export function splitSections(text: string): RawSection[] {
  const out: RawSection[] = [];
  let current: RawSection = { title: "", body: [] };
  let inFence = false;
  for (const line of text.replace(/\r\n?/g, "\n").split("\n")) {
    if (FENCE.test(line)) inFence = !inFence;
    else if (!inFence) {
      if (line.startsWith("## ")) {
        out.push(current);
        current = { title: line.slice(3).trim(), body: [] };
        continue;
      }
      if (LEVEL_HEADING.test(line) || line.trim() === "---") continue;
    }
    current.body.push(line);
  }
  out.push(current);
  return out.filter((s) => s.body.some((l) => l.trim() !== ""));
}

/** Blocks of a detail section: fenced code apart (an unclosed fence still makes a block). */
export function splitBlocks(lines: string[]): DocBlock[] {
  const blocks: DocBlock[] = [];
  let text: string[] = [];
  let code: { lang: string; lines: string[] } | null = null;
  const flushText = () => {
    const md = text.join("\n");
    if (md.trim()) blocks.push({ kind: "html", html: renderMarkdown(md) });
    text = [];
  };
  for (const line of lines) {
    if (FENCE.test(line)) {
      if (code) {
        blocks.push({ kind: "code", lang: code.lang, code: code.lines.join("\n") });
        code = null;
      } else {
        flushText();
        code = { lang: line.slice(3).trim().split(/\s+/)[0] ?? "", lines: [] };
      }
      continue;
    }
    if (code) code.lines.push(line);
    else text.push(line);
  }
  if (code) blocks.push({ kind: "code", lang: code.lang, code: code.lines.join("\n") });
  flushText();
  return blocks;
}

/** Ids unique within one list, so the contents point at one section each. */
function uniqueIds<T extends { title: string }>(sections: T[]): Array<T & { id: string }> {
  const seen = new Map<string, number>();
  return sections.map((s) => {
    const base = sectionId(s.title);
    const n = (seen.get(base) ?? 0) + 1;
    seen.set(base, n);
    return { ...s, id: n === 1 ? base : `${base}-${n}` };
  });
}

/** The text after the header line, the blank lines and an optional first-level heading. */
function bodyWithoutHeader(raw: string): { body: string; heading: string } {
  const lines = raw.replace(/\r\n?/g, "\n").split("\n").slice(1);
  while (lines.length && !lines[0]!.trim()) lines.shift();
  let heading = "";
  if (lines.length && /^#\s+/.test(lines[0]!) && !LEVEL_HEADING.test(lines[0]!)) heading = lines.shift()!.replace(/^#\s+/, "").trim();
  return { body: lines.join("\n"), heading };
}

/** The entry's metadata overlaid with what the text itself says (a saved or edited text wins). */
export function buildDocViewModel(entry: { filename: string; meta?: DocMeta }, levels: DocLevels): DocViewModel {
  const meta: DocMeta = { ...(entry.meta ?? {}), ...(parseDocMeta(levels.raw) ?? {}) };
  const flat = levels.l2 === null && levels.l3 === null;
  const fallback = flat ? bodyWithoutHeader(levels.raw) : { body: "", heading: "" };
  const l2Text = flat ? fallback.body : (levels.l2 ?? "");
  const type = meta.type ?? "";
  const l2 = uniqueIds(splitSections(l2Text)).map((s) => ({ id: s.id, title: s.title, html: renderMarkdown(s.body.join("\n")) }));
  const l3 = uniqueIds(splitSections(levels.l3 ?? "")).map((s) => ({ id: s.id, title: s.title, blocks: splitBlocks(s.body) }));
  return {
    l1: {
      vlmRef: meta.version ? `vlm_ref@${meta.version}` : "",
      created: meta.created ?? "",
      updated: meta.updated ?? "",
      status: meta.status ?? "",
      category: meta.category || type,
      docType: type,
      isRedirect: type.toLowerCase().replace(/\s+/g, "") === "redirect",
      subject: meta.subject || fallback.heading || entry.filename || "(sans titre)",
      docBrief: meta.doc_brief ?? "",
      relatedDocs: relatedDocsOf(levels.l1 ?? "").length ? relatedDocsOf(levels.l1 ?? "") : relatedDocsOf(levels.raw),
    },
    l2: { sections: l2 },
    l3: { sections: l3 },
  };
}

/** The catalog entry a related label names: by path suffix, else by file name. */
export function resolveRelated<T extends { filepath: string; filename: string }>(label: string, catalog: readonly T[]): T | null {
  let clean = label.trim();
  for (;;) {
    const next = clean.replace(/^\.\.?\//, "");
    if (next === clean) break;
    clean = next;
  }
  if (!clean) return null;
  const last = clean.split("/").pop() ?? clean;
  const norm = (p: string) => p.replace(/\\/g, "/");
  return catalog.find((d) => norm(d.filepath).endsWith(`/${clean}`)) ?? catalog.find((d) => d.filename === last) ?? null;
}

const OVERVIEW_TITLES = new Set(["summary", "résumé", "resume", "sommaire", "overview", "aperçu", "apercu", "intro", "introduction"]);
const LEADING_EMOJI = /^((?:\p{Extended_Pictographic}|\uFE0F|\u200D|\s)+)/u;

/** A title's leading pictographs, its callout kind, and whether its heading shows. */
export function sectionHeading(title: string): { emoji: string; text: string; callout: "warning" | "critical" | null; showHeading: boolean } {
  const m = LEADING_EMOJI.exec(title);
  const emoji = m && /\p{Extended_Pictographic}/u.test(m[1]!) ? m[1]!.trim() : "";
  const text = emoji ? title.slice(m![0].length).trim() : title.trim();
  const callout = /[🔥🛑❗]/u.test(emoji) ? "critical" : emoji.includes("⚠") ? "warning" : null;
  const showHeading = emoji !== "" || (text !== "" && !OVERVIEW_TITLES.has(text.toLowerCase()));
  return { emoji, text, callout, showHeading };
}
