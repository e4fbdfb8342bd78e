// The highlighter loads at the first code block; until then blocks show as plain text, and
// renders that read it run again once it is there.
import type { HLJSApi } from "highlight.js";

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

/** The highlighter once loaded, else null; reactive. */
export function currentHighlighter(): HLJSApi | null {
  return highlighter;
}
