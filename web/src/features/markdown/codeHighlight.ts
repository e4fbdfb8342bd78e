// Highlighting is the slow part of a render: one budget per render, shared by its blocks. Code
// past the character budget, and unlabelled blocks past the first few, show as escaped text.
import type { HLJSApi } from "highlight.js";
import { escapeHtml } from "./escape";
import { MAX_AUTO_DETECT_BLOCKS, MAX_AUTO_DETECT_CHARS, MAX_HIGHLIGHT_CHARS } from "./limits";

export type CodeHighlighter = (code: string, language: string) => string;

/** The highlighter of one render; `hljs` null gives escaped code (and `onMissing` is told). */
export function createCodeHighlighter(hljs: HLJSApi | null, onMissing?: () => void): CodeHighlighter {
  let chars = MAX_HIGHLIGHT_CHARS;
  let guesses = MAX_AUTO_DETECT_BLOCKS;
  return (code, language) => {
    if (!hljs) {
      onMissing?.();
      return escapeHtml(code);
    }
    const known = Boolean(language && hljs.getLanguage(language));
    if (code.length > chars || (!known && (code.length > MAX_AUTO_DETECT_CHARS || guesses <= 0))) return escapeHtml(code);
    chars -= code.length;
    if (!known) guesses--;
    try {
      if (known) return hljs.highlight(code, { language, ignoreIllegals: true }).value;
      return hljs.highlightAuto(code).value;
    } catch {
      return escapeHtml(code);
    }
  };
}
