// @vitest-environment happy-dom
// The "devis" panel driving the real journey on a temporary project: start, the agent's draft
// through devis_prepare and the page events, the form card's first values and live totals,
// its submit writing both files, then the print step opening the page.
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { flushSync, mount, tick, unmount } from "svelte";
import { MemoryStorage } from "$lib/testing/fakeShell";
import { DEVIS_SEND_TEXT, ISSUER_KEY, QuoteJourney, devisPrepare, installQuoteJourney } from "$features/quote-journey";
import { diskDocuments, diskFiles } from "$features/quote-journey/diskFiles.testkit";
import QuoteQuestPanel from "./QuoteQuestPanel.svelte";

const YEAR = new Date().getFullYear();

describe("the quote journey panel", () => {
  let root: string;
  let project: string;
  let app: ReturnType<typeof mount> | undefined;
  let teardown: () => void;
  let calls: { sent: string[]; opened: string[]; panel: number };
  let journey: QuoteJourney;

  beforeEach(() => {
    root = mkdtempSync(join(tmpdir(), "zv-devis-panel-"));
    project = join(root, "atelier");
    mkdirSync(join(project, "en_cours"), { recursive: true });
    writeFileSync(join(project, "en_cours", `dev-${YEAR}-004_ancien.md`), "# Devis");
    vi.stubGlobal("localStorage", new MemoryStorage({ [ISSUER_KEY]: JSON.stringify({ nom: "Atelier Bois", adresse: "1 rue du Port", siret: "123 456 789 00012", contact: "a@b.fr" }) }));
    calls = { sent: [], opened: [], panel: 0 };
    journey = new QuoteJourney({
      files: () => diskFiles,
      activeProject: () => project,
      home: async () => root,
      openProject: () => {},
      openPanel: () => void calls.panel++,
      openPath: async (p) => void calls.opened.push(p),
      send: (text) => (calls.sent.push(text), true),
      listDocuments: diskDocuments,
      report: () => {},
      storage: localStorage,
    });
    teardown = installQuoteJourney({ activeProject: () => project, openPanel: () => void calls.panel++ }, window, journey);
    document.body.innerHTML = "";
    app = mount(QuoteQuestPanel, { target: document.body, props: { quest: journey } });
    flushSync();
  });
  afterEach(() => {
    if (app) unmount(app);
    teardown();
    vi.unstubAllGlobals();
    rmSync(root, { recursive: true, force: true });
  });

  const settle = async () => {
    for (let i = 0; i < 5; i++) {
      await tick();
      await new Promise((r) => setTimeout(r, 5));
    }
    flushSync();
  };
  // The journey reads and writes a real folder: after a click the test waits for the disk's result,
  // then settles as before; a fixed number of turns alone is outlasted on a loaded machine.
  const until = (check: () => void) =>
    vi.waitFor(
      () => {
        flushSync();
        check();
      },
      { timeout: 10_000, interval: 10 },
    );
  const button = (text: string) => [...document.querySelectorAll("button")].find((b) => b.textContent?.trim() === text) as HTMLButtonElement;
  const step = (id: string) => document.querySelector(`[data-step="${id}"]`) as HTMLButtonElement;
  const field = (label: string, within: ParentNode = document) =>
    ([...within.querySelectorAll("label")].find((l) => l.firstChild?.textContent?.trim() === label)?.querySelector("input, textarea") ?? null) as HTMLInputElement | null;
  const type = (input: HTMLInputElement, value: string) => {
    input.value = value;
    input.dispatchEvent(new Event("input", { bubbles: true }));
    flushSync();
  };

  it("prepares, takes the agent's draft, writes the quote from the card and opens it", async () => {
    expect(document.querySelector(".state")?.textContent).toBe("Le parcours n'est pas encore préparé.");
    button("Préparer le parcours").click();
    await until(() => expect(document.querySelector(".seed")?.textContent).toBe("Modèles : 5 fichier(s) créé(s)."));
    await settle();
    expect(document.querySelector(".folder")?.textContent).toMatch(/\/atelier$/);
    expect(step("devis-verifier").disabled).toBe(true);

    step("devis-preparer").click();
    flushSync();
    expect(calls.sent).toEqual([DEVIS_SEND_TEXT]);
    expect(step("devis-preparer").textContent).toContain("Zentrova travaille…");
    const answer = devisPrepare({ client_nom: "  Société Générale & Fils ", lignes: [{ designation: "Pose", qte: 3, pu_ht: 19.99 }, { designation: " " }], taux_tva: 20 });
    expect(answer.isError).toBe(false);
    flushSync();
    expect(step("devis-preparer").dataset.status).toBe("done");

    step("devis-verifier").click();
    await until(() => expect(document.querySelector('form[aria-label="Nouveau devis"]')).not.toBeNull());
    await settle();
    const card = document.querySelector('form[aria-label="Nouveau devis"]')!;
    expect((card.querySelector('[aria-label="Numéro du devis"]') as HTMLInputElement).value).toBe(`DEV-${YEAR}-005`);
    expect(field("Nom / raison sociale *", card)?.value).toBe("Société Générale & Fils");
    expect(field("SIRET", card)?.value).toBe("123 456 789 00012");
    expect(card.querySelectorAll("[data-line]")).toHaveLength(1);
    const totals = () => [...card.querySelectorAll("[data-total]")].map((d) => d.textContent);
    expect(totals()).toEqual(["59,97 €", "11,99 €", "71,96 €"]);
    button("+ Ajouter une ligne").click();
    flushSync();
    type(field("PU HT (€)", card.querySelector('[data-line="1"]')!)!, "1000");
    expect(totals()).toEqual(["1 059,97 €", "211,99 €", "1 271,96 €"]);
    (card.querySelector('[data-line="1"] [aria-label="Retirer la ligne"]') as HTMLButtonElement).click();
    flushSync();
    expect((card.querySelector('[aria-label="Retirer la ligne"]') as HTMLButtonElement).disabled).toBe(true);

    button("Créer le devis").click();
    const base = `DEV-${YEAR}-005_societe-generale-fils`;
    await until(() => expect(document.querySelector(".artifact")?.textContent).toBe(`Devis courant : ${base}`));
    await settle();
    const md = readFileSync(join(project, "en_cours", `${base}.md`), "utf8");
    expect(md).toContain("# Devis DEV-" + YEAR + "-005");
    expect(md).toContain("| Pose | 3 | 19,99 € | 59,97 € |");
    expect(md).toContain("- **Total TTC : 71,96 €**");
    expect(readFileSync(join(project, "en_cours", `${base}.html`), "utf8")).toContain("Société Générale &amp; Fils");
    expect(document.querySelector('form[aria-label="Nouveau devis"]')).toBeNull();
    expect(document.querySelector(".artifact")?.textContent).toBe(`Devis courant : ${base}`);

    step("devis-imprimer").click();
    await until(() => expect(document.querySelector(".complete")?.textContent).toContain("Devis prêt !"));
    await settle();
    expect(calls.opened).toEqual([join(project, "en_cours", `${base}.html`)]);
    expect(document.querySelector(".complete")?.textContent).toContain("Devis prêt !");
    expect(document.querySelector(".count")?.textContent).toBe("3/3");
  });

  it("answers the page's requests: the quest event starts, the handle reads, the turn's end frees the step", async () => {
    expect(devisPrepare({ client_nom: "X" })).toMatchObject({ isError: true });
    window.dispatchEvent(new CustomEvent("zentrova:devis-quest"));
    const handle = (window as unknown as { zentrovaDevisQuest: { state: { projectPath: string }; steps: unknown[]; step: (id: string) => Promise<void> } }).zentrovaDevisQuest;
    await until(() => expect(handle.state.projectPath).toBe(project));
    await settle();
    expect(handle.steps).toHaveLength(3);
    expect(calls.panel).toBe(1);
    await handle.step("devis-preparer");
    expect(journey.state.activeId).toBe("devis-preparer");
    window.dispatchEvent(new CustomEvent("zentrova:chat-turn-done", { detail: { convId: "c" } }));
    await until(() => expect(journey.state.activeId).toBeNull());
    await settle();
    expect(existsSync(join(project, "doc", "ref", "FACTURATION.md"))).toBe(true);
  });
});
