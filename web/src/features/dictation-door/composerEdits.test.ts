// @vitest-environment happy-dom
import { beforeEach, describe, expect, it } from "vitest";
import { createUserMessage } from "$features/chat";
import { configureChatPorts } from "$features/chat";
import { composerEditHistory, sealComposerEditHistories } from "./composerHistory";
import { buildDictationSnapshot, rememberDictationSnapshot, swapAppliedDictation, takeDictationSnapshots } from "./composerEdits";

let field: HTMLTextAreaElement;
const settle = () => new Promise((r) => setTimeout(r, 0));
const key = (k: string, mods: KeyboardEventInit = {}) => new KeyboardEvent("keydown", { key: k, cancelable: true, ...mods });

beforeEach(() => {
  document.body.innerHTML = "";
  field = document.createElement("textarea");
  document.body.append(field);
  field.value = "bonjour le monde";
  field.setSelectionRange(16, 16);
});

describe("the dictation edit history", () => {
  it("undoes a patch with Ctrl+Z and puts it back with Ctrl+Y", async () => {
    const history = composerEditHistory(field);
    expect(history.replaceRange(8, 16, "le Monde entier")).toBe(true);
    expect(field.value).toBe("bonjour le Monde entier");
    const undo = key("z", { ctrlKey: true });
    expect(history.handleUndo(undo)).toBe(true);
    expect(undo.defaultPrevented).toBe(true);
    expect(field.value).toBe("bonjour le monde");
    await settle();
    expect(history.handleUndo(key("y", { ctrlKey: true }))).toBe(true);
    expect(field.value).toBe("bonjour le Monde entier");
    expect(history.handleUndo(key("z", { ctrlKey: true, altKey: true }))).toBe(false);
  });

  it("keeps undo and redo when the field's input event records every write as the composer does", async () => {
    const history = composerEditHistory(field);
    field.addEventListener("input", () => history.recordUserEdit());
    // Realtime text written without the history, then the patch.
    field.value = "bonjour le monde entier";
    history.replaceRange(8, 23, "le Monde entier.");
    history.handleUndo(key("z", { ctrlKey: true }));
    expect(field.value).toBe("bonjour le monde entier");
    await settle();
    history.handleUndo(key("y", { ctrlKey: true }));
    expect(field.value).toBe("bonjour le Monde entier.");
  });

  it("leaves the keys to the browser until a patch arms it, and a patch that changes nothing adds no step", () => {
    field.value = "texte";
    const history = composerEditHistory(field);
    expect(history.handleUndo(key("z", { ctrlKey: true }))).toBe(false);
    expect(history.replaceRange(0, 5, "texte")).toBe(false);
    expect(history.undoDepth).toBe(0);
  });

  it("keeps the last 100 steps, and a send seals it", () => {
    const history = composerEditHistory(field);
    for (let i = 0; i < 101; i++) history.replaceRange(0, field.value.length, `version ${i}`);
    expect(history.undoDepth).toBe(100);
    for (let i = 0; i < 100; i++) history.handleUndo(key("z", { ctrlKey: true }));
    expect(field.value).toBe("version 0");
    sealComposerEditHistories();
    const after = key("z", { ctrlKey: true });
    expect(history.handleUndo(after)).toBe(true);
    expect(field.value).toBe("version 0");
  });

  it("records the user's typing between patches", () => {
    const history = composerEditHistory(field);
    history.replaceRange(0, 7, "Salut");
    field.value = "Salut le monde !";
    history.recordUserEdit();
    history.handleUndo(key("z", { metaKey: true }));
    expect(field.value).toBe("Salut le monde");
    history.handleUndo(key("z", { metaKey: true }));
    expect(field.value).toBe("bonjour le monde");
    history.handleUndo(key("z", { metaKey: true, shiftKey: true }));
    expect(field.value).toBe("Salut le monde");
  });
});

describe("the swap and the snapshot", () => {
  it.each([
    ["Note : il fait beau.", { start: 7, text: "il fait beau." }, "  il fait très beau. ", { start: 7, end: 20, text: "il fait très beau." }],
    ["Note : il fait beau !", { start: 7, text: "il fait beau." }, "autre", null],
    ["Note : il fait beau.", { start: 7, text: "il fait beau." }, "   ", null],
  ])("%s", (text, applied, chosen, want) => {
    expect(swapAppliedDictation(text, applied, chosen)).toEqual(want);
  });

  it("hands the snapshot to the message that carries the applied text", () => {
    configureChatPorts({ takeDictationSnapshots });
    const snapshot = buildDictationSnapshot(
      "d-1",
      {
        source: "batch",
        sourcesTotalMs: 900,
        sourceMetrics: [
          { name: "realtime", ms: 400, costEur: null, ok: true, audioSec: 2, chars: 10 },
          { name: "batch", ms: 900, costEur: 0.002, ok: true, firstMs: 300, audioSec: 2, chars: 12 },
        ],
      },
      " il fait beau ",
    );
    rememberDictationSnapshot("il fait beau", snapshot);
    const message = createUserMessage("Note : il fait beau, merci") as { dictation?: unknown[] };
    expect(message.dictation).toEqual([
      {
        dictationId: "d-1",
        sources: [
          { name: "realtime", ms: 400, firstMs: null, audioSec: 2, transcriptChars: 10, retained: false },
          { name: "batch", ms: 900, firstMs: 300, audioSec: 2, transcriptChars: 12, retained: true },
        ],
        totalMs: 900,
        retainedName: "batch",
        costEur: 0.002,
        retainedChars: 12,
      },
    ]);
    expect(takeDictationSnapshots()).toEqual([]);
  });
});
