// The status line's badges in words, and the model menu's press, without a DOM.
import { describe, expect, it } from "vitest";
import { autoModeBadge, closeModelMenu, projectBadge, projectName, toggleModelMenu, trustTitle } from "./badges";

describe("the status line's badges", () => {
  it.each([
    ["/home/u/devis", "devis"],
    ["/home/u/devis/", "devis"],
    ["C:\\Users\\u\\devis\\", "devis"],
    ["/", "/"],
    ["", ""],
  ])("names the project of %j %j", (path, name) => {
    expect(projectName(path)).toBe(name);
  });

  it("offers to open a folder without a project, to change it with one", () => {
    expect(projectBadge("")).toEqual({ text: "Ouvrir dossier", title: "Aucun dossier ouvert — cliquer pour en choisir un", label: "Ouvrir dossier" });
    expect(projectBadge("/p/devis")).toEqual({ text: "devis", title: "/p/devis — cliquer pour changer de projet", label: "Changer de projet" });
  });

  it("says whether auto mode is on, and that a repair runs it", () => {
    expect(autoModeBadge(false, false)).toEqual({ label: "Mode Auto éteint", title: "Mode Auto éteint\nClic : l'agent ne s'arrêtera plus sans rappel actif." });
    expect(autoModeBadge(true, true)).toEqual({
      label: "Mode Auto allumé — ke-fix",
      title: "Mode Auto allumé\nNe s'arrête qu'avec un rappel actif ou une question pour toi. Stop ou clic : éteindre. · ke-fix",
    });
  });

  it("tells trust's default for new conversations", () => {
    expect(trustTitle(true)).toContain("Défaut nouvelles conv : ON (/trust default on|off).");
    expect(trustTitle(false)).toContain("Défaut nouvelles conv : OFF (/trust default on|off).");
  });
});

describe("the model badge's press", () => {
  const menu = (over = {}) => ({ showModelMenu: false, hoveredProvider: null as string | null, codexEnabled: false, availableModels: [{ provider: "mistral" }], ...over });

  it("opens on Codex when it runs the tab, else on the model's provider, else the first one; tells the opening first", () => {
    const seen: boolean[] = [];
    const codex = menu({ codexEnabled: true });
    toggleModelMenu(codex, { provider: "openai" }, () => seen.push(codex.showModelMenu && codex.hoveredProvider === null));
    expect([codex.showModelMenu, codex.hoveredProvider, seen]).toEqual([true, "Codex", [true]]);
    const own = menu();
    toggleModelMenu(own, { provider: "openai" });
    expect(own.hoveredProvider).toBe("openai");
    const first = menu();
    toggleModelMenu(first, undefined);
    expect(first.hoveredProvider).toBe("mistral");
    const none = menu({ availableModels: [] });
    toggleModelMenu(none, undefined);
    expect([none.showModelMenu, none.hoveredProvider]).toEqual([true, null]);
  });

  it("closes an open menu and forgets its provider, without telling an opening", () => {
    const open = menu({ showModelMenu: true, hoveredProvider: "openai" });
    let told = 0;
    toggleModelMenu(open, undefined, () => told++);
    expect([open.showModelMenu, open.hoveredProvider, told]).toEqual([false, null, 0]);
    const again = menu({ showModelMenu: true, hoveredProvider: "openai" });
    closeModelMenu(again);
    expect([again.showModelMenu, again.hoveredProvider]).toEqual([false, null]);
  });
});
