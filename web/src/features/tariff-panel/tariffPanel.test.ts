// @vitest-environment happy-dom
// The tariff panel over the real engine and its compiled presets: what it shows after the
// presets, the grid's axes, databases that fix or restrict inputs, dropped CSV files, the claims
// experience; then the panel itself mounted, priced and fed a drop through the shell's events.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { flushSync, mount, tick, unmount } from "svelte";
import { dispatchShellEvent } from "$shell/event";
import { installFakeShell, type FakeShell } from "$lib/testing/fakeShell";
import { TariffEngine, type CoefsStorage, type LinearModel } from "$features/tariff-engine";
import { TariffPanelState } from "./tariffPanel.svelte";
import { frEuros, frFixed, frNumber, frSigned } from "./format";
import TariffPanel from "./TariffPanel.svelte";

const NNBSP = "\u202f";
const storage = (): CoefsStorage => ({ saveModel: async () => {}, deleteModel: async () => {}, saveDatabase: async () => {}, deleteDatabase: async () => {} });
const freshPanel = () => new TariffPanelState(new TariffEngine(storage()));
const files = (table: Record<string, string>) => async (path: string) => {
  if (!(path in table)) throw new Error(`introuvable : ${path}`);
  return table[path]!;
};

describe("French numbers", () => {
  it.each([
    [frNumber(1234.56789), `1${NNBSP}234,568`],
    [frNumber(Number.NaN), "—"],
    [frFixed(0.1, 3), "0,100"],
    [frEuros(470.74), "471 €"],
    [frEuros(148.4131591, 2), "148,41 €"],
    [frSigned(0.5), "+0,5"],
    [frSigned(-0.25, 2), "-0,25"],
    [frSigned(0), "0"],
  ])("%s", (shown, expected) => expect(shown).toBe(expected));
});

describe("the tariff panel's state", () => {
  beforeEach(() => void vi.spyOn(console, "warn").mockImplementation(() => {}));
  afterEach(() => vi.restoreAllMocks());

  it("after the presets shows the motor model with its 20-policy database and the default axes", async () => {
    const panel = freshPanel();
    await panel.loadPresets();
    const { view, gridView } = panel;
    expect(view.model?.model_name).toBe("tarif_auto_general_v1");
    expect(view.activeDatabase).toBe("bdd_auto_demo");
    expect(view.databases.find((d) => d.name === "bdd_auto_demo")).toMatchObject({ rows: 20, problem: null, active: true });
    // Every travel database is listed as not fitting the motor model.
    expect(view.databases.filter((d) => d.problem !== null).map((d) => d.name)).toHaveLength(6);
    expect([gridView.rows, gridView.cols]).toEqual(["age_categ", "sexe"]);
    expect(gridView.grid).toMatchObject({ y: "age_categ", x: "sexe", xModalities: ["M", "F"], yModalities: ["18-25", "26-40", "41-65", "66+"] });
    // 0.08 × 1.8 × 1.05 × 0.7 × 3500 × 1.3 × 0.85 × 1.15, the first modality of every variable.
    expect(view.price).toMatchObject({ type: "multiplicative_iard" });
    expect(frEuros(view.price!.type === "multiplicative_iard" ? view.price!.prime_comm : 0)).toBe("471 €");
  });

  it("choosing for one axis the other's variable swaps them; another variable replaces it", async () => {
    const panel = freshPanel();
    await panel.loadPresets();
    panel.setAxis("rows", "sexe");
    expect([panel.gridView.rows, panel.gridView.cols]).toEqual(["sexe", "age_categ"]);
    panel.setAxis("cols", "bonus_malus");
    expect([panel.gridView.rows, panel.gridView.cols]).toEqual(["sexe", "bonus_malus"]);
    panel.metric = "freq";
    expect(panel.gridView.grid?.values[0]?.[0]).toBeCloseTo(0.08 * 1.8 * 1.05 * 0.7);
  });

  it("a database with one zone and one age fixes them; four of five durations restrict the choice", async () => {
    const panel = freshPanel();
    await panel.loadPresets();
    panel.chooseModel("tarif_voyage_medex_v1");
    expect(panel.view.activeDatabase).toBeNull();
    panel.chooseDatabase("bdd_voyage_medex_expat_asie_demo");
    const byVar = Object.fromEntries(panel.view.choices.map((c) => [c.variable, c]));
    expect(byVar.age_categ).toMatchObject({ fixed: true, value: "31-50", hint: "Figé par BDD active (bdd_voyage_medex_expat_asie_demo) — toutes les polices ont cette modalité" });
    expect(byVar.destination_zone).toMatchObject({ fixed: true, value: "Asie" });
    expect(byVar.duree_voyage).toMatchObject({
      fixed: false,
      restricted: { k: 4, n: 5 },
      hint: "Restreint par BDD active (bdd_voyage_medex_expat_asie_demo) — 4/5 modalités couvertes : 7-15j, 16-30j, 31-60j, 61-90j",
    });
    expect(byVar.antecedents_medicaux).toMatchObject({ fixed: false, restricted: null });
    // Back to the motor model: the database does not fit it and is let go.
    panel.chooseModel("tarif_auto_general_v1");
    expect(panel.view.activeDatabase).toBeNull();
  });

  it("a database that does not fit shows the engine's reason in the error box", async () => {
    const panel = freshPanel();
    await panel.loadPresets();
    panel.chooseDatabase("bdd_voyage_annulation_demo");
    expect(panel.dbError).toBe(`BDD non conforme au modèle "tarif_auto_general_v1" : colonne "sexe" du modèle absente de la BDD`);
    expect(panel.view.activeDatabase).toBe("bdd_auto_demo");
  });

  it("the claims database recalibrates the model and its experience can be switched off", async () => {
    const panel = freshPanel();
    await panel.loadPresets();
    panel.chooseModel("tarif_voyage_medex_v1");
    panel.chooseDatabase("bdd_voyage_medex_historique_v1");
    expect(panel.view.claims?.rows).toBe(4000);
    expect(panel.view.resolved?.model_name).toBe("tarif_voyage_medex_v1+bdd_voyage_medex_historique_v1");
    panel.setRecalibration(false);
    expect(panel.view.resolved?.model_name).toBe("tarif_voyage_medex_v1");
    expect(panel.view.claims).not.toBeNull();
  });

  it("a linear model asks numbers and prices e^η", () => {
    const panel = freshPanel();
    const linear: LinearModel = { type: "linear", model_name: "lin", intercept: 5, coefs: { age: 0.1 }, link: "log" };
    panel.engine.addModel(linear);
    panel.setInput("age", 0);
    expect(panel.view.numbers).toEqual([{ variable: "age", value: 0 }]);
    expect(panel.view.price).toMatchObject({ type: "linear", eta: 5 });
    expect(panel.gridView.grid).toBeNull();
  });

  const HEADER = "variable,modalite,factor_freq,factor_cm";
  const MODEL = [HEADER, "__base__,base_freq,0.1,", "__base__,base_cm,,800", "zone,nord,1,1", "zone,sud,1.4,1.2"].join("\n");

  // Each drop lands on an engine whose active model is MODEL ("zone").
  it.each([
    ["a model", { "/d/Tarif Zone.csv": MODEL }, "/d/Tarif Zone.csv", { ok: true, text: "Modèle « tarif_zone » chargé depuis Tarif Zone.csv." }, null, ""],
    ["a model header with an extra column, read as a database", { "/d/m.CSV": [`${HEADER},extra`, "__base__,base_freq,0.1,"].join("\n") }, "/d/m.CSV", null, { ok: false, text: "Ligne 2 : 5 colonnes attendues, reçu 4" }, ""],
    ["a broken model", { "/d/b.csv": [HEADER, "__base__,base_freq,0.1,"].join("\n") }, "/d/b.csv", { ok: false, text: "Ligne __base__,base_cm manquante" }, null, ""],
    ["a fitting database", { "/d/clients.csv": "police_id,zone\nA1,nord\nA2,sud" }, "/d/clients.csv", null, { ok: true, text: "BDD « clients » chargée (2 polices)." }, ""],
    [
      "a database that does not fit",
      { "/d/autre.csv": "police_id,ville\nA1,Lyon" },
      "/d/autre.csv",
      null,
      { ok: true, text: "BDD « autre » chargée (1 polices), activation impossible." },
      `BDD non conforme au modèle "zone" : colonne "zone" du modèle absente de la BDD`,
    ],
    ["an unreadable file", {}, "/d/perdu.csv", null, { ok: false, text: "introuvable : /d/perdu.csv" }, ""],
  ])("a dropped CSV: %s", async (_case, table, path, modelDrop, dbDrop, dbError) => {
    const panel = freshPanel();
    await panel.handleDrop(["/d/zone.csv"], files({ "/d/zone.csv": MODEL }));
    panel.modelDrop = null;
    await panel.handleDrop([path], files(table));
    expect(panel.modelDrop).toEqual(modelDrop);
    expect(panel.dbDrop).toEqual(dbDrop);
    expect(panel.dbError).toBe(dbError);
    expect(panel.view.activeDatabase).toBe(dbDrop?.text.endsWith("polices).") ? "clients" : null);
  });

  it("the first .csv of a drop is read, and a drop without one changes nothing", async () => {
    const panel = freshPanel();
    const read = vi.fn(files({ "/d/zone.csv": MODEL }));
    await panel.handleDrop(["/d/photo.png"], read);
    expect(read).not.toHaveBeenCalled();
    await panel.handleDrop(["/d/photo.png", "/d/zone.csv", "/d/autre.csv"], read);
    expect(read.mock.calls).toEqual([["/d/zone.csv"]]);
    expect(panel.view.model?.model_name).toBe("zone");
  });
});

describe("the tariff panel", () => {
  let shell: FakeShell;
  let app: ReturnType<typeof mount> | undefined;
  let panel: TariffPanelState;
  beforeEach(() => {
    vi.spyOn(console, "warn").mockImplementation(() => {});
    document.body.innerHTML = "";
    shell = installFakeShell({
      "plugin:fs|read_text_file": ({ path }) => {
        if (path === "/drop/tarif_zone.csv") return ["variable,modalite,factor_freq,factor_cm", "__base__,base_freq,0.2,", "__base__,base_cm,,1000", "zone,nord,1,1", "zone,sud,2,3"].join("\n");
        throw `forbidden path: ${path}`;
      },
    });
    panel = freshPanel();
    app = mount(TariffPanel, { target: document.body, props: { panel } });
    flushSync();
  });
  afterEach(() => {
    if (app) unmount(app);
    app = undefined;
    shell.uninstall();
    vi.restoreAllMocks();
  });
  const button = (text: string) => [...document.querySelectorAll("button")].find((b) => b.textContent?.trim() === text) as HTMLButtonElement;
  const select = (label: string) => document.querySelector(`select[aria-label="${label}"]`) as HTMLSelectElement;
  const premium = () => document.querySelector("[data-premium]")?.textContent;
  const choose = (label: string, value: string) => {
    const s = select(label);
    s.value = value;
    s.dispatchEvent(new Event("change", { bubbles: true }));
    flushSync();
  };

  it("loads the presets, prices a profile and lists only the fitting databases", async () => {
    expect(document.querySelector(".state")?.textContent).toBe("Aucun modèle chargé.");
    const opened = vi.fn();
    window.addEventListener("zentrova:coefs-open", opened, { once: true });
    button("… ou importer un JSON").click();
    expect(opened).toHaveBeenCalledOnce();
    button("Charger les présets démo").click();
    await vi.waitFor(() => {
      flushSync();
      expect(premium()).toBe("471 €");
    });
    expect([...select("BDD").options].map((o) => o.textContent)).toEqual(["(aucune)", "bdd_auto_demo · 20 polices"]);
    choose("age_categ", "41-65");
    // 0.08 × 0.75 × 1.05 × 0.7 × 3500 × 0.9 × 0.85 × 1.15
    expect(premium()).toBe(frEuros(0.08 * 0.75 * 1.05 * 0.7 * 3500 * 0.9 * 0.85 * 1.15));
    expect(document.querySelector(".tariff-grid .corner")?.textContent).toBe("age_categ \\ sexe");
    expect(document.body.textContent).toContain("Modalités limitées à la BDD active (bdd_auto_demo).");
    const travel = document.querySelector('[data-database="bdd_voyage_medex_demo"] .warn') as HTMLElement;
    expect(travel.textContent).toBe("· ⚠");
    expect(travel.title).toBe(`BDD non conforme au modèle "tarif_auto_general_v1" : colonne "sexe" du modèle absente de la BDD`);
  });

  it("a CSV dropped on the window becomes the active model; once closed the panel no longer listens", async () => {
    dispatchShellEvent("shell://drag-drop", { type: "drop", paths: ["/drop/tarif_zone.csv"] });
    for (let i = 0; i < 5; i++) await tick();
    await new Promise((r) => setTimeout(r, 0));
    flushSync();
    expect(document.querySelector(".drop-msg")?.textContent).toContain("Modèle « tarif_zone » chargé depuis tarif_zone.csv.");
    expect(select("Modèle").value).toBe("tarif_zone");
    expect(premium()).toBe("200 €");
    unmount(app!);
    app = undefined;
    panel.modelDrop = null;
    dispatchShellEvent("shell://drag-drop", { type: "drop", paths: ["/drop/tarif_zone.csv"] });
    await new Promise((r) => setTimeout(r, 0));
    expect(panel.modelDrop).toBeNull();
  });
});
