// The composer's undo history of dictation patches, one per field, made at first use; light, as
// every key of the composer asks it first. The highlight it clears belongs to the loaded dictation.
import { DictationEditHistory } from "./composerEdits";
import { replaceFieldRange } from "./dictationApplyPolicy";
import { dictationRuntime } from "./door";

type Field = HTMLTextAreaElement | HTMLInputElement;

const histories = new Map<Field, DictationEditHistory>();

/** The undo history of a composer field's dictation patches, made at first use. */
export function composerEditHistory(field: Field): DictationEditHistory {
  for (const f of histories.keys()) if (!f.isConnected && f !== field) histories.delete(f);
  let history = histories.get(field);
  if (!history) {
    history = new DictationEditHistory({
      getText: () => field.value,
      setText: (text) => {
        field.value = text;
        field.dispatchEvent(new Event("input", { bubbles: true }));
      },
      getCaret: () => field.selectionStart,
      setCaret: (caret) => {
        try {
          field.setSelectionRange(caret, caret);
        } catch {
          /* a detached field */
        }
      },
      replaceRange: (start, end, text) => void replaceFieldRange(field, start, end, field.value.slice(start, end), text),
      clearHighlight: () => dictationRuntime.loaded?.removeDictationMirrorIfProvisional(field),
      autoResize: () => field.dispatchEvent(new Event("input", { bubbles: true })),
      convId: () => null,
    });
    histories.set(field, history);
  }
  return history;
}

/** After a send: an undo key in the composer no longer brings a dictation patch back. */
export function sealComposerEditHistories(): void {
  for (const history of histories.values()) history.seal();
}
