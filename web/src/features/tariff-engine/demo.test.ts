import { describe, expect, it } from "vitest";
import { checkDbAgainstModel } from "./conformity";
import { parseDbCsv, parseModelCsv } from "./csv";
import { DEMO_DATABASE_FILES, DEMO_MODEL_FILES } from "./demo";
import { TARIF_AUTO_GENERAL_V1, modalitiesOf, modelVariables } from "./model";

const models = [TARIF_AUTO_GENERAL_V1, ...DEMO_MODEL_FILES.map(([file, text]) => parseModelCsv(text, file))];
const databases = DEMO_DATABASE_FILES.map(([file, text]) => ({ text, db: parseDbCsv(text, file) }));

describe("demonstration datasets", () => {
  it("name three travel models and seven databases of the expected sizes", () => {
    expect(models.map((m) => m.model_name)).toEqual([
      "tarif_auto_general_v1", "tarif_voyage_assistance_v1", "tarif_voyage_annulation_v1", "tarif_voyage_medex_v1",
    ]);
    expect(DEMO_MODEL_FILES.map(([, text]) => text.trim().split("\n").length - 1)).toEqual([23, 20, 22]);
    expect(databases.map(({ db }) => [db.name, db.rows.length])).toEqual([
      ["bdd_auto_demo", 20],
      ["bdd_voyage_assistance_demo", 5000],
      ["bdd_voyage_annulation_demo", 5000],
      ["bdd_voyage_medex_demo", 5000],
      ["bdd_voyage_medex_expat_asie_demo", 200],
      ["bdd_voyage_medex_seniors_ue_asie_demo", 30],
      ["bdd_voyage_medex_historique_v1", 4000],
    ]);
    for (const [, text] of [...DEMO_MODEL_FILES, ...DEMO_DATABASE_FILES]) expect(text).not.toMatch(/\r|"/);
  });

  it.each(databases.map(({ db }) => [db.name, db] as const))("%s conforms to exactly one model", (_name, db) => {
    const fitting = models.filter((m) => checkDbAgainstModel(m, db) === null).map((m) => m.model_name);
    expect(fitting).toHaveLength(1);
  });

  it.each(models.slice(1).map((m) => [m.model_name, m] as const))("%s has both factors, strictly positive, on every modality", (_name, model) => {
    for (const v of modelVariables(model)) {
      for (const m of modalitiesOf(model, v)) {
        expect(model.factors_freq[v]?.[m]).toBeGreaterThan(0);
        expect(model.factors_cm[v]?.[m]).toBeGreaterThan(0);
      }
    }
    expect(model.base_freq).toBeGreaterThan(0);
    expect(model.base_cm).toBeGreaterThan(0);
    expect(model.loading).toBeGreaterThan(0);
  });

  it("use every modality of their model in the full databases", () => {
    for (const { db } of databases.filter(({ db }) => !/expat|seniors/.test(db.name))) {
      const model = models.find((m) => checkDbAgainstModel(m, db) === null)!;
      for (const v of modelVariables(model)) expect(new Set(db.rows.map((r) => r[v])).size, `${db.name} ${v}`).toBe(modalitiesOf(model, v).length);
    }
  });

  it("give the expatriate and senior databases their fixed and restricted variables", () => {
    const distinct = (name: string, v: string) => [...new Set(databases.find(({ db }) => db.name === name)!.db.rows.map((r) => r[v]))].sort();
    expect(distinct("bdd_voyage_medex_expat_asie_demo", "age_categ")).toEqual(["31-50"]);
    expect(distinct("bdd_voyage_medex_expat_asie_demo", "destination_zone")).toEqual(["Asie"]);
    expect(distinct("bdd_voyage_medex_expat_asie_demo", "duree_voyage")).toEqual(["16-30j", "31-60j", "61-90j", "7-15j"]);
    expect(distinct("bdd_voyage_medex_seniors_ue_asie_demo", "age_categ")).toEqual(["51-65", "66-75", "76+"]);
    expect(distinct("bdd_voyage_medex_seniors_ue_asie_demo", "destination_zone")).toEqual(["Asie", "UE"]);
    expect(distinct("bdd_voyage_medex_seniors_ue_asie_demo", "antecedents_medicaux")).toHaveLength(3);
  });

  it("carry a claims history with zero cost on rows without claims", () => {
    const claimed = databases.filter(({ db }) => db.hasClaims);
    expect(claimed.map(({ db }) => db.name)).toEqual(["bdd_voyage_medex_historique_v1"]);
    let exposure = 0;
    let claims = 0;
    let cost = 0;
    for (const row of claimed[0]!.db.rows) {
      const e = Number(row.exposure);
      const n = Number(row.nb_sinistres);
      const c = Number(row.charge_totale);
      expect(e).toBeGreaterThanOrEqual(0.5);
      expect(e).toBeLessThanOrEqual(1);
      expect(Number.isInteger(n) && n >= 0 && n <= 3).toBe(true);
      if (n === 0) expect(c).toBe(0);
      else expect(c).toBeGreaterThan(0);
      exposure += e;
      claims += n;
      cost += c;
    }
    expect(exposure).toBeGreaterThan(2900);
    expect(exposure).toBeLessThan(3100);
    expect(claims).toBeGreaterThan(350);
    expect(claims).toBeLessThan(460);
    expect(cost).toBeGreaterThan(2.2e6);
    expect(cost).toBeLessThan(3.1e6);
  });
});
