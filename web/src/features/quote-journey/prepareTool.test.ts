import { afterEach, describe, expect, it } from "vitest";
import { formFromDevisPrepare, type QuoteForm } from "./quoteForm";
import { DEVIS_PREPARE_DONE, DEVIS_PREPARE_EVENT, DEVIS_PREPARE_INACTIVE, devisPrepare, type DevisPrepareDetail } from "./prepareTool";

const g = globalThis as { window?: EventTarget };
const saved = g.window;
afterEach(() => {
  g.window = saved;
});

describe("devisPrepare", () => {
  it("fails without a page window", () => {
    g.window = undefined;
    expect(devisPrepare({})).toEqual({ output: "contexte fenêtre indisponible", isError: true });
  });

  it("answers inactive when no journey takes the draft, and done when one does", () => {
    g.window = new EventTarget();
    expect(devisPrepare({ client_nom: "X" })).toEqual({ output: DEVIS_PREPARE_INACTIVE, isError: true });
    let taken: QuoteForm | null = null;
    g.window.addEventListener(DEVIS_PREPARE_EVENT, (e) => {
      const detail = (e as CustomEvent<DevisPrepareDetail>).detail;
      taken = formFromDevisPrepare(detail.input);
      detail.handled = true;
    });
    expect(devisPrepare({ client_nom: " Martin ", lignes: [{ designation: "Pose" }] })).toEqual({ output: DEVIS_PREPARE_DONE, isError: false });
    expect(taken).toMatchObject({ clientNom: "Martin", lignes: [{ designation: "Pose", qte: 1, pu_ht: 0 }], tauxTva: 20 });
  });
});
