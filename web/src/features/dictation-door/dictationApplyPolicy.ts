// What a dictation writes into a field: the sink it hands its resolved text to, the word
// separation at the range's edges, and the caret helpers that the voice keys use.
import type { DictationResolution } from "./types";

export interface Range {
  start: number;
  end: number;
}
export interface SinkRange extends Range {
  realtimeText: string;
}

export interface DictationSink {
  readText(): string | null;
  takeRange(): SinkRange | null;
  isConsumed(): boolean;
  replaceRange(start: number, end: number, text: string): boolean;
  separateBoundaries: boolean;
  onHighlight?(ranges: Range[], refText: string): void;
  onUserFacingError?(message: string, code: string): void;
  onUpdate?(update: unknown): void;
  onOutcome?(resolution: ResolutionWithCosts, outcome: ApplyOutcome, applied: { start: number; text: string } | null): void;
}

export type ApplyOutcome =
  | { kind: "patched"; start: number; end: number; text: string; highlight: Range[] }
  | { kind: "already-conform"; applied: { start: number; text: string } }
  | { kind: "discarded"; reason: "no-target" | "no-range" | "range-moved" | "write-refused" };

export interface ResolutionWithCosts extends DictationResolution {
  /** Costs in euros of the lanes and of the model call; unknown ones are left out. */
  costs?: Array<number | null | undefined>;
}

const isBlank = (c: string | undefined) => c === undefined || /\s/.test(c);

export function separateWords(before: string, text: string, after: string): string {
  if (text === "") return text;
  let out = text;
  if (before !== "" && !isBlank(before.at(-1)) && !isBlank(out[0])) out = " " + out;
  if (after !== "" && !isBlank(after[0]) && !isBlank(out.at(-1))) out += " ";
  return out;
}

const TEXT_INPUTS = new Set(["text", "search", "url", "email", "tel", "password", ""]);

export function isEditableTarget(el: Element | null | undefined): boolean {
  if (!el) return false;
  const tag = el.tagName;
  if (tag === "TEXTAREA") return !(el as HTMLTextAreaElement).disabled && !(el as HTMLTextAreaElement).readOnly;
  if (tag === "INPUT") {
    const i = el as HTMLInputElement;
    return !i.disabled && !i.readOnly && TEXT_INPUTS.has((i.getAttribute("type") ?? "").toLowerCase());
  }
  return (el as HTMLElement).isContentEditable === true;
}

export function insertText(value: string, text: string, selectionStart: number, selectionEnd: number): { text: string; cursor: number } {
  const s = Math.max(0, Math.min(selectionStart, value.length));
  const e = Math.max(s, Math.min(selectionEnd, value.length));
  return { text: value.slice(0, s) + text + value.slice(e), cursor: s + text.length };
}

const fire = (el: Element) => el.dispatchEvent(new Event("input", { bubbles: true }));
type Field = HTMLTextAreaElement | HTMLInputElement;
const isField = (el: Element): el is Field => el.tagName === "TEXTAREA" || el.tagName === "INPUT";

export function replaceFieldRange(el: Element, start: number, end: number, expectedText: string, text: string): boolean {
  if (!isField(el) || !isEditableTarget(el) || start < 0 || end < start) return false;
  const value = el.value;
  if (end > value.length || value.slice(start, end) !== expectedText) return false;
  const caret = el.selectionStart ?? value.length;
  el.value = value.slice(0, start) + text + value.slice(end);
  const moved = caret >= end ? caret + text.length - (end - start) : caret;
  el.setSelectionRange(moved, moved);
  fire(el);
  return true;
}

export function insertAtCaret(el: Element, text: string): void {
  if (isField(el)) {
    const s = el.selectionStart ?? el.value.length;
    const e = el.selectionEnd ?? s;
    const r = insertText(el.value, text, s, e);
    el.value = r.text;
    el.setSelectionRange(r.cursor, r.cursor);
    fire(el);
    return;
  }
  const doc = el.ownerDocument;
  const sel = doc.getSelection();
  if (sel && sel.rangeCount > 0 && el.contains(sel.getRangeAt(0).commonAncestorContainer)) {
    const range = sel.getRangeAt(0);
    range.deleteContents();
    const node = doc.createTextNode(text);
    range.insertNode(node);
    range.setStartAfter(node);
    range.collapse(true);
    sel.removeAllRanges();
    sel.addRange(range);
  } else el.append(text);
  fire(el);
}
