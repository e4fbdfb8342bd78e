// The composer's tools around an applied dictation: an undo history of the patches (and of the
// user's edits between them), the swap to another candidate, and the snapshot of the sources that
// travels with the message carrying the text.
import { separateWords } from "./dictationApplyPolicy";
import type { SourceMetric } from "./types";

export const EDIT_HISTORY_MAX = 100;

export interface ComposerAccessors {
  getText(): string;
  setText(text: string): void;
  getCaret(): number | null;
  setCaret(caret: number): void;
  replaceRange(start: number, end: number, text: string): void;
  clearHighlight(): void;
  autoResize(): void;
  convId(): string | null;
}

interface Entry {
  text: string;
  caret: number;
}

const later = (fn: () => void) => {
  queueMicrotask(fn);
  if (typeof requestAnimationFrame === "function") requestAnimationFrame(() => fn());
};

export class DictationEditHistory {
  private conv: string | null;
  private known: string;
  private undo: Entry[] = [];
  private redo: Entry[] = [];
  private armed = false;

  constructor(private readonly c: ComposerAccessors) {
    this.conv = c.convId();
    this.known = c.getText();
  }

  get undoDepth(): number {
    return this.undo.length;
  }

  private check(forUndoKey = false): void {
    const id = this.c.convId();
    if (id === this.conv) return;
    this.conv = id;
    this.known = this.c.getText();
    this.undo = [];
    this.redo = [];
    if (!forUndoKey) this.armed = false;
  }

  private push(stack: Entry[], entry: Entry): void {
    stack.push(entry);
    if (stack.length > EDIT_HISTORY_MAX) stack.shift();
  }

  /** A dictation patch; false when it left the text as it was. */
  replaceRange(start: number, end: number, text: string): boolean {
    this.check();
    const before = this.c.getText();
    const caret = this.c.getCaret();
    this.redo = [];
    this.push(this.undo, { text: before, caret: caret ?? end });
    // The write fires the field's input: the text before it is the one the history knows.
    this.known = before;
    this.c.replaceRange(start, end, text);
    const after = this.c.getText();
    if (after === before) {
      this.undo.pop();
      return false;
    }
    this.known = after;
    this.armed = true;
    this.c.clearHighlight();
    const delta = after.length - before.length;
    if (caret !== null && caret >= end && delta !== 0) later(() => this.c.setCaret(caret + delta));
    return true;
  }

  /** Undo (Ctrl/Cmd+Z) and redo (Cmd+Shift+Z, Ctrl+Y); true when the key was taken. */
  handleUndo(event: KeyboardEvent): boolean {
    const key = event.key.toLowerCase();
    const mod = event.ctrlKey || event.metaKey;
    if (!mod || event.altKey) return false;
    const isUndo = key === "z" && !event.shiftKey;
    const isRedo = (key === "z" && event.shiftKey && event.metaKey) || (key === "y" && event.ctrlKey && !event.shiftKey);
    if (!isUndo && !isRedo) return false;
    this.check(true);
    if (!this.armed) return false;
    event.preventDefault();
    const from = isUndo ? this.undo : this.redo;
    const to = isUndo ? this.redo : this.undo;
    const entry = from.pop();
    if (!entry) return true;
    const text = this.c.getText();
    this.push(to, { text, caret: Math.min(this.c.getCaret() ?? text.length, text.length) });
    // Known before the write: the field's input event must not take the restore for a user edit.
    this.known = entry.text;
    this.c.setText(entry.text);
    this.c.clearHighlight();
    queueMicrotask(() => {
      this.c.setCaret(Math.min(entry.caret, entry.text.length));
      this.c.autoResize();
    });
    return true;
  }

  /** Before a change the composer makes itself. */
  prepareUserEdit(): void {
    this.check();
    const text = this.c.getText();
    this.redo = [];
    this.push(this.undo, { text, caret: Math.min(this.c.getCaret() ?? text.length, text.length) });
    this.known = text;
  }

  /** After a typed change. */
  recordUserEdit(): void {
    this.check();
    const text = this.c.getText();
    if (text === this.known) return;
    this.redo = [];
    if (this.undo.at(-1)?.text !== this.known) this.push(this.undo, { text: this.known, caret: this.known.length });
    this.known = text;
  }

  reset(): void {
    this.undo = [];
    this.redo = [];
    this.armed = false;
  }

  /** After a send: an undo key then does nothing rather than reach the browser. */
  seal(): void {
    this.undo = [];
    this.redo = [];
    this.armed = true;
    this.known = this.c.getText();
  }

  applySimulated(): never {
    throw new Error("Sonde disponible uniquement en dev-flavor");
  }
}

/** The applied span replaced by the chosen text, or null when the field no longer holds it there. */
export function swapAppliedDictation(
  composerText: string,
  applied: { start: number; text: string },
  chosenText: string,
): { start: number; end: number; text: string } | null {
  const chosen = chosenText.trim();
  const end = applied.start + applied.text.length;
  if (!chosen || composerText.slice(applied.start, end) !== applied.text) return null;
  const before = composerText.slice(0, applied.start);
  const after = composerText.slice(end);
  return { start: applied.start, end, text: separateWords(before, chosen, after) };
}

export interface DictationSnapshot {
  dictationId: string;
  sources: { name: string; ms: number | null; firstMs: number | null; audioSec: number; transcriptChars: number; retained: boolean }[];
  totalMs: number | null;
  retainedName: string;
  costEur: number;
  retainedChars: number;
}

export function buildDictationSnapshot(
  dictationId: string,
  resolution: { source: string; sourceMetrics?: unknown; sourcesTotalMs?: number },
  appliedText: string,
): DictationSnapshot {
  const metrics = Array.isArray(resolution.sourceMetrics) ? (resolution.sourceMetrics as SourceMetric[]) : [];
  return {
    dictationId,
    sources: metrics.map((m) => ({
      name: m.name,
      ms: m.ms,
      firstMs: m.firstMs ?? null,
      audioSec: m.audioSec,
      transcriptChars: m.chars,
      retained: m.name === resolution.source,
    })),
    totalMs: resolution.sourcesTotalMs ?? null,
    retainedName: resolution.source,
    costEur: metrics.reduce((sum, m) => sum + (typeof m.costEur === "number" && Number.isFinite(m.costEur) ? m.costEur : 0), 0),
    retainedChars: appliedText.trim().length,
  };
}

const pendingSnapshots: { retainedText: string; snapshot: DictationSnapshot }[] = [];

/** Kept until the next user message; the one whose text holds the applied text carries it. */
export function rememberDictationSnapshot(retainedText: string, snapshot: DictationSnapshot): void {
  if (!retainedText.trim()) return;
  pendingSnapshots.push({ retainedText: retainedText.trim(), snapshot });
  if (pendingSnapshots.length > 20) pendingSnapshots.shift();
}

export function takeDictationSnapshots(): { retainedText: string; snapshot: DictationSnapshot }[] {
  return pendingSnapshots.splice(0);
}
