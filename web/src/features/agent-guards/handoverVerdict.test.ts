import { describe, expect, it } from "vitest";
import { FALLBACK_ADVICE, handoverReleaseText, parseHandoverVerdict, shouldApplyVerdict } from "./handoverVerdict";

describe("the source's verdict", () => {
  it.each([
    ["PLAN VALIDÉ\nRELECTURE: inutile\nMOTIF: tout est dans le plan", "validated", { decision: "inutile", reason: "tout est dans le plan", scope: "", fallback: false }],
    ["plan validé", "validated", FALLBACK_ADVICE],
    ["Plan Validé\nrelecture: RELIRE\nmotif: décisions API\nperimetre: messages 10 à 40", "validated", { decision: "relire", reason: "décisions API", scope: "messages 10 à 40", fallback: false }],
    ["PLAN VALIDÉ\nRELECTURE: relire\nMOTIF: x", "validated", FALLBACK_ADVICE],
    ["corrections requises : ajoute O3", "corrections", FALLBACK_ADVICE],
    ["Je ne sais pas", "unparseable", FALLBACK_ADVICE],
    ["   ", "unparseable", FALLBACK_ADVICE],
  ])("%j is %s", (text, verdict, advice) => {
    const v = parseHandoverVerdict([text]);
    expect(v.verdict).toBe(verdict);
    expect(v.rereadAdvice).toEqual(advice);
  });

  it("takes the last non-blank text and the corrections after their marker", () => {
    expect(parseHandoverVerdict(["CORRECTIONS REQUISES\n- ajoute O3", "  "])).toMatchObject({ verdict: "corrections", corrections: "- ajoute O3" });
    expect(parseHandoverVerdict([]).verdict).toBe("unparseable");
  });

  it("applies a verdict once, and only for the current submission", () => {
    expect(shouldApplyVerdict({ submissionId: "s2" }, "s2", "s1")).toBe(true);
    expect(shouldApplyVerdict({ submissionId: "s2" }, "s2", "s2")).toBe(false);
    expect(shouldApplyVerdict({ submissionId: "s1" }, "s2", null)).toBe(false);
  });

  it("writes the release text with a fallback advice and a discrepancy", () => {
    const text = handoverReleaseText({ ...FALLBACK_ADVICE }, "src-1", "le verdict v2 n’est pas persisté dans le document partagé");
    expect(text.split("\n")).toEqual([
      "# Plan validé par la source",
      "",
      "Conseil de relecture : RELIRE",
      "⚠️ Écart de validation à résoudre côté cible : le verdict v2 n’est pas persisté dans le document partagé",
      "Ce défaut n’annule pas le verdict source : résous cet écart puis poursuis le travail.",
      `Motif : ${FALLBACK_ADVICE.reason}`,
      `Périmètre : ${FALLBACK_ADVICE.scope}`,
      "Ce conseil est un fallback prudent car le verdict structuré était absent ou malformé.",
      "Relis d’abord le périmètre indiqué dans la conversation source `src-1` avec `read_conversation` ou `search_conversations`.",
      "",
      "Avant tout geste irréversible ou si un fait reste douteux, vérifie néanmoins le point concerné dans la conversation source.",
      "Exécute maintenant la section « À réaliser » du plan validé, sans refaire ce qui est acquis.",
    ]);
  });
});
