// Claims experience of a database: its summary and the minimum-bias recalibration of a model.
import { modelVariables, modalitiesOf, type ClaimsSummary, type ClientDb, type Factors, type MultiplicativeModel } from "./model";

export const BAILEY_MAX_ITERATIONS = 300;
export const BAILEY_TOLERANCE = 1e-6;

const column = (db: ClientDb, key: string): string => db.claims_columns.find((c) => c.toLowerCase() === key) ?? key;

// Cells that are not numbers count 0.
const num = (text: string | undefined): number => {
  const value = Number(text ?? "");
  return text !== undefined && text.trim() !== "" && Number.isFinite(value) ? value : 0;
};

interface Observation {
  mods: Record<string, string>;
  w: number;
  y: number;
}

interface Fit {
  base: number;
  factors: Factors;
}

/** Most frequent value of each variable, the first one met among equals. */
function referenceModality(db: ClientDb, variable: string): string | undefined {
  const counts = new Map<string, number>();
  let best: string | undefined;
  for (const row of db.rows) {
    const value = row[variable] ?? "";
    if (value === "") continue;
    const count = (counts.get(value) ?? 0) + 1;
    counts.set(value, count);
    if (best === undefined || count > (counts.get(best) ?? 0)) best = value;
  }
  return best;
}

function baileyFit(model: MultiplicativeModel, db: ClientDb, variables: string[], observations: Observation[]): Fit | null {
  const totalW = observations.reduce((s, o) => s + o.w, 0);
  if (observations.length === 0 || totalW <= 0) return null;
  const base = observations.reduce((s, o) => s + o.y, 0) / totalW;
  const present = new Map<string, string[]>();
  for (const v of variables) {
    const inDb = new Set(db.rows.map((r) => r[v] ?? ""));
    present.set(v, modalitiesOf(model, v).filter((m) => inDb.has(m)));
  }
  const table = new Map(variables.map((v) => [v, Object.fromEntries(present.get(v)!.map((m) => [m, 1])) as Record<string, number>]));
  const factorOf = (v: string, m: string | undefined): number => (m !== undefined ? table.get(v)![m] : undefined) ?? 1;
  for (let iteration = 0; iteration < BAILEY_MAX_ITERATIONS; iteration++) {
    let change = 0;
    for (const x of variables) {
      const fx = table.get(x)!;
      for (const m of present.get(x)!) {
        let a = 0;
        let p = 0;
        for (const o of observations) {
          if (o.mods[x] !== m || !(o.w > 0)) continue;
          a += o.y;
          let product = 1;
          for (const v of variables) if (v !== x) product *= factorOf(v, o.mods[v]);
          p += o.w * base * product;
        }
        const next = p > 0 ? a / p : 1;
        change += Math.abs(next - (fx[m] ?? 1));
        fx[m] = next;
      }
    }
    if (change < BAILEY_TOLERANCE) break;
  }
  let normalisedBase = base;
  for (const v of variables) {
    const ref = referenceModality(db, v);
    const fv = table.get(v)!;
    const f = ref !== undefined ? fv[ref] : undefined;
    if (!f) continue;
    for (const m of Object.keys(fv)) fv[m] = fv[m]! / f;
    normalisedBase *= f;
  }
  const factors: Factors = Object.fromEntries(table);
  return { base: normalisedBase, factors };
}

/** The model refitted on the database's claims; none when neither fit has data. */
export function recalibrate(model: MultiplicativeModel, db: ClientDb): MultiplicativeModel | null {
  if (!db.hasClaims) return null;
  const exposure = column(db, "exposure");
  const claims = column(db, "nb_sinistres");
  const cost = column(db, "charge_totale");
  const vars = modelVariables(model);
  const modsOf = (row: Record<string, string>) => Object.fromEntries(vars.map((v) => [v, row[v] ?? ""]));
  const freqObs = db.rows.map((r) => ({ mods: modsOf(r), w: num(r[exposure]), y: num(r[claims]) }));
  const cmObs = db.rows.filter((r) => num(r[claims]) > 0).map((r) => ({ mods: modsOf(r), w: num(r[claims]), y: num(r[cost]) }));
  const freq = baileyFit(model, db, Object.keys(model.factors_freq), freqObs);
  const cm = baileyFit(model, db, Object.keys(model.factors_cm), cmObs);
  if (!freq && !cm) return null;
  return {
    type: "multiplicative_iard",
    model_name: `${model.model_name}+${db.name}`,
    base_freq: freq ? freq.base : model.base_freq,
    base_cm: cm ? cm.base : model.base_cm,
    factors_freq: freq ? freq.factors : model.factors_freq,
    factors_cm: cm ? cm.factors : model.factors_cm,
    loading: model.loading,
    source_file: `(recalibré Bailey · ${db.name})`,
  };
}

export function claimsSummary(model: MultiplicativeModel, db: ClientDb): ClaimsSummary | null {
  if (!db.hasClaims) return null;
  const exposureCol = column(db, "exposure");
  const claimsCol = column(db, "nb_sinistres");
  const costCol = column(db, "charge_totale");
  let exposure = 0;
  let claims = 0;
  let cost = 0;
  for (const r of db.rows) {
    exposure += num(r[exposureCol]);
    claims += num(r[claimsCol]);
    cost += num(r[costCol]);
  }
  const cmGlobal = claims > 0 ? cost / claims : model.base_cm;
  const bySegment: ClaimsSummary["observed_by_segment"] = {};
  for (const v of modelVariables(model)) {
    const sums = new Map<string, { e: number; n: number; c: number }>();
    for (const r of db.rows) {
      const value = r[v] ?? "";
      if (value === "") continue;
      const s = sums.get(value) ?? { e: 0, n: 0, c: 0 };
      s.e += num(r[exposureCol]);
      s.n += num(r[claimsCol]);
      s.c += num(r[costCol]);
      sums.set(value, s);
    }
    const segment: Record<string, { freq: number; cm: number; exposure: number }> = {};
    for (const [m, s] of sums) {
      if (s.e === 0) continue;
      segment[m] = { freq: s.n / s.e, cm: s.n > 0 ? s.c / s.n : cmGlobal, exposure: s.e };
    }
    bySegment[v] = segment;
  }
  return {
    portfolio_name: db.name,
    exposure_total: exposure === 0 ? 1 : exposure,
    observed_freq_global: exposure > 0 ? claims / exposure : 0,
    observed_cm_global: cmGlobal,
    observed_by_segment: bySegment,
    source: `(dérivé · ${db.name})`,
  };
}
