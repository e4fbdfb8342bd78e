// Where the voice key dictates outside the composer: the focused editable field, or a dialog's box
// declared for it; and the stop a dialog asks for when it sends. Light, so the first view has them.
import { isEditableTarget } from "./dictationApplyPolicy";

export const FIELD_ERROR_MS = 4_000;
export const RECOVERING_TEXT = "Connexion micro interrompue — récupération…";

export type FieldIndicator = { icon: "⚠"; text: string } | { icon: "↻"; text: string } | null;

const COMPOSER = '[aria-label="Zone de saisie chat"]';

export type TextField = HTMLTextAreaElement | HTMLInputElement;
export const isTextField = (el: Element | null): el is TextField => !!el && (el.tagName === "TEXTAREA" || el.tagName === "INPUT");

let declared: HTMLElement | null = null;
const stopRequests = new Set<(el: HTMLElement) => void>();

/** A dialog's text box that takes the voice key while the dialog is open, focused or not. */
export function declareDictationTarget(el: HTMLElement): () => void {
  declared = el;
  return () => {
    if (declared === el) declared = null;
  };
}

/** Ends a dictation into `el`, when one runs (its dialog is sending). */
export function stopDictationInto(el: HTMLElement): void {
  for (const stop of [...stopRequests]) stop(el);
}

/** A field dictation hears the stops asked for its field; returns the unregistration. */
export function onStopDictationInto(stop: (el: HTMLElement) => void): () => void {
  stopRequests.add(stop);
  return () => void stopRequests.delete(stop);
}

/**
 * The field the voice key dictates into: the focused editable one (the composer's own is left to
 * it), else a declared box, focused with the caret at its end.
 */
export function fieldDictationTarget(doc: Document = document): HTMLElement | null {
  const el = doc.activeElement as HTMLElement | null;
  if (el && isEditableTarget(el)) return el.closest(COMPOSER) ? null : el;
  if (!declared?.isConnected || declared.ownerDocument !== doc) return null;
  declared.focus();
  if (isTextField(declared)) declared.setSelectionRange(declared.value.length, declared.value.length);
  return declared;
}
