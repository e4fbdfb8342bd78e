import { describe, expect, it } from "vitest";
import { parseDbCsv, parseModelCsv } from "./csv";
import { coefsSlug } from "./model";

const HEADER = "variable,modalite,factor_freq,factor_cm";
const model = (...lines: string[]) => [HEADER, "__base__,base_freq,0.05,", "__base__,base_cm,,1200", ...lines].join("\n");

describe("parseModelCsv", () => {
  it("reads the base lines, both factors and the name from the file name", () => {
    const m = parseModelCsv(`\n  ${model("age,jeune,1.5,1.2", "age,senior,0.8,", "zone,Été,,1.1")}\n\n`, "Tarif Été (v2).csv");
    expect(m).toMatchObject({
      type: "multiplicative_iard",
      model_name: "tarif_ete_v2",
      base_freq: 0.05,
      base_cm: 1200,
      loading: 1,
      factors_freq: { age: { jeune: 1.5, senior: 0.8 } },
      factors_cm: { age: { jeune: 1.2 }, zone: { Été: 1.1 } },
    });
    expect(parseModelCsv(model("__base__,loading,1.15,", "a,b,1,1"), "x.csv").loading).toBe(1.15);
  });

  it.each([
    ["", "CSV modèle vide"],
    ["variable,modalite,freq,cm\n", `Header CSV attendu : "${HEADER}" — reçu : "variable,modalite,freq,cm"`],
    [model("a,b,1"), `Ligne 4 : 4 colonnes attendues, reçu 3 ("a,b,1")`],
    [model("a,b,x1,1"), `Ligne 4 factor_freq : "x1" n'est pas un nombre`],
    [[HEADER, "__base__,base_freq,0,", "a,b,1,1"].join("\n"), "base_freq doit être > 0 (ligne 2)"],
    [[HEADER, "__base__,base_freq,0.1,", "__base__,base_cm,,", "a,b,1,1"].join("\n"), "base_cm doit être > 0 (ligne 3)"],
    [model("__base__,loading,-1,"), "loading doit être > 0 (ligne 4)"],
    [model("__base__,marge,1,"), `Ligne 4 __base__ : modalité "marge" inconnue (attendu : base_freq | base_cm | loading)`],
    [model(",b,1,1"), "Ligne 4 : variable et modalité ne peuvent pas être vides"],
    [model("a,b,,"), "Ligne 4 (a, b) : au moins l'une des colonnes factor_freq/factor_cm doit être renseignée"],
    [model("a,b,0,1"), "Ligne 4 factor_freq : doit être > 0 (reçu 0)"],
    [model("a,b,1,-2"), "Ligne 4 factor_cm : doit être > 0 (reçu -2)"],
    [model("a,b,1,", "a,b,,1", "a,b,1,"), "Ligne 6 : (a, b) en double sur factor_freq"],
    [[HEADER, "__base__,base_cm,,100", "a,b,1,1"].join("\n"), "Ligne __base__,base_freq manquante"],
    [[HEADER, "__base__,base_freq,0.1,", "a,b,1,1"].join("\n"), "Ligne __base__,base_cm manquante"],
    [model(), "Aucune ligne de facteur (variable, modalité) trouvée"],
  ])("refuses %j", (text, message) => {
    expect(() => parseModelCsv(text, "m.csv")).toThrow(message);
  });
});

describe("parseDbCsv", () => {
  it("keeps cells as texts and finds id and claims columns in any case", () => {
    const db = parseDbCsv("Police_ID,age,Exposure,NB_SINISTRES,charge_totale\nP1, 18-25 ,0.5,0,0\n", "bdd x.csv");
    expect(db).toMatchObject({
      name: "bdd x",
      columns: ["Police_ID", "age", "Exposure", "NB_SINISTRES", "charge_totale"],
      id_columns: ["Police_ID"],
      claims_columns: ["Exposure", "NB_SINISTRES", "charge_totale"],
      hasClaims: true,
      rows: [{ Police_ID: "P1", age: "18-25", Exposure: "0.5", NB_SINISTRES: "0", charge_totale: "0" }],
    });
    expect(parseDbCsv("id,age\n1,x", "a.csv").hasClaims).toBe(false);
  });

  it.each([
    ["\n \n", "CSV BDD vide"],
    ["a,,b\n1,2,3", "Header BDD : chaque colonne doit avoir un nom non vide"],
    ["a,b,a\n1,2,3", `Header BDD : colonne en double "a"`],
    [
      "police_id,age,exposure,nb_sinistres\nP1,x,1,0",
      "Colonnes sinistres incomplètes : présentes [exposure, nb_sinistres], manquantes [charge_totale]. Fournir les 3 (exposure, nb_sinistres, charge_totale) ou aucune.",
    ],
    ["a,b\n1,2\n1,2,3", "Ligne 3 : 2 colonnes attendues, reçu 3"],
    ["a,b\n", "CSV BDD : aucune ligne de données (juste un header)"],
  ])("refuses %j", (text, message) => {
    expect(() => parseDbCsv(text, "d.csv")).toThrow(message);
  });
});

describe("coefsSlug", () => {
  it.each([
    ["Tarif Auto Général", "model", "tarif_auto_general"],
    ["__x..y--z__", "model", "x_y--z"],
    ["ﬁchier №1", "database", "fichier_no1"],
    ["éàç !!", "database", "eac"],
    ["???", "model", "model"],
    ["", "database", "database"],
  ] as const)("%j → %j", (name, fallback, slug) => {
    expect(coefsSlug(name, fallback)).toBe(slug);
  });
});
