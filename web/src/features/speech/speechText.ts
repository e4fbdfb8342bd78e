// The speakable text of a reply's Markdown: no code, tables, rules, links' addresses, markup or
// emoji; null-ish punctuation gives nothing.
const BOX_DRAWING = /[\u2500-\u257F]/;
const RULE = /^([-*_=])\1{2,}$/;
const SYMBOLS = /[\u{1F000}-\u{1FAFF}\u{2600}-\u{27BF}\u{2190}-\u{21FF}\u{2B00}-\u{2BFF}\u{25A0}-\u{25FF}\u{FE0F}\u{20E3}\u{2022}]/gu;

export function speechTextFromReply(markdown: string): string {
  if (!markdown) return "";
  let text = markdown
    .replace(/```[\s\S]*?```/g, " ")
    .replace(/~~~[\s\S]*?~~~/g, " ")
    .replace(/```[\s\S]*$/, " ")
    .replace(/<sys>[\s\S]*?<\/sys>/gi, " ")
    .replace(/<[^>]+>/g, " ");
  text = text
    .split("\n")
    .filter((line) => {
      const trimmed = line.trim();
      if (trimmed.startsWith("|") || BOX_DRAWING.test(line)) return false;
      return !RULE.test(line.replace(/\s+/g, ""));
    })
    .join("\n");
  text = text
    .replace(/!\[[^\]]*\]\([^)]*\)/g, " ")
    .replace(/\[([^\]]*)\]\([^)]*\)/g, "$1")
    .replace(/`([^`]*)`/g, "$1")
    .replace(/^ {0,3}#{1,6}\s+/gm, "")
    .replace(/^\s*> ?/gm, "")
    .replace(/^\s*[-*+]\s+/gm, "")
    .replace(/\*\*([\s\S]+?)\*\*/g, "$1")
    .replace(/~~([\s\S]+?)~~/g, "$1")
    .replace(/\*([^*\n]+)\*/g, "$1")
    .replace(/(^|[\s(])_([^_]+)_(?=[\s).,;:!?]|$)/g, "$1$2")
    .replace(SYMBOLS, " ")
    .replace(/[ \t]+(?=[.,…)\]])/g, "");
  text = text
    .split("\n")
    .map((line) => line.replace(/[ \t]+/g, " ").trim())
    .filter((line) => line.length > 0)
    .join("\n");
  return /[\p{L}\p{N}]/u.test(text) ? text : "";
}
