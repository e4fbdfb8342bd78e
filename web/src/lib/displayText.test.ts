import { describe, expect, it } from "vitest";
import { displayText } from "./displayText";

describe("text from outside as it shows", () => {
  it.each([
    ["a right-to-left override in a file name", "fichier\u202etxt.exe", "fichier⟨RLO⟩txt.exe"],
    ["isolates and embeddings", "a\u2066b\u2069c\u202bd\u202c", "a⟨LRI⟩b⟨PDI⟩c⟨RLE⟩d⟨PDF⟩"],
    ["colours and a title sequence of a terminal", "\u001b[1;31mErreur\u001b[0m \u001b]0;titre\u0007fin", "Erreur fin"],
    ["controls in a one-line title", "a\u0000b\u0007c\nd\u007f", "a␀b␇c␊d␡"],
  ])("%s", (_name, text, shown) => expect(displayText(text)).toBe(shown));

  it("keeps line breaks and tabs of an output, and ordinary text as it is (twin)", () => {
    expect(displayText("ligne 1\n\tligne 2\r\n", { multiline: true })).toBe("ligne 1\n\tligne 2\r\n");
    expect(displayText("Réunion « budget » — עברית العربية")).toBe("Réunion « budget » — עברית العربية");
    expect(displayText(42)).toBe("42");
    expect(displayText(undefined)).toBe("");
  });
});
