// The end-of-session tools against the fake finalize answer: success on a simple card, the
// directory cause, the git refusal, and the final title as a table.
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { installFakeShell, type FakeShell } from "$lib/testing/fakeShell";
import { BRANCH_REQUIRED, checkoutReport, finalTitle, keFixFinalize, normalizeNextSteps, sessionCheckout, saveFailureHint, type CheckoutEnv } from "./checkout";

const env = (over: Partial<CheckoutEnv> = {}): CheckoutEnv => ({
  home: async () => "/home/u",
  isGitRepo: async () => false,
  now: () => new Date(2026, 11, 15, 10, 0),
  ...over,
});
const SIMPLE = '<section data-checkout-simple="true"><p>ok</p></section>';

describe("session_checkout", () => {
  let shell: FakeShell;
  beforeEach(() => (shell = installFakeShell()));
  afterEach(() => shell.uninstall());

  it.each([
    ["Tester le menu", [{ description: "Tester le menu" }]],
    [[{ title: "  " , text: "Relire" }, { step: "Livrer", doc_path: "doc/ref/X.md" }, "", {}], [{ description: "Relire" }, { description: "Livrer", doc_path: "doc/ref/X.md" }]],
    [undefined, []],
  ])("next_steps %j", (value, steps) => expect(normalizeNextSteps(value)).toEqual(steps));

  it("a simple checkout outside a welcome project shows the page's card with the git suggestion", async () => {
    shell.on("session_checkout_finalize", () => ({ is_error: false, content: "Point de session enregistré.", html: SIMPLE }));
    const input = { session_name: "Menu <réparé>", summary: ["Bouton corrigé"], next_steps: "Tester", tags: ["ui"] };
    const r = await sessionCheckout(input, "/home/u/proj", "", env());
    expect(shell.callsOf("session_checkout_finalize")[0]!.args).toEqual({
      input: { ...input, next_steps: [{ description: "Tester" }] },
      projectPath: "/home/u/proj",
    });
    expect(r.isError).toBe(false);
    expect(r.output).toBe("Point de session enregistré. La carte porte déjà la proposition d’initialiser Git : ne la répète pas.");
    expect(r.html).toMatch(/<h3>Menu &lt;réparé&gt;<\/h3><p class="checkout-meta">2026-12-15<\/p>/);
    expect(r.html).toContain("Enregistré dans point-de-session.md");
    expect(r.html).toMatch(/<p class="checkout-git-suggestion">Pour suivre les prochaines modifications, tu peux initialiser un dépôt Git\.<\/p>$/);
  });

  it("in a welcome project the card has no git suggestion and the model concludes with one sentence", async () => {
    shell.on("session_checkout_finalize", () => ({ is_error: false, content: "ok.", html: SIMPLE }));
    const r = await sessionCheckout({}, "/home/u/.kelvra/welcome-project/cv", "", env());
    expect(r.output).toBe("ok. Conclus par UNE phrase qui propose la prochaine étape concrète, sans parler de la carte ni du récapitulatif.");
    expect(r.html).not.toContain("checkout-git-suggestion");
    expect(r.html).toContain("<h3>Point de session</h3>");
  });

  it("a save into a directory gives the failure card with the directory hint", async () => {
    const text = "Échec de l'écriture dans le dossier (Is a directory (os error 21)). Dis-le à l'utilisateur.";
    shell.on("session_checkout_finalize", () => ({ is_error: true, content: text, html: SIMPLE }));
    const r = await sessionCheckout({ session_name: "Menu", summary: ["<x>"] }, "/p", "", env());
    expect(r.isError).toBe(true);
    expect(r.output).toBe(`${text} Geste à donner : point-de-session.md est un dossier — renomme-le puis relance /checkout.`);
    expect(r.html).toBe(
      '<section class="checkout-fail"><h3>Menu</h3><ul><li>&lt;x&gt;</li></ul><p>⚠️ Non enregistré : point-de-session.md est un dossier — renomme-le puis relance /checkout</p><details><summary>ⓘ</summary><code>Is a directory (os error 21)</code></details></section>',
    );
  });

  it.each([
    ["Permission denied (os error 13)", "point-de-session.md est protégé en écriture — rends-le modifiable puis relance /checkout"],
    ["Aucun dossier ouvert", "aucun dossier n’est ouvert — ouvre un dossier puis relance /checkout"],
    ["disque plein", "point-de-session.md n’a pas pu être écrit — vérifie le dossier puis relance /checkout"],
  ])("cause %s → %s", (cause, hint) => expect(saveFailureHint(cause)).toBe(hint));

  it("another answer passes unchanged", async () => {
    shell.on("session_checkout_finalize", () => ({ is_error: false, content: "carte complète", html: "<section>carte</section>" }));
    expect(await sessionCheckout({}, "/p", "", env())).toEqual({ output: "carte complète", isError: false, html: "<section>carte</section>" });
  });
});

describe("checkout_report and ke_fix_finalize", () => {
  let shell: FakeShell;
  beforeEach(() => (shell = installFakeShell()));
  afterEach(() => shell.uninstall());

  it("refuses a report without branch in a git repository, accepts it without git", async () => {
    expect(await checkoutReport({ title: "Menu" }, "/p", "", env({ isGitRepo: async () => true }))).toEqual({ output: BRANCH_REQUIRED, isError: true });
    const r = await checkoutReport({ title: "Menu", bug: "🟡 bouton", commits: ["abc Répare"] }, "/p", "", env());
    expect(r.isError).toBe(false);
    expect(r.html).toContain("🟢 bouton");
    expect(r.html).toContain('data-card-nogit="true"');
  });

  it.each([
    ["Menu", "is/3-menu-9f00ab12", "1.0.663", "🏁 1.0.663 · Menu · is/3-menu-9f00ab12  →  TERMINÉ"],
    ["", "", null, "🏁 (sans titre) · is/?  →  TERMINÉ"],
    ["Menu", "is/3-menu-9f00ab12", "", "🏁 Menu · is/3-menu-9f00ab12  →  TERMINÉ"],
  ])("final title of %j on %j at %j", (title, branch, version, expected) => expect(finalTitle(title, branch, version)).toBe(expected));

  it("sets done_title to the final title, or returns the refusal with the card", async () => {
    shell.on("session_state_update", () => ({ is_error: false, content: "ok", state: {} }));
    const r = await keFixFinalize({ title: "Menu", branch: "is/3-menu-9f00ab12" }, "conv-1", "1.0.663");
    expect(shell.callsOf("session_state_update")[0]!.args).toEqual({
      convId: "conv-1",
      op: { operation: "set_field", field: "done_title", value: "🏁 1.0.663 · Menu · is/3-menu-9f00ab12  →  TERMINÉ" },
    });
    expect(r.output).toBe("Rapport de finalisation affiché (carte 🏁 TERMINÉ) et conversation marquée terminée : 🏁 1.0.663 · Menu · is/3-menu-9f00ab12  →  TERMINÉ. Ne recopie pas la carte en texte.");
    shell.on("session_state_update", () => ({ is_error: true, content: "refusé" }));
    const refused = await keFixFinalize({ title: "Menu" }, "conv-1", null);
    expect([refused.output, refused.isError, refused.html?.includes('data-card-kind="merge"')]).toEqual(["refusé", true, true]);
    expect((await keFixFinalize({}, "", null)).output).toBe("convId requis pour ke_fix_finalize (pose done_title sur la conversation courante).");
  });
});
