// Cheap checks made before parsing: the parser's cost grows with the nesting of lists and quotes,
// with long delimiter runs and with the emphasis runs of one inline text, so text past the bounds
// is never handed to it (the last once its blocks are read, before their inline texts are).
import { MAX_DELIMITER_RUN, MAX_EMPHASIS_RUNS, MAX_MARKDOWN_CHARS, MAX_NESTING_DEPTH, MAX_SPACE_RUN, MAX_TABLE_ROWS } from "./limits";

export type OverBound = "size" | "nesting" | "delimiters" | "table";

const DELIMITER_RUN = new RegExp(
  String.raw`\*{${MAX_DELIMITER_RUN + 1}}|_{${MAX_DELIMITER_RUN + 1}}|~{${MAX_DELIMITER_RUN + 1}}| {${MAX_SPACE_RUN + 1}}`,
);
const HTML_TAG = /<(\/?)([a-zA-Z][a-zA-Z0-9-]*)[^<>]*?(\/?)>/g;
const VOID_ELEMENTS = new Set(["area", "base", "br", "col", "embed", "hr", "img", "input", "link", "meta", "source", "track", "wbr"]);

/** The deepest nesting of raw HTML elements, counting opening and closing tags; stops past the bound. */
export function htmlDepth(text: string, limit = MAX_NESTING_DEPTH): number {
  let depth = 0;
  let deepest = 0;
  for (const m of text.matchAll(HTML_TAG)) {
    if (m[3] || VOID_ELEMENTS.has(m[2]!.toLowerCase())) continue;
    depth = m[1] ? Math.max(depth - 1, 0) : depth + 1;
    if (depth > deepest && (deepest = depth) > limit) break;
  }
  return deepest;
}
// One container marker at the start of what is left of a line: a quote, or a list item.
const CONTAINER = /^[ \t]*(?:>|[-*+](?=[ \t]|$)|\d{1,9}[.)](?=[ \t]|$))/;
const LIST_ITEM = /^[ \t]*(?:[-*+]|\d{1,9}[.)])(?:[ \t]|$)/;

const indentOf = (line: string): number => {
  let width = 0;
  for (const ch of line) {
    if (ch === " ") width += 1;
    else if (ch === "\t") width += 4 - (width % 4);
    else break;
  }
  return width;
};

/** The deepest nesting of quotes and lists, counted line by line; stops once past the bound. */
export function nestingDepth(text: string, limit = MAX_NESTING_DEPTH): number {
  const listIndents: number[] = [];
  let deepest = 0;
  for (const line of text.split("\n")) {
    if (!line.trim()) continue;
    const indent = indentOf(line);
    if (LIST_ITEM.test(line)) {
      while (listIndents.length && listIndents.at(-1)! >= indent) listIndents.pop();
      listIndents.push(indent);
    } else if (indent === 0 && !line.startsWith(">")) listIndents.length = 0;
    // Markers on the same line nest too ("> > -", "- - -").
    let rest = line;
    let markers = 0;
    for (let m = CONTAINER.exec(rest); m && markers <= limit; m = CONTAINER.exec(rest)) {
      markers++;
      rest = rest.slice(m[0].length);
    }
    const depth = Math.max(listIndents.length - 1, 0) + markers;
    if (depth > deepest) deepest = depth;
    if (deepest > limit) return deepest;
  }
  return deepest;
}

const TABLE_ROW = /^[ \t]*\|/gm;

/** Lines that can be table rows, counted up to just past the bound. */
export function tableRowCount(text: string, limit = MAX_TABLE_ROWS): number {
  let count = 0;
  TABLE_ROW.lastIndex = 0;
  while (count <= limit && TABLE_ROW.exec(text)) count++;
  return count;
}

const EMPHASIS_RUN = /[*_~]+/g;

/** The emphasis delimiter runs of a text's inline texts (each paragraph, heading, table cell or
 * list item as the parser groups them), as the runs of the one inline text that would cost the
 * parser as much; stops past the bound. The cost of one inline text grows with the square of its
 * runs, and the texts of a reply add up. */
export function emphasisRuns(inlines: Iterable<string>, limit = MAX_EMPHASIS_RUNS): number {
  const budget = limit * limit;
  let cost = 0;
  for (const inline of inlines) {
    let runs = 0;
    EMPHASIS_RUN.lastIndex = 0;
    while (EMPHASIS_RUN.exec(inline)) runs++;
    cost += runs * runs;
    if (cost > budget) break;
  }
  return Math.ceil(Math.sqrt(cost));
}

/** Why the text must not be parsed, or null when it may be, judged on the text alone: the
 * emphasis runs are counted once its inline texts are known (`emphasisRuns`). */
export function overBound(text: string): OverBound | null {
  if (text.length > MAX_MARKDOWN_CHARS) return "size";
  if (DELIMITER_RUN.test(text)) return "delimiters";
  if (nestingDepth(text) > MAX_NESTING_DEPTH || htmlDepth(text) > MAX_NESTING_DEPTH) return "nesting";
  if (tableRowCount(text) > MAX_TABLE_ROWS) return "table";
  return null;
}
