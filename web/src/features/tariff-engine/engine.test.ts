import { describe, expect, it, vi } from "vitest";
import { checkDbAgainstModel } from "./conformity";
import { claimsSummary, recalibrate } from "./claims";
import { parseDbCsv, parseModelCsv } from "./csv";
import { TariffEngine } from "./engine";
import { TARIF_AUTO_GENERAL_V1, type LinearModel, type TariffModel } from "./model";
import { priceModel } from "./pricing";
import type { CoefsStorage } from "./storage";

const AUTO = TARIF_AUTO_GENERAL_V1;
const autoDb = (rows: string) => parseDbCsv(`police_id,age_categ,sexe,bonus_malus,puissance_fiscale\n${rows}`, "bdd.csv");

describe("checkDbAgainstModel", () => {
  it("accepts a strict database", () => {
    expect(checkDbAgainstModel(AUTO, autoDb("P1,18-25,M,<0.85,6-10\nP2,66+,F,>1.0,>10"))).toBeNull();
  });

  it.each([
    ["police_id,age_categ,sexe,bonus_malus\nP1,18-25,M,<0.85", `colonne "puissance_fiscale" du modèle absente de la BDD`],
    ["police_id,age_categ,sexe,bonus_malus,puissance_fiscale,ville\nP1,18-25,M,<0.85,<6,Lyon", `colonne "ville" de la BDD hors modèle`],
    ["police_id,age_categ,sexe,bonus_malus,puissance_fiscale\nP1,18-25,M,<0.85,<6\nP2,18-25,,<0.85,<6", `ligne 3 : colonne "sexe" vide (BDD strictement conforme attendue)`],
    [
      "police_id,age_categ,sexe,bonus_malus,puissance_fiscale\nP1,17,M,<0.85,<6",
      `ligne 2 : modalité "17" inconnue pour "age_categ" (modèle : 18-25, 26-40, 41-65, 66+)`,
    ],
  ])("names the first problem of %j", (csv, reason) => {
    expect(checkDbAgainstModel(AUTO, parseDbCsv(csv, "d.csv"))).toBe(reason);
  });

  it("ignores id and claims columns", () => {
    const db = parseDbCsv("Contrat_Id,age_categ,sexe,bonus_malus,puissance_fiscale,exposure,nb_sinistres,charge_totale\nC1,66+,F,>1.0,>10,1,0,0", "d.csv");
    expect(checkDbAgainstModel(AUTO, db)).toBeNull();
  });
});

// Claims that follow the model exactly: frequency 2 × (a1 0.5) × (b2 3), cost 1000 × (c2 1.5).
const SMALL_MODEL = parseModelCsv(
  ["variable,modalite,factor_freq,factor_cm", "__base__,base_freq,0.1,", "__base__,base_cm,,500", "__base__,loading,1.2,",
    "A,a1,1,", "A,a2,1,", "B,b1,1,", "B,b2,1,", "C,c1,,1", "C,c2,,1", "C,c3,,2"].join("\n"),
  "petit.csv",
);
const SMALL_DB = parseDbCsv(
  ["id,A,B,C,exposure,nb_sinistres,charge_totale",
    "1,a1,b1,c1,1,1,1000", "2,a1,b2,c2,1,3,4500", "3,a2,b1,c1,1,2,2000", "4,a2,b2,c2,1,6,9000", "5,a2,b1,c1,1,2,2000"].join("\n"),
  "histo.csv",
);

describe("recalibrate", () => {
  it("finds the hand-computed factors, normalised on the most frequent modalities", () => {
    const r = recalibrate(SMALL_MODEL, SMALL_DB)!;
    expect(r.model_name).toBe("petit+histo");
    expect(r.source_file).toBe("(recalibré Bailey · histo)");
    expect(r.loading).toBe(1.2);
    expect(r.base_freq).toBeCloseTo(2, 5);
    expect(r.factors_freq.A?.a2).toBe(1);
    expect(r.factors_freq.A?.a1).toBeCloseTo(0.5, 5);
    expect(r.factors_freq.B?.b1).toBe(1);
    expect(r.factors_freq.B?.b2).toBeCloseTo(3, 5);
    expect(r.base_cm).toBeCloseTo(1000, 6);
    expect(r.factors_cm.C).toEqual({ c1: 1, c2: expect.closeTo(1.5, 6) });
    // c3 is absent from the database: no factor, priced at 1.
    const p = priceModel(r, { A: "a1", B: "b2", C: "c3" });
    expect(p.type === "multiplicative_iard" && p.cm).toBeCloseTo(1000, 6);
  });

  it("keeps the model's cost side when no row has a claim, and gives nothing without claims columns", () => {
    const noClaims = parseDbCsv("id,A,B,C,exposure,nb_sinistres,charge_totale\n1,a1,b1,c1,1,0,0\n2,a2,b2,c2,oops,0,0", "z.csv");
    const r = recalibrate(SMALL_MODEL, noClaims)!;
    expect(r.base_cm).toBe(500);
    expect(r.factors_cm).toEqual(SMALL_MODEL.factors_cm);
    expect(r.base_freq).toBe(0);
    expect(recalibrate(SMALL_MODEL, parseDbCsv("id,A,B,C\n1,a1,b1,c1", "n.csv"))).toBeNull();
  });
});

describe("claimsSummary", () => {
  it("gives totals and per-segment frequency and cost", () => {
    const s = claimsSummary(SMALL_MODEL, SMALL_DB)!;
    expect(s).toMatchObject({ portfolio_name: "histo", exposure_total: 5, observed_freq_global: 14 / 5, observed_cm_global: 18500 / 14, source: "(dérivé · histo)" });
    expect(s.observed_by_segment.A?.a2).toEqual({ freq: 10 / 3, cm: 13000 / 10, exposure: 3 });
    expect(Object.keys(s.observed_by_segment.C ?? {})).toEqual(["c1", "c2"]);
    const quiet = claimsSummary(SMALL_MODEL, parseDbCsv("id,A,B,C,exposure,nb_sinistres,charge_totale\n1,a1,b1,c1,0,0,0", "q.csv"))!;
    expect(quiet).toMatchObject({ exposure_total: 1, observed_freq_global: 0, observed_cm_global: 500, observed_by_segment: { A: {} } });
  });
});

describe("pricing", () => {
  it("multiplies the motor preset's factors and lists the breakdown", () => {
    const p = priceModel(AUTO, { age_categ: "18-25", sexe: "M", bonus_malus: ">1.0", puissance_fiscale: ">10" });
    if (p.type !== "multiplicative_iard") throw new Error("type");
    expect(p.freq).toBeCloseTo(0.08 * 1.8 * 1.05 * 1.5, 12);
    expect(p.cm).toBeCloseTo(3500 * 1.3 * 1.4, 9);
    expect(p.prime_pure).toBeCloseTo(1444.716, 9);
    expect(p.prime_comm).toBeCloseTo(1661.4234, 9);
    expect(p.breakdown).toEqual([
      { variable: "age_categ", modality: "18-25", factor_freq: 1.8, factor_cm: 1.3 },
      { variable: "sexe", modality: "M", factor_freq: 1.05, factor_cm: 1 },
      { variable: "bonus_malus", modality: ">1.0", factor_freq: 1.5, factor_cm: 1 },
      { variable: "puissance_fiscale", modality: ">10", factor_freq: 1, factor_cm: 1.4 },
    ]);
  });

  it.each([
    ["log", {}, Math.exp(5)],
    ["log", { age: 2, km: "abc" }, Math.exp(5 + 0.2)],
    ["identity", { age: 2, km: 3 }, 5 + 0.2 - 1.5],
  ])("prices a linear model with link %s", (link, inputs, premium) => {
    const m: LinearModel = { type: "linear", model_name: "lin", intercept: 5, coefs: { age: 0.1, km: -0.5 }, link };
    const p = priceModel(m, inputs);
    expect(p.type === "linear" && p.premium).toBeCloseTo(premium, 12);
  });

  it("orders linear contributions by decreasing size", () => {
    const p = priceModel({ type: "linear", model_name: "l", intercept: 0, coefs: { a: 1, b: -4, c: 2 }, link: "id" }, { a: 1, b: 1, c: 1 });
    expect(p.type === "linear" && p.contributions.map((c) => c.variable)).toEqual(["b", "c", "a"]);
  });
});

const memoryStorage = () => {
  const files = new Map<string, string>();
  const storage: CoefsStorage = {
    saveModel: async (m) => void files.set(`model:${m.model_name}`, JSON.stringify(m)),
    deleteModel: async (n) => void files.delete(`model:${n}`),
    saveDatabase: async (n, t) => void files.set(`db:${n}`, t),
    deleteDatabase: async (n) => void files.delete(`db:${n}`),
  };
  return { files, storage };
};

describe("TariffEngine", () => {
  it("loads the presets and activates the motor model with its demo database", async () => {
    const { files, storage } = memoryStorage();
    const engine = new TariffEngine(storage);
    await engine.loadDemoPresets();
    await Promise.resolve();
    expect([...engine.models.keys()]).toEqual(["tarif_auto_general_v1", "tarif_voyage_assistance_v1", "tarif_voyage_annulation_v1", "tarif_voyage_medex_v1"]);
    expect(engine.databases.size).toBe(7);
    expect(engine.activeName).toBe("tarif_auto_general_v1");
    expect(engine.activeDatabaseName).toBe("bdd_auto_demo");
    expect(engine.models.get("tarif_voyage_medex_v1")!.source_file).toBe("tarif_voyage_medex_v1.csv (préset démo)");
    expect(files.size).toBe(11);
  });

  it("fixes and restricts inputs from the database, and restores them when a model does not fit", async () => {
    const engine = new TariffEngine();
    await engine.loadDemoPresets();
    engine.activateModel("tarif_voyage_medex_v1");
    expect(engine.activeDatabaseName).toBeNull();
    engine.setInput("age_categ", "76+");
    engine.setInput("duree_voyage", "<7j");
    const before = { ...engine.inputs };
    engine.activateDatabase("bdd_voyage_medex_expat_asie_demo");
    expect(engine.inputs).toMatchObject({ age_categ: "31-50", destination_zone: "Asie", duree_voyage: "7-15j" });
    const medex = engine.activeModel!;
    if (medex.type !== "multiplicative_iard") throw new Error("type");
    expect(engine.availableModalities(medex, "duree_voyage")).toEqual(["7-15j", "16-30j", "31-60j", "61-90j"]);
    expect(engine.availableModalities(medex, "destination_zone")).toEqual(["Asie"]);
    // Switching databases starts again from the inputs saved before the first one.
    engine.activateDatabase("bdd_voyage_medex_seniors_ue_asie_demo");
    expect(engine.inputs).toMatchObject({ age_categ: "76+", destination_zone: "UE", duree_voyage: "<7j" });
    expect(engine.availableModalities(medex, "destination_zone")).toEqual(["UE", "Asie"]);
    engine.activateModel("tarif_voyage_assistance_v1");
    expect(engine.activeDatabaseName).toBeNull();
    expect(engine.inputs.age_categ).toBe(before.age_categ);
    expect(engine.inputs.nb_voyageurs).toBe("1");
  });

  it.each([
    [null, "bdd_auto_demo", "Activer d'abord un modèle avant cette BDD client"],
    ["lin", "bdd_auto_demo", `La BDD client V0 ne s'applique qu'aux modèles "multiplicative_iard"`],
    ["tarif_voyage_medex_v1", "bdd_auto_demo", `BDD non conforme au modèle "tarif_voyage_medex_v1" : colonne "destination_zone" du modèle absente de la BDD`],
  ])("refuses a database under model %s", async (model, db, message) => {
    const engine = new TariffEngine();
    await engine.loadDemoPresets();
    engine.addModel({ type: "linear", model_name: "lin", intercept: 1, coefs: { x: 1 }, link: "log" });
    if (model === null) for (const name of [...engine.models.keys()]) engine.removeModel(name);
    else engine.activateModel(model);
    expect(() => engine.activateDatabase(db)).toThrow(message);
  });

  it("recalibrates on the claims history with exact reference factors, and stops when switched off", async () => {
    const engine = new TariffEngine();
    await engine.loadDemoPresets();
    engine.activateModel("tarif_voyage_medex_v1");
    engine.activateDatabase("bdd_voyage_medex_historique_v1");
    const r = engine.resolvedModel()!;
    if (r.type !== "multiplicative_iard") throw new Error("type");
    expect(r.model_name).toBe("tarif_voyage_medex_v1+bdd_voyage_medex_historique_v1");
    const db = engine.activeDatabase!;
    for (const side of [r.factors_freq, r.factors_cm]) {
      for (const [v, factors] of Object.entries(side)) {
        const counts = new Map<string, number>();
        for (const row of db.rows) counts.set(row[v] ?? "", (counts.get(row[v] ?? "") ?? 0) + 1);
        const ref = [...counts].reduce((best, c) => (c[1] > best[1] ? c : best))[0];
        expect(factors[ref]).toBe(1);
        for (const f of Object.values(factors)) expect(f).toBeGreaterThan(0);
      }
    }
    // Pricing again reuses the fit; switching back on after a change of database refits.
    expect(engine.resolvedModel()).toBe(r);
    engine.setRecalibration(false);
    expect(engine.resolvedModel()!.model_name).toBe("tarif_voyage_medex_v1");
    engine.activateDatabase("bdd_voyage_medex_demo");
    engine.setRecalibration(true);
    expect(engine.resolvedModel()!.model_name).toBe("tarif_voyage_medex_v1");
    engine.activateDatabase("bdd_voyage_medex_historique_v1");
    expect(engine.resolvedModel()).toBe(r);
  });

  it("builds the grid from the available modalities and picks default axes", () => {
    const engine = new TariffEngine();
    engine.addModel(structuredClone(AUTO));
    const grid = engine.tariffGrid("sexe", "age_categ", "freq")!;
    expect(grid.xModalities).toEqual(["M", "F"]);
    expect(grid.yModalities).toEqual(["18-25", "26-40", "41-65", "66+"]);
    expect(grid.values[3]?.[1]).toBeCloseTo(0.08 * 1.1 * 0.95 * 0.7, 12);
    expect(engine.tariffGrid("sexe", "sexe")).toBeNull();
    expect(engine.defaultAxes(AUTO)).toEqual(["age_categ", "sexe"]);
    engine.addDatabase(autoDb("P1,18-25,M,<0.85,<6\nP2,26-40,M,>1.0,<6"), "csv");
    expect(engine.defaultAxes(AUTO)).toEqual(["age_categ", "bonus_malus"]);
    expect(engine.tariffGrid("age_categ", "bonus_malus", "prime_comm")!.values).toHaveLength(2);
  });

  it("removes the active model for the first remaining one and keeps going when saving fails", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const failing: CoefsStorage = {
      saveModel: () => Promise.reject(new Error("disque plein")),
      deleteModel: () => Promise.reject(new Error("absent")),
      saveDatabase: () => Promise.reject(new Error("disque plein")),
      deleteDatabase: () => Promise.reject(new Error("absent")),
    };
    const engine = new TariffEngine(failing);
    const second: TariffModel = { ...structuredClone(AUTO), model_name: "autre" };
    engine.addModel(structuredClone(AUTO));
    engine.addModel(second);
    engine.removeModel("autre");
    await new Promise((r) => setTimeout(r, 0));
    expect(engine.activeName).toBe("tarif_auto_general_v1");
    expect(engine.inputs.age_categ).toBe("18-25");
    expect(warn).toHaveBeenCalledWith("[coefs] persist autre a échoué:", expect.any(Error));
    expect(warn).toHaveBeenCalledWith("[coefs] unpersist autre a échoué:", expect.any(Error));
    engine.removeModel("tarif_auto_general_v1");
    expect(engine.inputs).toEqual({});
    await new Promise((r) => setTimeout(r, 0));
    warn.mockRestore();
  });
});
