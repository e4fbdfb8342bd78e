// A streaming reply drawn without re-parsing the whole Markdown on every chunk: code fences and
// tables stay frozen as escaped text until the reply can be parsed whole, the rest goes through a
// light renderer up to a bound on its elements (and frozen text past a bound is folded), and
// (with progressive Markdown) the stable head of the text is parsed once and drawn once: a reply
// is given to the view in pieces it keeps while they stay the same.
import {
  escapeHtml,
  highlighterReady,
  markdownReady,
  markdownText,
  MAX_MARKDOWN_CHARS,
  renderReplyMarkdown,
  replyRenderingState,
  sanitizeHtml,
  streamingPlainHtml,
  stripReminders,
  waitingReplyMarkdown,
} from "$features/markdown";
import { noteMarkdownRender } from "$lib/timing";

export type BlockKind = "light" | "code" | "table";
export interface Block {
  kind: BlockKind;
  text: string;
}

const FENCE = /^```/;
const TABLE_LINE = (line: string) => line.startsWith("|") || (line.trim().startsWith("|") && line.trim().endsWith("|"));
const SEPARATOR = /^\s*\|?\s*:?-{1,}:?\s*(\|\s*:?-{1,}:?\s*)*\|?\s*$/;

/** The reply cut into fenced code, tables and light text, in order. */
export function splitBlocks(text: string): Block[] {
  const lines = text.split("\n");
  const blocks: Block[] = [];
  const push = (kind: BlockKind, line: string) => {
    const last = blocks.at(-1);
    if (last && last.kind === kind && kind === "light") last.text += "\n" + line;
    else blocks.push({ kind, text: line });
  };
  for (let i = 0; i < lines.length; i++) {
    const line = lines[i]!;
    if (FENCE.test(line)) {
      let end = i + 1;
      while (end < lines.length && !FENCE.test(lines[end]!)) end++;
      blocks.push({ kind: "code", text: lines.slice(i, Math.min(end + 1, lines.length)).join("\n") });
      i = end;
    } else if (TABLE_LINE(line) && i + 1 < lines.length && SEPARATOR.test(lines[i + 1]!)) {
      let end = i + 2;
      while (end < lines.length && TABLE_LINE(lines[end]!)) end++;
      blocks.push({ kind: "table", text: lines.slice(i, end).join("\n") });
      i = end - 1;
    } else push("light", line);
  }
  return blocks;
}

function lightInline(text: string): string {
  return escapeHtml(text)
    .replace(/`([^`\n]+)`/g, "<code>$1</code>")
    .replace(/\*\*([^*\n]+)\*\*/g, "<strong>$1</strong>")
    .replace(/(^|[^*])\*([^*\n]+)\*/g, "$1<em>$2</em>");
}

function lightLine(line: string): string {
  const heading = /^(#{1,4})\s+(.*)$/.exec(line);
  if (heading) return `<h${heading[1]!.length}>${lightInline(heading[2]!)}</h${heading[1]!.length}>`;
  const item = /^\s*(?:[-*+]|\d+[.)])\s+(.*)$/.exec(line);
  if (item) return `<div class="prog-li">• ${lightInline(item[1]!)}</div>`;
  const quote = /^>\s?(.*)$/.exec(line);
  if (quote) return `<blockquote>${lightInline(quote[1]!)}</blockquote>`;
  return line.trim() ? `<p>${lightInline(line)}</p>` : "";
}

/** Headings, list items, quotes and emphasis, line by line: cheap enough for every chunk. */
export function renderLight(text: string): string {
  return sanitizeHtml(text.split("\n").map(lightLine).join(""));
}

/** Most elements a streaming text is drawn with on the page; the text past them shows frozen. */
export const STREAM_ELEMENTS = 1000;
/** Most frozen text drawn open while streaming; past it the rest of the reply sits in a closed fold. */
export const STREAM_FROZEN_LINES = 2000;
export const STREAM_FROZEN_CHARS = 50_000;
// The frozen rest of the text and its fold take at most this many elements.
const TAIL_ELEMENTS = 4;

// The light HTML escapes every character of the text, so each "<" in it opens or closes a tag.
function openedTags(html: string): number {
  let n = 0;
  for (let at = html.indexOf("<"); at >= 0; at = html.indexOf("<", at + 1)) if (html.charCodeAt(at + 1) !== 47) n++;
  return n;
}

/** Where `text` leaves a budget of `lines` lines and `chars` characters: after a line break when
 * one is near, never inside a character; the length when it fits. */
function frozenCut(text: string, lines: number, chars: number): number {
  let end = -1;
  for (let n = 0; n < lines; n++) {
    end = text.indexOf("\n", end + 1);
    if (end < 0) break;
  }
  let cut = end < 0 ? text.length : end + 1;
  if (cut <= chars) return cut;
  const newline = text.lastIndexOf("\n", chars - 1);
  if (newline >= chars / 2) return newline + 1;
  const high = text.charCodeAt(chars - 1);
  cut = high >= 0xd800 && high <= 0xdbff ? chars - 1 : chars;
  return Math.max(0, cut);
}

const frozenPre = (kind: string, text: string) => `<pre class="prog-frozen prog-${kind}">${escapeHtml(text)}</pre>`;
// A closed fold is not laid out until it opens: a long frozen text costs the page nothing while it streams.
const frozenFold = (text: string) => `<details class="prog-more"><summary>afficher la suite</summary>${frozenPre("rest", text)}</details>`;

/** Every block of a streaming text: light text rendered, code and tables frozen and escaped. Past
 * `STREAM_ELEMENTS` the rest of the text is one frozen block, and past the frozen budget what
 * remains is folded, so no shape of reply makes the page lay out much on each chunk; the
 * finished reply is formatted whole. */
export function renderStreamingBlocks(text: string): string {
  // Stray note tags come back as plain characters: the frozen and light paths escape them once.
  const shown = stripReminders(text).replace(/&lt;(\/?(?:sys|system-reminder)[^&]*)&gt;/gi, "<$1>");
  const blocks = splitBlocks(shown);
  let room = STREAM_ELEMENTS - TAIL_ELEMENTS;
  let lines = STREAM_FROZEN_LINES;
  let chars = STREAM_FROZEN_CHARS;
  // The text of the blocks from `from` on, each line once.
  const textFrom = (head: string, from: number) => [head, ...blocks.slice(from).map((b) => b.text)].join("\n");
  /** The frozen block, and the part past the frozen budget folded with every block from `next` on. */
  const freeze = (kind: string, body: string, next: number): { html: string; done: boolean } => {
    const cut = frozenCut(body, lines, chars);
    const open = cut > 0 ? frozenPre(kind, body.slice(0, cut)) : "";
    if (cut < body.length) return { html: open + frozenFold(textFrom(body.slice(cut), next)), done: true };
    lines -= body.split("\n").length;
    chars -= body.length;
    return { html: open, done: false };
  };
  let html = "";
  for (let b = 0; b < blocks.length; b++) {
    const block = blocks[b]!;
    if (block.kind !== "light") {
      if (room < 1) return html + freeze("rest", textFrom(block.text, b + 1), blocks.length).html;
      const frozen = freeze(block.kind, block.text, b + 1);
      html += frozen.html;
      if (frozen.done) return html;
      room -= 1;
      continue;
    }
    const lightLines = block.text.split("\n");
    let light = "";
    for (let i = 0; i < lightLines.length; i++) {
      const line = lightLine(lightLines[i]!);
      const cost = openedTags(line);
      if (cost > room) {
        return html + (light && sanitizeHtml(light)) + freeze("rest", textFrom(lightLines.slice(i).join("\n"), b + 1), blocks.length).html;
      }
      room -= cost;
      light += line;
    }
    if (light) html += sanitizeHtml(light);
  }
  return html;
}

const NEEDS_WHOLE = /^\s*<\/?[a-zA-Z!]|^ {0,3}\[[^\]\n]+\]:\s*\S|<\/?(sys|system-reminder)(?=[\s/>])/im;

/** True when the text must be parsed whole on every update (raw HTML, link references, notes). */
export const needsWholeRender = (text: string): boolean => NEEDS_WHOLE.test(text);

const CONTINUES = /^(\s|[-*+]\s|\d+[.)]\s|>)/;

/** Where a scan of a growing text for safe block boundaries stands: it resumes at `scanned`. */
export interface PrefixScan {
  scanned: number;
  best: number;
  inFence: boolean;
  /** The last line read was blank, outside fenced code, and not just after a fence line. */
  candidate: boolean;
  fenceLine: boolean;
}

export const newPrefixScan = (): PrefixScan => ({ scanned: 0, best: 0, inFence: false, candidate: false, fenceLine: false });

/** Reads the whole lines of `text` past `scan.scanned` (the last line too when `final`): a blank
 * line followed by a line that starts a new top-level block moves `best` to that line's start. */
export function advancePrefixScan(scan: PrefixScan, text: string, final = false): PrefixScan {
  let start = scan.scanned;
  while (start < text.length) {
    let end = text.indexOf("\n", start);
    if (end < 0) {
      if (!final) break;
      end = text.length;
    }
    const line = text.slice(start, end);
    const blank = line.trim() === "";
    if (scan.candidate && !blank && !CONTINUES.test(line)) scan.best = start;
    const fence = FENCE.test(line);
    if (fence) scan.inFence = !scan.inFence;
    scan.candidate = !scan.inFence && blank && !scan.fenceLine;
    scan.fenceLine = fence;
    start = end + 1;
  }
  scan.scanned = Math.min(start, text.length);
  return scan;
}

/** Length of the longest head that ends at a blank line followed by a new top-level block. */
export function stablePrefixLength(text: string): number {
  return advancePrefixScan(newPrefixScan(), text, true).best;
}

export const PREFIX_CACHE_SIZE = 24;
/** Longest streaming text drawn with fading characters (one element each); a longer one is drawn as usual. */
export const FADING_MAX_CHARS = 20_000;
export const THROTTLE_MS = 500;
export const THROTTLE_ENTRIES = 24;
export const MEMO_SIZE = 5000;

export interface RendererSettings {
  progressiveMarkdown: boolean;
  throttle: boolean;
  memo: boolean;
}

export interface ReplyRendererOptions {
  settings: () => RendererSettings;
  now?: () => number;
  /** Asks for one more render of that message once its throttle window ends. */
  schedule?: (delayMs: number, messageId: number) => void;
  memoSize?: number;
}

/** A part of a reply's HTML that the view keeps drawn while its key and HTML stay: the blocks of a
 * stable head are drawn once as the reply streams and finishes, only its live tail again. */
export interface ReplyPiece {
  key: string;
  html: string;
}

const whole = (html: string): ReplyPiece[] => [{ key: "whole", html }];

interface Throttled {
  text: string;
  pieces: ReplyPiece[];
  at: number;
  pending: boolean;
  /** The render was still running: what shows is a stand-in, to replace at the window's end. */
  standIn: boolean;
}

const keepAtMost = <K, V>(map: Map<K, V>, max: number, keep: K) => {
  for (const key of map.keys()) {
    if (map.size <= max) return;
    if (key !== keep) map.delete(key);
  }
};

// Each real render counts in the stream render report of the reply being streamed, if any.
function timed<T>(render: () => T): T {
  const start = performance.now();
  try {
    return render();
  } finally {
    noteMarkdownRender(performance.now() - start);
  }
}

// A text is known to have only grown when the characters just before where it was left are the same.
const SEEN_TAIL = 24;
const grewFrom = (text: string, length: number, tail: string) => text.length >= length && text.slice(Math.max(0, length - SEEN_TAIL), length) === tail;

/** The stable head of one reply: its blocks (each rendered once, null while its render runs) and the scan that cut them. */
interface StableHead {
  scan: PrefixScan;
  tail: string;
  blocks: Array<{ text: string; html: string | null }>;
}

let renderers = 0;

export function createReplyRenderer(options: ReplyRendererOptions) {
  const now = options.now ?? (() => Date.now());
  // Names the text of each reply streamed past the size formatted, whose later slices open from it.
  const streamKey = `r${++renderers}`;
  const prefixes = new Map<number, StableHead>();
  const throttled = new Map<string, Throttled>();
  const memo = new Map<string, string>();
  let formatted = 0;

  // Replies render off the page's thread: null means that render is still running, and nothing
  // is kept of it; the view draws again once it is there.
  function memoized(text: string): string | null {
    if (!options.settings().memo) return renderReplyMarkdown(text);
    const hit = memo.get(text);
    if (hit !== undefined) return hit;
    const html = renderReplyMarkdown(text);
    if (html === null) return null;
    if (memo.size >= (options.memoSize ?? MEMO_SIZE)) memo.clear();
    memo.set(text, html);
    return html;
  }

  /** The head of the text made of its stable blocks that have rendered, one piece each, and its
   * length. The scan reads only the text added since the last call; each new block is rendered once. */
  function stableHead(id: number, text: string, final: boolean): { length: number; pieces: ReplyPiece[]; whole: boolean } {
    let head = prefixes.get(id);
    if (!head || !grewFrom(text, head.scan.scanned, head.tail)) head = { scan: newPrefixScan(), tail: "", blocks: [] };
    const before = head.scan.best;
    advancePrefixScan(head.scan, text, final);
    head.tail = text.slice(Math.max(0, head.scan.scanned - SEEN_TAIL), head.scan.scanned);
    if (head.scan.best > before) head.blocks.push({ text: text.slice(before, head.scan.best), html: null });
    prefixes.delete(id);
    prefixes.set(id, head);
    keepAtMost(prefixes, PREFIX_CACHE_SIZE, id);
    let length = 0;
    const pieces: ReplyPiece[] = [];
    for (const [i, block] of head.blocks.entries()) {
      block.html ??= renderReplyMarkdown(block.text);
      if (block.html === null) return { length, pieces, whole: false };
      length += block.text.length;
      pieces.push({ key: `h${i}`, html: block.html });
    }
    return { length, pieces, whole: true };
  }

  function streaming(id: number, text: string): ReplyPiece[] | null {
    // Past the renderer's bound the text shows as it is anyway: its head once, and what follows
    // from the text as it stands when its fold opens, so a growing text costs the page nothing.
    if (text.length > MAX_MARKDOWN_CHARS) return [{ key: "plain", html: streamingPlainHtml(text, `${streamKey}-${id}`) }];
    const { progressiveMarkdown } = options.settings();
    // Without a worker, blocks would each show as text with a note: the light form says more.
    if (!progressiveMarkdown || replyRenderingState() !== "on") return whole(renderStreamingBlocks(text));
    if (needsWholeRender(text)) {
      const html = renderReplyMarkdown(text);
      return html === null ? null : whole(html);
    }
    const head = stableHead(id, text, false);
    return [...head.pieces, { key: "tail", html: renderStreamingBlocks(text.slice(head.length)) }];
  }

  function finished(id: number, text: string): ReplyPiece[] | null {
    if (options.settings().progressiveMarkdown && text.length <= MAX_MARKDOWN_CHARS && !needsWholeRender(text) && replyRenderingState() === "on") {
      const head = stableHead(id, text, true);
      if (!head.whole) return null;
      if (head.length > 0) {
        // The streamed head's pieces stay: the finished reply draws only its tail again.
        const tail = text.length > head.length ? renderReplyMarkdown(text.slice(head.length)) : "";
        return tail === null ? null : [...head.pieces, { key: "tail", html: tail }];
      }
    }
    const html = memoized(text);
    return html === null ? null : whole(html);
  }

  /** What shows while a reply's render runs: its last streamed render, else its light form, else its text. */
  function provisional(id: number, text: string): ReplyPiece[] {
    const streamed = throttled.get(`${id}:stream`)?.pieces;
    if (streamed !== undefined) return streamed;
    return whole(text.length <= FADING_MAX_CHARS && replyRenderingState() === "on" ? renderStreamingBlocks(text) : waitingReplyMarkdown(text));
  }

  /** Only text that grew since the last render within the window reuses that render: one render a window. */
  function throttle(id: number, kind: string, text: string, render: () => ReplyPiece[] | null): ReplyPiece[] {
    if (!options.settings().throttle) return render() ?? provisional(id, text);
    const key = `${id}:${kind}`;
    const previous = throttled.get(key);
    const at = now();
    const grew = previous && grewFrom(text, previous.text.length, previous.text.slice(-SEEN_TAIL));
    if (previous && grew && at - previous.at < THROTTLE_MS) {
      if ((text !== previous.text || previous.standIn) && !previous.pending) {
        previous.pending = true;
        options.schedule?.(previous.at + THROTTLE_MS - at, id);
      }
      return previous.pieces;
    }
    // A render still running counts as this window's render: what shows meanwhile is kept instead.
    const rendered = render();
    const shown = rendered ?? previous?.pieces ?? provisional(id, text);
    throttled.delete(key);
    throttled.set(key, { text, pieces: shown, at, pending: false, standIn: rendered === null });
    keepAtMost(throttled, THROTTLE_ENTRIES, key);
    return shown;
  }

  /** The pieces of one assistant message, streaming or finished. */
  function pieces(message: { id: number; content: unknown; streaming?: boolean }): ReplyPiece[] {
    // Renders kept from before the renderer or the highlighter loaded are empty or show their
    // code plain: drop them once it is there.
    const ready = (markdownReady() ? 1 : 0) + (highlighterReady() ? 1 : 0);
    if (ready !== formatted) {
      formatted = ready;
      memo.clear();
      prefixes.clear();
      throttled.clear();
    }
    const text = markdownText(message.content);
    if (message.streaming) return throttle(message.id, "stream", text, () => timed(() => streaming(message.id, text)));
    return timed(() => finished(message.id, text)) ?? provisional(message.id, text);
  }

  return {
    pieces,
    /** The HTML of one assistant message, streaming or finished. */
    render: (message: { id: number; content: unknown; streaming?: boolean }): string =>
      pieces(message)
        .map((piece) => piece.html)
        .join(""),
    forget(id: number): void {
      prefixes.delete(id);
      for (const key of throttled.keys()) if (key.startsWith(`${id}:`)) throttled.delete(key);
    },
    sizes: () => ({ prefixes: prefixes.size, throttled: throttled.size, memo: memo.size }),
  };
}

export type ReplyRenderer = ReturnType<typeof createReplyRenderer>;

/** While streaming with fading characters, every character is its own span. */
export function fadingCharacters(text: unknown): string {
  let out = "";
  for (const ch of stripReminders(markdownText(text))) out += ch === "\n" ? "<br>" : `<span class="fade-ch">${escapeHtml(ch)}</span>`;
  return out;
}
