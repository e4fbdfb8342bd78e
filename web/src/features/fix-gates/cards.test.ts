// @vitest-environment jsdom
import { describe, expect, it } from "vitest";
import { completeFinalChecklist, decodeMergeGateMarker, doneTitle, drawGateCard, encodeMergeGateMarker, lastMergeGate } from "./cards";
import { resolvedGateCard } from "./verdicts";
import type { FixGate } from "./gateRecord";

const dom = (html: string) => {
  const root = document.createElement("div");
  root.innerHTML = html;
  return root;
};

const GATE: FixGate = {
  branch: "is/3-clics-perdus-1a2b3c4d",
  version: "1.32.1",
  id8: "1a2b3c4d",
  title: "Clics perdus",
  subject: "Les clics sont perdus",
  reformulation: "Contexte",
  request: "Ma demande",
  bug: "Clics perdus — le bouton ignore les clics rapides pendant le chargement",
  fix: ["Clics gardés — la file garde chaque clic jusqu'à la fin du chargement"],
  files: ["modifié: fix: file → src/queue.ts", "lié: doc → doc/ref/notes.md"],
  refs: ["doc/ref/guide.md — explique la file", "sans-explication.txt"],
};

describe("gate cards", () => {
  it("escapes every text the agent gave, the apostrophe too", () => {
    const html = drawGateCard({ ...GATE, title: `<img src=x onerror="alert(1)">l'`, subject: "a & b", request: "</details><script>x</script>" });
    expect(html).toContain("&lt;img src=x onerror=&quot;alert(1)&quot;&gt;l&#39;");
    expect(html).toContain("a &amp; b");
    const root = dom(html);
    expect(root.querySelector("img, script")).toBeNull();
    expect(root.querySelector(".kefix-title")!.textContent).toBe(`🚦 is/3-clics-perdus-1a2b3c4d · <img src=x onerror="alert(1)">l'  →  MERGER ?`);
  });

  it("draws an open merge decision with its grid, clickable files and folds", () => {
    const root = dom(drawGateCard(GATE));
    expect(root.querySelector(".kefix-gate")!.className).toBe("kefix-gate kefix-gate--action");
    expect(root.querySelector(".kefix-head")!.textContent).toBe("🚦 MERGER ?");
    expect([...root.querySelectorAll(".kefix-grid-head")].map((e) => e.textContent)).toEqual(["🐞 Bug", "🔧 Fix"]);
    expect(root.querySelector(".kefix-td strong")!.textContent).toBe("Clics perdus");
    const diff = root.querySelector<HTMLElement>("[data-kefix-diff-path]")!;
    expect(diff.dataset.kefixDiffPath).toBe("src/queue.ts");
    expect(diff.dataset.kefixDiffBranch).toBe("is/3-clics-perdus-1a2b3c4d");
    expect(root.querySelector(".kefix-fold summary")!.textContent).toBe("Fichiers, références et frictions · 4");
    expect(root.textContent).toContain("ref non expliquée — attendu « chemin — explication »");
    expect(root.textContent).not.toContain("doc/ref/guide.md");
    expect(root.querySelector(".kefix-meta")!.textContent).toContain("ui-issue:1a2b3c4d");
  });

  it.each<[FixGate, string, string]>([
    [{ ...GATE, final_checklist: true }, "🏁 CHECKLIST FINALE ?", "kefix-gate--final-checklist"],
    [{ ...GATE, gate_kind: "checkout" }, "📋 CHECKOUT ?", "kefix-gate--checkout"],
    [{ ...GATE, mode: "report" }, "🏁 TERMINÉ", "kefix-gate--done"],
  ])("heads each kind", (gate, head, cls) => {
    const root = dom(drawGateCard(gate));
    expect(root.querySelector(".kefix-head")!.textContent).toBe(head);
    expect(root.querySelector(".kefix-gate")!.classList.contains(cls)).toBe(true);
  });

  it("draws an invalid identity as an error card, and a start card", () => {
    expect(dom(drawGateCard({ title: "x" })).textContent).toBe(
      "❌ Gate ke-fix invalideéléments obligatoires manquants : branche, version ke-fix, id8Corrige l'appel tool : l'identité complète est obligatoire avant d'afficher la gate.",
    );
    const start = dom(drawGateCard({ mode: "start", id8: "1a2b3c4d", subject: "Sujet", request: "Demande" }));
    expect(start.querySelector<HTMLElement>(".kefix-gate")!.dataset.kefixIssueId).toBe("1a2b3c4d");
    expect(start.querySelector("summary")!.textContent).toBe("Demande initiale");
  });

  it("shows a no-runtime fix and the done title", () => {
    expect(dom(drawGateCard({ ...GATE, runtime: "na" })).textContent).toContain("🚫 Rien à montrer");
    expect(doneTitle({ app_version: "zvd_1.2.3", title: "T", branch: "is/1-a-1a2b3c4d" })).toBe("🏁 zvd_1.2.3 · T · is/1-a-1a2b3c4d  →  TERMINÉ");
    expect(doneTitle({})).toBe("🏁 (sans titre) · is/?  →  TERMINÉ");
  });

  it("keeps a merge gate in its marker, hyphens written %2D", () => {
    const marker = encodeMergeGateMarker(GATE);
    expect(marker.slice("<!--kefix-merge-gate:".length, -3)).not.toContain("-");
    expect(decodeMergeGateMarker(`avant ${marker} après`)).toEqual(GATE);
    expect(decodeMergeGateMarker("<!--kefix-merge-gate:%ZZ-->")).toBeNull();
  });

  it("completes a final checklist from the last merge gate of its id8, else shows the continuity row", () => {
    const messages = [
      { content: resolvedGateCard({ ...GATE, bug: "Autre bug — un détail de huit mots pour ce bug", id8: "99999999" }, "Merger") },
      { content: resolvedGateCard(GATE, "Merger") },
      { toolEvent: { name: "ask_user", input: { gate: { ...GATE, id8: "88888888", bug: "Dernier" } } } },
    ];
    expect(lastMergeGate(messages, "1a2b3c4d")!.bug).toBe(GATE.bug);
    expect(lastMergeGate(messages, "00000000")!.bug).toBe("Dernier");
    const final = completeFinalChecklist({ final_checklist: true, id8: "1a2b3c4d", branch: GATE.branch }, lastMergeGate(messages, "1a2b3c4d"));
    expect(final.bug).toBe(GATE.bug);
    expect(final.title).toBe("Clics perdus");
    const bare = dom(drawGateCard({ final_checklist: true, id8: "1a2b3c4d", branch: GATE.branch, title: "T", version: "1.32.1" }));
    expect(bare.textContent).toContain("⚠️ Continuité");
  });
});
