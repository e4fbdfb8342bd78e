// Names, titles, paths and tool outputs come from files, models and commands: shown as they are,
// a bidirectional override can make "fichier\u202etxt.exe" read "fichierexe.txt", and control
// characters show as boxes. The text shown keeps every character readable instead, and the
// element that holds it isolates its direction (the `zv-text` class, in the base styles).

// Embeddings, overrides and isolates, each shown by its short name.
const BIDI_NAMES: Record<string, string> = {
  "\u202a": "LRE",
  "\u202b": "RLE",
  "\u202c": "PDF",
  "\u202d": "LRO",
  "\u202e": "RLO",
  "\u2066": "LRI",
  "\u2067": "RLI",
  "\u2068": "FSI",
  "\u2069": "PDI",
};
// Terminal escape sequences: CSI (colours, cursor), OSC (titles, links) and two-character escapes.
const ANSI = /\u001b\[[0-?]*[ -/]*[@-~]|\u001b\][^\u0007\u001b]*(?:\u0007|\u001b\\)?|\u001b[@-Z\\-_]|\u009b[0-?]*[ -/]*[@-~]/g;
const SHOWN = /[\u202a-\u202e\u2066-\u2069\u0000-\u001f\u007f]/g;

/**
 * The text as it should show: terminal escape sequences dropped, direction controls as a visible
 * mark ("⟨RLO⟩"), other controls as their control picture ("␀", "␛"). Line breaks and tabs stay
 * in `multiline` text (tool outputs), and show as marks in one-line values (names, titles, paths).
 */
export function displayText(value: unknown, { multiline = false }: { multiline?: boolean } = {}): string {
  const text = typeof value === "string" ? value : value === null || value === undefined ? "" : String(value);
  return text.replace(ANSI, "").replace(SHOWN, (ch) => {
    if (multiline && (ch === "\n" || ch === "\t" || ch === "\r")) return ch;
    const bidi = BIDI_NAMES[ch];
    if (bidi) return `⟨${bidi}⟩`;
    const code = ch.charCodeAt(0);
    return String.fromCharCode(code === 0x7f ? 0x2421 : 0x2400 + code);
  });
}
