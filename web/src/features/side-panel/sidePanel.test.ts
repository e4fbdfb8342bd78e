// @vitest-environment happy-dom
// The side panel's state rules, its widths, and the documents panel over a fake file service.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { flushSync, mount, tick, unmount } from "svelte";
import { settings } from "$lib/settings";
import { installFakeShell, type FakeShell } from "$lib/testing/fakeShell";
import { SidePanelState, neighbourPanel, releaseWidth, SIDECAR_WIDTH_KEY } from "./panels.svelte";
import { latestOnly } from "./documents";
import DocumentsPanel from "./DocumentsPanel.svelte";

describe("the side panel's state", () => {
  it("opens an unknown id on « Bienvenue », closes as the user's gesture and toggles", () => {
    const panel = new SidePanelState();
    panel.openPanel("nope");
    expect([panel.open, panel.panelId, panel.userClosed]).toEqual([true, "onboarding", false]);
    panel.toggle();
    expect([panel.open, panel.userClosed]).toEqual([false, true]);
    panel.toggle();
    expect(panel.open).toBe(true);
  });

  it("cycles only while open and stays at the ends", () => {
    const panel = new SidePanelState();
    panel.cycle("next");
    expect(panel.panelId).toBe("onboarding");
    panel.openPanel("onboarding");
    panel.cycle("prev");
    expect(panel.panelId).toBe("onboarding");
    panel.cycle("next");
    expect(panel.panelId).toBe("documents");
    expect(neighbourPanel("chronos", "next")).toBe("chronos");
    expect(neighbourPanel("gone", "prev")).toBe("onboarding");
  });

  it.each([
    ["documents", 80, { closed: true }, null],
    ["documents", 81, { closed: false, width: 81 }, "81"],
    ["documents", 20, { closed: true }, null],
    ["onboarding", 40, { closed: false, width: 320 }, "320"],
    ["documents", 2000, { closed: false, width: 900 }, "900"],
  ])("a release of %s at %i px", (panelId, width, outcome, stored) => {
    settings.setItem(SIDECAR_WIDTH_KEY, "500");
    expect(releaseWidth(panelId, width)).toEqual(outcome);
    expect(settings.getItem(SIDECAR_WIDTH_KEY)).toBe(stored);
  });
});

describe("the documents panel", () => {
  let shell: FakeShell;
  let app: ReturnType<typeof mount> | undefined;
  const folders: Record<string, { name: string; isFile: boolean; isDirectory: boolean }[]> = {};
  beforeEach(() => {
    document.body.innerHTML = "";
    shell = installFakeShell({
      "plugin:fs|exists": ({ path }) => path in folders,
      "plugin:fs|read_dir": ({ path }) => folders[path] ?? [],
      "plugin:fs|stat": ({ path }) => ({ isFile: true, isDirectory: false, size: 1, mtime: path.endsWith(".md") ? 2000 : 1000 }),
    });
  });
  afterEach(() => {
    if (app) unmount(app);
    app = undefined;
    shell.uninstall();
  });
  const settle = async () => {
    for (let i = 0; i < 10; i++) await tick();
    await new Promise((r) => setTimeout(r, 0));
    flushSync();
  };

  it("groups Devis-001.html and devis-001.md under one name, HTML first; the README is left out", async () => {
    folders["/p/devis/en_cours"] = [
      { name: "devis-001.md", isFile: true, isDirectory: false },
      { name: "Devis-001.html", isFile: true, isDirectory: false },
      { name: "README.md", isFile: true, isDirectory: false },
      { name: "notes.txt", isFile: true, isDirectory: false },
    ];
    app = mount(DocumentsPanel, { target: document.body, props: { projectPath: "/p/devis" } });
    await settle();
    const groups = [...document.querySelectorAll("[data-doc-group]")];
    expect(groups.map((g) => g.getAttribute("data-doc-group"))).toEqual(["devis-001"]);
    expect([...groups[0]!.querySelectorAll("button")].map((b) => [b.textContent, b.title])).toEqual([
      ["Ouvrir HTML", "Ouvrir Devis-001.html"],
      ["Ouvrir MD", "Ouvrir devis-001.md"],
    ]);
    expect(document.body.textContent).toContain("PDF : Cmd/Ctrl+P dans le navigateur");
    expect(document.querySelector(".folder")?.textContent).toBe("devis/en_cours");
  });

  it.each([
    ["", "Aucun projet ouvert. Ouvre un projet dans l'onglet actif pour voir ses documents."],
    ["/p/none", "Aucun document — le dossier en_cours/ est absent de ce projet."],
    ["/p/empty", "Aucun document — le dossier en_cours/ ne contient ni .md ni .html."],
  ])("project %j reads %s", async (projectPath, text) => {
    folders["/p/empty/en_cours"] = [{ name: "readme.html", isFile: true, isDirectory: false }];
    app = mount(DocumentsPanel, { target: document.body, props: { projectPath } });
    await settle();
    expect(document.querySelector(".state")?.textContent).toBe(text);
  });

  it("generates the missing templates into modeles/, keeps the user's own and says so", async () => {
    folders["/p/devis/en_cours"] = [];
    folders["/p/devis/modeles/MODELE_FACTURE.md"] = [];
    const written: string[] = [];
    shell.on("plugin:fs|mkdir", () => null).on("plugin:fs|write_text_file", ({ path }) => void written.push(path));
    app = mount(DocumentsPanel, { target: document.body, props: { projectPath: "/p/devis" } });
    await settle();
    expect(document.querySelector("footer .hint")?.textContent).toBe(
      "Modèles de devis et de facture dans modeles/, à adapter ensuite — les fichiers déjà présents ne sont jamais écrasés.",
    );
    [...document.querySelectorAll("footer button")].find((b) => b.textContent === "Générer les modèles")!.dispatchEvent(new MouseEvent("click", { bubbles: true }));
    // The built-in templates come in their own chunk.
    await vi.waitFor(() => expect(document.querySelector("footer .seed")).not.toBeNull());
    expect(written).toEqual(["/p/devis/modeles/MODELE_DEVIS.md", "/p/devis/modeles/modele_devis_facture.html"]);
    expect(document.querySelector("footer .seed")?.textContent).toBe("2 fichier(s) créé(s) · 1 déjà présent(s), laissé(s) intact(s).");
  });

  it("a load that ends after a newer one is dropped", async () => {
    const shown: string[] = [];
    const apply = latestOnly<string>((v) => shown.push(v));
    let finishOld!: (v: string) => void;
    const old = apply(new Promise<string>((r) => (finishOld = r)));
    await apply(Promise.resolve("nouveau projet"));
    finishOld("ancien projet");
    await old;
    expect(shown).toEqual(["nouveau projet"]);
  });
});
