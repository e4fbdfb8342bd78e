// Generates the demonstration CSV texts once (deterministic seed): `node generate.mjs`.
import { writeFileSync } from "node:fs";

let seed = 20261215;
const rand = () => ((seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648);
const pick = (list, i) => (i < list.length ? list[i] : list[Math.floor(rand() * list.length)]);
const pad = (n, width) => String(n).padStart(width, "0");
const round = (x, d) => Number(x.toFixed(d));

const AGE = ["18-30", "31-50", "51-65", "66-75", "76+"];
const ZONE = ["UE", "USA-Canada", "Asie", "Afrique", "Amerique-Latine", "Monde"];
const DUREE = ["<7j", "7-15j", "16-30j", "31-60j", "61-90j"];

const models = {
  tarif_voyage_assistance_v1: {
    base: [0.045, 850, 1.25],
    vars: {
      age_categ: [AGE, [0.9, 1, 1.15, 1.45, 1.9], [0.95, 1, 1.1, 1.3, 1.6]],
      destination_zone: [ZONE, [0.8, 1.5, 1.2, 1.35, 1.25, 1.6], [0.85, 2.2, 1.3, 1.15, 1.2, 1.9]],
      duree_voyage: [DUREE, [0.6, 1, 1.5, 2.1, 2.8], [0.9, 1, 1.1, 1.25, 1.4]],
      nb_voyageurs: [["1", "2", "3-5", "6+"], [1, 1.7, 2.6, 3.8], [1, 1.05, 1.1, 1.2]],
    },
  },
  tarif_voyage_annulation_v1: {
    base: [0.06, 1100, 1.3],
    vars: {
      age_categ: [AGE, [0.95, 1, 1.1, 1.3, 1.6], [1, 1, 1.05, 1.1, 1.15]],
      montant_assure: [["<500", "500-2000", "2000-5000", ">5000"], [0.9, 1, 1.1, 1.2], [0.3, 1, 2.6, 5.5]],
      anticipation_resa: [["<30j", "30-90j", ">90j"], [0.7, 1, 1.35], [0.95, 1, 1.05]],
      saison: [["haute", "moyenne", "basse"], [1.2, 1, 0.85], [1.15, 1, 0.9]],
      type_voyage: [["loisir", "affaires"], [1, 1.25], [1, 1.1]],
    },
  },
  tarif_voyage_medex_v1: {
    base: [0.1, 4200, 1.2],
    vars: {
      age_categ: [AGE, [0.85, 1, 1.3, 1.75, 2.4], [0.9, 1, 1.2, 1.5, 1.9]],
      destination_zone: [ZONE, [0.7, 1.2, 1.1, 1.3, 1.15, 1.35], [0.6, 3, 1.2, 1.1, 1.15, 2.4]],
      duree_voyage: [DUREE, [0.5, 1, 1.6, 2.4, 3.2], [0.95, 1, 1.05, 1.15, 1.25]],
      antecedents_medicaux: [["non", "mineur", "majeur"], [1, 1.3, 2.1], [1, 1.2, 1.8]],
    },
  },
};

for (const [name, m] of Object.entries(models)) {
  const lines = ["variable,modalite,factor_freq,factor_cm", `__base__,base_freq,${m.base[0]},`, `__base__,base_cm,,${m.base[1]}`, `__base__,loading,${m.base[2]},`];
  for (const [v, [mods, ff, fc]] of Object.entries(m.vars)) mods.forEach((mod, i) => lines.push(`${v},${mod},${ff[i]},${fc[i]}`));
  writeFileSync(`${name}.csv`, lines.join("\n") + "\n");
}

function database(file, header, count, id, row) {
  const lines = [header.join(",")];
  for (let i = 0; i < count; i++) lines.push([id(i + 1), ...row(i)].join(","));
  writeFileSync(file, lines.join("\n") + "\n");
}

const auto = { age: ["18-25", "26-40", "41-65", "66+"], sexe: ["F", "M"], bm: ["<0.85", "0.85-1.0", ">1.0"], pf: ["<6", "6-10", ">10"] };
database("bdd_auto_demo.csv", ["police_id", "age_categ", "sexe", "bonus_malus", "puissance_fiscale"], 20, (n) => `P${pad(n, 3)}`, (i) => [
  pick(auto.age, i), pick(auto.sexe, i), pick(auto.bm, i), pick(auto.pf, i),
]);

const vars = (name) => Object.values(models[name].vars).map(([mods]) => mods);
for (const name of ["assistance", "annulation", "medex"]) {
  const model = `tarif_voyage_${name}_v1`;
  const header = ["police_id", ...Object.keys(models[model].vars)];
  database(`bdd_voyage_${name}_demo.csv`, header, 5000, (n) => `P${pad(n, 5)}`, (i) => vars(model).map((mods) => pick(mods, i)));
}

const MEDEX = ["police_id", "age_categ", "destination_zone", "duree_voyage", "antecedents_medicaux"];
const ANTE = ["non", "mineur", "majeur"];
database("bdd_voyage_medex_expat_asie_demo.csv", MEDEX, 200, (n) => `E${pad(n, 3)}`, (i) => ["31-50", "Asie", pick(DUREE.slice(1), i), pick(ANTE, i)]);
database("bdd_voyage_medex_seniors_ue_asie_demo.csv", MEDEX, 30, (n) => `S${pad(n, 3)}`, (i) => [pick(AGE.slice(2), i), pick(["UE", "Asie"], i), pick(DUREE, i), pick(ANTE, i)]);

// Claims drawn from the medical-expenses model, scaled to about 404 claims and 2.65 M€ in 3000 years.
const medex = models.tarif_voyage_medex_v1;
const poisson = (lambda) => {
  let k = 0;
  let p = Math.exp(-lambda);
  let s = p;
  const u = rand();
  while (u > s && k < 3) {
    k++;
    p *= lambda / k;
    s += p;
  }
  return k;
};
database("bdd_voyage_medex_historique_v1.csv", [...MEDEX, "exposure", "nb_sinistres", "charge_totale"], 4000, (n) => `P${pad(n, 5)}`, (i) => {
  const mods = vars("tarif_voyage_medex_v1").map((list) => pick(list, i));
  const ff = Object.values(medex.vars).reduce((p, [list, f], k) => p * f[list.indexOf(mods[k])], 1);
  const fc = Object.values(medex.vars).reduce((p, [list, , c], k) => p * c[list.indexOf(mods[k])], 1);
  const exposure = round(0.5 + rand() * 0.5, 3);
  const claims = poisson(0.0355 * ff * exposure);
  let cost = 0;
  for (let c = 0; c < claims; c++) cost += Math.min(97000, 1700 * fc * (0.2 + 1.6 * rand()));
  return [...mods, exposure.toFixed(3), claims, cost.toFixed(2)];
});
