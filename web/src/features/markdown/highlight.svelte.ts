// The highlighter loads at the first code block; until then blocks show as plain text, and
// renders that read it run again once it is there.
import type { HLJSApi } from "highlight.js";
import { escapeHtml } from "./escape";
import { MAX_AUTO_DETECT_CHARS, MAX_HIGHLIGHT_CHARS } from "./limits";

let highlighter = $state<HLJSApi | null>(null);
let loading: Promise<void> | null = null;

/** Whether code blocks are highlighted yet; a render that reads it runs again once they are. */
export function highlighterReady(): boolean {
  return highlighter !== null;
}

/** Loads the highlighter once; a failed load is tried again at the next code block. */
export function loadHighlighter(): Promise<void> {
  loading ??= import("./highlighter")
    .then((m) => void (highlighter = m.default))
    .catch((err) => {
      loading = null;
      console.warn("[markdown] coloration syntaxique indisponible :", err instanceof Error ? err.message : String(err));
    });
  return loading;
}

// Highlighting is the slow part of a render: one budget of characters per render, shared by
// its blocks; what is past it shows as plain text.
let budget = MAX_HIGHLIGHT_CHARS;

/** Starts the budget of one render. */
export function startHighlightBudget(): void {
  budget = MAX_HIGHLIGHT_CHARS;
}

/** Highlighted HTML of a code block; the escaped code past the budget or when the highlighter fails. */
export function highlightCode(code: string, language: string): string {
  const hljs = highlighter;
  if (!hljs) {
    void loadHighlighter();
    return escapeHtml(code);
  }
  const known = Boolean(language && hljs.getLanguage(language));
  if (code.length > budget || (!known && code.length > MAX_AUTO_DETECT_CHARS)) return escapeHtml(code);
  budget -= code.length;
  try {
    if (known) return hljs.highlight(code, { language, ignoreIllegals: true }).value;
    return hljs.highlightAuto(code).value;
  } catch {
    return escapeHtml(code);
  }
}
