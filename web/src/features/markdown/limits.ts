// What the renderer takes on before it stops formatting. Replies and files are outside input:
// past these bounds the text is shown as it is, so a reply can never stall or blank the page.

/** Longest text parsed as Markdown; a longer one is shown escaped. */
export const MAX_MARKDOWN_CHARS = 256 * 1024;
/** Deepest nesting of lists, quotes and raw HTML elements parsed as Markdown. */
export const MAX_NESTING_DEPTH = 64;
/** Most table rows parsed as Markdown in one text; a longer table shows as text. */
export const MAX_TABLE_ROWS = 1000;
/** Longest run of spaces parsed as Markdown (the parser's cost grows with its square). */
export const MAX_SPACE_RUN = 256;
/** Longest run of one emphasis delimiter (`*`, `_`, `~`) parsed as Markdown. */
export const MAX_DELIMITER_RUN = 100;
/** Most runs of emphasis delimiters parsed as Markdown: in one paragraph (or list item, heading,
 * table row), and for the whole text as the one paragraph that would cost as much. */
export const MAX_EMPHASIS_RUNS = 1000;
/** Largest code block whose language is guessed; past it the block is plain text. */
export const MAX_AUTO_DETECT_CHARS = 20_000;
/** Code highlighted in one render, over all its blocks; the rest is plain text. */
export const MAX_HIGHLIGHT_CHARS = 64 * 1024;
/** Code blocks longer than this many lines are shown folded. */
export const FOLD_CODE_LINES = 200;
/** Text shown as it is stays unfolded up to this length. */
export const MAX_UNFOLDED_CHARS = 20_000;
/** Tables with more body rows than this are shown folded. */
export const FOLD_TABLE_ROWS = 100;
/** Unlabelled code blocks of one render whose language is guessed; later ones stay plain. */
export const MAX_AUTO_DETECT_BLOCKS = 3;
/** Elements one text may produce before the rest shows as text, folded: links and images, list
 * items, table cells, code blocks, and every element together, highlighting spans included. */
export const MAX_LINKS = 1000;
export const MAX_LIST_ITEMS = 2000;
export const MAX_TABLE_CELLS = 3000;
export const MAX_CODE_BLOCKS = 300;
export const MAX_ELEMENTS = 4000;
/** Time the render worker has for one text before it is stopped and the text shown as it is. */
export const RENDER_DEADLINE_MS = 400;
/** Text shown as it is opens a slice at a time: each "afficher la suite" adds at most this many
 * characters and lines. */
export const PLAIN_SLICE_CHARS = 50_000;
export const PLAIN_SLICE_LINES = 2000;
/** Text shown as it is keeps at most this much; the rest is left out with a note. */
export const MAX_PLAIN_CHARS = 1_000_000;
