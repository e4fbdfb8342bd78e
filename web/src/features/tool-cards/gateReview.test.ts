// @vitest-environment happy-dom
// The review panel of a rebuilt merge gate: checklist, conclusion, reviewers' verdicts and proof tiles.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { flushSync } from "svelte";
import { installFakeShell, type FakeShell } from "$lib/testing/fakeShell";
import { mountKit } from "$lib/testing/mountKit";
import { resetApiKeyForTests, setApiKey } from "$features/chat";
import GateReviewPanel from "./GateReviewPanel.svelte";
import { gateReviewOf, proofTileLabel } from "./gateReview";

const { show, unmountAll } = mountKit();
let shell: FakeShell;
const asked: string[] = [];
beforeEach(() => {
  document.body.innerHTML = "";
  asked.length = 0;
  shell = installFakeShell({ api_key_write: () => null });
  setApiKey("zk-1");
  vi.stubGlobal("fetch", async (url: string) => {
    asked.push(url);
    const status = new URL(url).searchParams.get("status");
    const items = status === "in_progress" ? [{ id8: "1a2b3c4d", comment: "Le bouton <Envoyer> & 'Annuler' ne répond plus" }] : [];
    return { ok: true, status: 200, text: async () => JSON.stringify({ items, total: items.length }) };
  });
});
afterEach(() => {
  unmountAll();
  vi.unstubAllGlobals();
  resetApiKeyForTests();
  shell.uninstall();
});

const text = (el: Element | null | undefined) => el?.textContent?.replace(/\s+/g, " ").trim() ?? "";
const PNG = "data:image/png;base64,iVBORw0KGgo=";
const RETOUCH = ["## Tests", "- [ ] couvrir le cas vide", "- [x] déjà fait", "## <b>UI</b>", "- [ ] aligner le bouton", "  sur la grille"].join("\n");

describe("gate review", () => {
  it("is shown only when the gate call carries proof shots", () => {
    expect(gateReviewOf({ gate: { id8: "1a2b3c4d" } })).toBeNull();
    expect(gateReviewOf({ gate: { id8: "1a2b3c4d" }, proof_shots: {} })).not.toBeNull();
  });

  it.each([
    ["image", { origin: PNG }, {}, "origin", "Capture d'origine"],
    ["stored image under its French name", { avant: "img-42" }, {}, "before", "Avant"],
    ["origin without capture", {}, {}, "origin", "Demande d'origine · sans capture"],
    ["journal proof", {}, { proof_mode: "journal", proof_before_excerpt: "12:00 ok" }, "before", "Avant · journal"],
    ["journal proof without its excerpt", {}, { proof_mode: "journal" }, "after", "Après"],
    ["no capture", {}, {}, "after", "Après"],
    ["a script address is no image", { before: "javascript:alert(1)" }, {}, "before", "Avant"],
  ])("labels the tile: %s", (_name, shots, gate, key, label) => {
    const tile = gateReviewOf({ proof_shots: shots, gate: { id8: "1a2b3c4d", ...gate } })!.tiles.find((t) => t.key === key)!;
    expect(proofTileLabel(tile)).toBe(label);
  });

  it("draws a gate rebuilt without images with the fix log's request first and empty tiles after", async () => {
    const el = show(GateReviewPanel, { review: gateReviewOf({ proof_shots: {}, gate: { id8: "1a2b3c4d" } })! });
    await vi.waitFor(() => expect(text(el.querySelector("[data-tile='origin'] .tile-request"))).toBe("Le bouton <Envoyer> & 'Annuler' ne répond plus"));
    expect(el.querySelector("[data-tile='origin'] .tile-request b, [data-tile='origin'] .tile-request envoyer")).toBeNull();
    expect(text(el.querySelector("[data-tile='origin'] .tile-label"))).toBe("Demande d'origine · sans capture");
    expect([...el.querySelectorAll("[data-tile] .tile-empty")].map((t) => t.closest("[data-tile]")!.getAttribute("data-tile"))).toEqual(["before", "after"]);
    expect(text(el.querySelector("[data-tile='before'] .tile-empty"))).toBe("Aucune capture");
    expect(asked[0]).toContain("/telemetry/fixlog-e2b8f1?status=in_progress");
  });

  it("draws the checklist, the conclusion and each reviewer's verdict in its tone, all as text", () => {
    const review = gateReviewOf({
      proof_shots: { origin: PNG, after: PNG },
      checkout: "\nSession close : tout passe\n<i>détail</i>\nligne 2",
      reviews: [
        { role: "fond", model: "m1", verdict: "CONFORME", text: "rien à redire" },
        { role: "securite", model: "m2", verdict: "CORRECTIONS", arbitrage: "faux positif", text: "voir l'appel" },
        "junk",
      ],
      gate: { id8: "1a2b3c4d", retouch: RETOUCH },
    })!;
    const el = show(GateReviewPanel, { review });
    const checklist = el.querySelector(".gate-checklist") as HTMLDetailsElement;
    expect(checklist.open).toBe(true);
    expect(text(checklist.querySelector("summary"))).toBe("Checklist retouche · 2 point(s) ouvert(s)");
    expect([...checklist.querySelectorAll(".group-title")].map(text)).toEqual(["Tests", "<b>UI</b>"]);
    expect([...checklist.querySelectorAll("li")].map(text)).toEqual(["couvrir le cas vide", "aligner le bouton sur la grille"]);
    expect(checklist.querySelector(".hidden-line")).toBeNull();
    const conclusion = el.querySelector(".gate-conclusion")!;
    expect(text(conclusion.querySelector("summary"))).toBe("🏁 Session close : tout passe");
    expect(conclusion.querySelector("summary")!.getAttribute("title")).toBe("Conclusion rédigée par la session qui a garé ce fix");
    expect(conclusion.querySelector("pre")!.textContent).toBe("<i>détail</i>\nligne 2");
    expect(conclusion.querySelector("i")).toBeNull();
    const rows = [...el.querySelectorAll(".gate-review-row")];
    expect(rows.map((r) => [r.tagName, r.getAttribute("data-tone"), text(r.tagName === "DETAILS" ? r.querySelector("summary") : r)])).toEqual([
      ["DETAILS", "ok", "🔍 Fond · m1 · CONFORME"],
      ["DIV", "none", "🔍 UI · non revu"],
      ["DETAILS", "warn", "🔍 Sécurité · m2 · CORRECTIONS arbitré"],
    ]);
    expect(text(rows[2]!.querySelector(".arbitrage"))).toBe("Arbitrage : faux positif");
  });

  it("says how many checklist points it leaves out", () => {
    const many = ["## Points", ...Array.from({ length: 80 }, (_, i) => `- [ ] point numéro ${i} ${"x".repeat(60)}`)].join("\n");
    const el = show(GateReviewPanel, { review: gateReviewOf({ proof_shots: {}, gate: { retouch: many } })! });
    expect(text(el.querySelector(".hidden-line"))).toMatch(/^… \d+ point\(s\) non affiché\(s\) : lire \.uifx-scratch\.md, section Checklist retouche$/);
  });

  it("opens the gallery of the present images at the one clicked, each named after the fix", () => {
    const el = show(GateReviewPanel, { review: gateReviewOf({ proof_shots: { origin: PNG, after: `${PNG}A` }, gate: { id8: "1a2b3c4d" } })! });
    const after = el.querySelector("[data-tile='after'] .tile-image") as HTMLButtonElement;
    expect(after.getAttribute("aria-label")).toBe("Agrandir : Après");
    expect(el.querySelector("[data-tile='before'] .tile-image")).toBeNull();
    after.click();
    flushSync();
    expect(document.body.textContent).toContain("1a2b3c4d — Après");
  });
});
