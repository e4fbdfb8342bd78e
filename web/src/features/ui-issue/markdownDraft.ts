// The optional Markdown report of a UI issue: a small UTF-8 text, checked before it is attached.
// The text may come from another program (the loopback API), so it is only ever shown as text or
// through the sanitising renderer.

export interface MarkdownDraft {
  name: string;
  content: string;
  bytes: number;
  lineCount: number;
  wordCount: number;
}

export const MARKDOWN_MAX_BYTES = 20_480;
export const MARKDOWN_MAX_LINES = 100;
export const MARKDOWN_MAX_WORDS = 1500;
export const MARKDOWN_DEFAULT_NAME = "rapport.md";
export const MARKDOWN_REFUSED = "Markdown refusé : ";
export const MARKDOWN_TEXTS = {
  name: "Seuls les fichiers .md sont acceptés.",
  bytes: "Fichier Markdown trop volumineux : maximum 20 Ko UTF-8.",
  utf8: "Fichier Markdown illisible : UTF-8 invalide.",
  lines: "Fichier Markdown trop long : maximum 100 lignes.",
  words: "Fichier Markdown trop long : maximum 1 500 mots.",
} as const;

export type MarkdownCheck = { ok: true; draft: MarkdownDraft } | { ok: false; reason: string };

/** The last path segment, so a name sent by another program never carries folders. */
export function markdownName(raw: unknown): string {
  const last = typeof raw === "string" ? (raw.split(/[\\/]/).pop() ?? "").trim() : "";
  return last || MARKDOWN_DEFAULT_NAME;
}

export const lineCountOf = (text: string): number => (text === "" ? 0 : text.split(/\r\n|\r|\n/).length);
export const wordCountOf = (text: string): number => {
  const t = text.trim();
  return t === "" ? 0 : t.split(/\s+/).length;
};

/** Checks a draft in the fixed order: name, size, encoding, lines, words. */
export function parseMarkdownDraft(rawName: unknown, input: string | Uint8Array): MarkdownCheck {
  const name = markdownName(rawName);
  if (!name.toLowerCase().endsWith(".md")) return { ok: false, reason: MARKDOWN_TEXTS.name };
  const bytes = typeof input === "string" ? new TextEncoder().encode(input) : input;
  if (bytes.length > MARKDOWN_MAX_BYTES) return { ok: false, reason: MARKDOWN_TEXTS.bytes };
  let content: string;
  if (typeof input === "string") content = input;
  else {
    try {
      content = new TextDecoder("utf-8", { fatal: true }).decode(bytes);
    } catch {
      return { ok: false, reason: MARKDOWN_TEXTS.utf8 };
    }
  }
  const lineCount = lineCountOf(content);
  if (lineCount > MARKDOWN_MAX_LINES) return { ok: false, reason: MARKDOWN_TEXTS.lines };
  const wordCount = wordCountOf(content);
  if (wordCount > MARKDOWN_MAX_WORDS) return { ok: false, reason: MARKDOWN_TEXTS.words };
  return { ok: true, draft: { name, content, bytes: bytes.length, lineCount, wordCount } };
}

/** "<name> · <n> Ko" with the size rounded up, and its hint. */
export const markdownLabel = (d: MarkdownDraft): string => `${d.name} · ${Math.ceil(d.bytes / 1024)} Ko`;
export const markdownHint = (d: MarkdownDraft): string => `${d.lineCount} lignes · ${d.wordCount} mots`;
