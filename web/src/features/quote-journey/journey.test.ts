import { existsSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { diskDocuments, diskFiles } from "./diskFiles.testkit";
import { DEVIS_SEND_TEXT, QuoteJourney, type QuoteJourneyDeps } from "./journey";
import { writeQuote, type QuoteFiles } from "./projectFiles";

let home = "";
beforeEach(() => {
  home = mkdtempSync(join(tmpdir(), "zv-devis-home-"));
});
afterEach(() => rmSync(home, { recursive: true, force: true }));

function journey(activeProject = "", sendTaken = true, files: QuoteFiles = diskFiles) {
  const calls = { opened: [] as string[], projects: [] as string[], sent: [] as string[], panel: 0, reports: [] as string[], stored: [] as [string, string][] };
  const deps: QuoteJourneyDeps = {
    files: () => files,
    activeProject: () => activeProject,
    home: async () => home,
    openProject: (p) => void calls.projects.push(p),
    openPanel: () => void calls.panel++,
    openPath: async (p) => void calls.opened.push(p),
    send: (text) => (calls.sent.push(text), sendTaken),
    listDocuments: diskDocuments,
    report: (_e, text) => void calls.reports.push(text),
    storage: { setItem: (k, v) => void calls.stored.push([k, v]) },
  };
  return { j: new QuoteJourney(deps), calls };
}

describe("QuoteJourney", () => {
  it("without a project creates ~/.kelvra/devis-factures, seeds it and asks the app to open it", async () => {
    const { j, calls } = journey();
    await j.start();
    const project = join(home, ".kelvra", "devis-factures");
    expect(calls.projects).toEqual([project]);
    expect(j.state).toMatchObject({ projectPath: project, seedMessage: "5 fichier(s) créé(s).", starting: false, startError: "", baselineMd: ["README.md"] });
    expect(existsSync(join(project, "doc", "ref", "FACTURATION.md"))).toBe(true);
    expect(calls.panel).toBe(1);
  });

  it("runs the three steps in order on the active project", async () => {
    const project = mkdtempSync(join(home, "projet-"));
    const { j, calls } = journey(project);
    await j.start();
    expect(calls.projects).toEqual([]);
    await j.step("devis-imprimer");
    expect(j.state.openError).toBe("Le fichier HTML du devis est introuvable — refais l'étape précédente.");
    await j.step("devis-verifier");
    expect(j.state.formOpen).toBe(false);
    await j.step("devis-preparer");
    expect(calls.sent).toEqual([DEVIS_SEND_TEXT]);
    expect(j.state.activeId).toBe("devis-preparer");
    expect(j.takeDraft({ client_nom: " Martin ", lignes: [{ designation: "Pose", qte: 3, pu_ht: 19.99 }] })).toBe(true);
    expect(j.state).toMatchObject({ activeId: null, doneIds: ["devis-preparer"], lastForm: { clientNom: "Martin" } });
    await j.step("devis-verifier");
    expect(j.state.formOpen).toBe(true);
    await j.submit({ ...j.state.lastForm!, clientNom: "  ", numeroDevis: "DEV-2026-001" });
    expect(j.state.artifact).toBeNull();
    await j.submit({ ...j.state.lastForm!, emetteurNom: "Atelier", numeroDevis: " DEV-2026-001 " });
    const names = { mdName: "DEV-2026-001_martin.md", htmlName: "DEV-2026-001_martin.html" };
    expect(j.state).toMatchObject({ formOpen: false, writing: false, formError: "", lastForm: { numeroDevis: "DEV-2026-001" } });
    expect(calls.stored.at(-1)).toEqual(["zentrova.devisFactures.emetteur", JSON.stringify({ nom: "Atelier", adresse: "", siret: "", contact: "" })]);
    expect(j.state.artifact).toEqual({ baseName: "DEV-2026-001_martin", mdName: names.mdName, htmlName: names.htmlName });
    expect(j.state.doneIds).toContain("devis-verifier");
    await j.step("devis-imprimer");
    expect(calls.opened).toEqual([join(project, "en_cours", names.htmlName)]);
    expect(j.state.doneIds).toEqual(["devis-preparer", "devis-verifier", "devis-imprimer"]);
    expect(readFileSync(join(project, "en_cours", names.mdName), "utf8")).toContain("71,96 €");
  });

  it("lets the chat step go when no chat takes it, and refuses a draft before the start", async () => {
    const { j } = journey(mkdtempSync(join(home, "p-")), false);
    expect(j.takeDraft({})).toBe(false);
    await j.start();
    await j.step("devis-preparer");
    expect(j.state.activeId).toBeNull();
  });

  it("keeps quotes already present out of the new document", async () => {
    const project = mkdtempSync(join(home, "p-"));
    const { j } = journey(project);
    await j.start();
    await writeQuote(project, diskFiles, { ...(j.takeDraft({ client_nom: "Ancien" }), j.state.lastForm!), numeroDevis: "DEV-2026-001" });
    const again = journey(project).j;
    await again.start();
    expect(again.state.baselineMd).toEqual(["DEV-2026-001_ancien.md", "README.md"]);
    expect(again.state.artifact).toBeNull();
  });
});

describe("QuoteJourney submit", () => {
  it("shows and reports a failed write, keeping the card open", async () => {
    const project = mkdtempSync(join(home, "p-"));
    const seeded = journey(project).j;
    await seeded.start();
    const { j, calls } = journey(project, true, { ...diskFiles, writeText: () => Promise.reject(new Error("disque plein")) });
    await j.start();
    await j.step("devis-preparer");
    j.takeDraft({ client_nom: "Martin" });
    await j.step("devis-verifier");
    await j.submit(j.state.lastForm!);
    expect(j.state).toMatchObject({ formOpen: true, writing: false, formError: "Impossible d'écrire le devis — disque plein" });
    expect(calls.reports).toEqual(["Impossible d'écrire le devis — disque plein"]);
  });
});
