// Records of the tariff-coefficient engine.
export type Factors = Record<string, Record<string, number>>;

export interface MultiplicativeModel {
  type: "multiplicative_iard";
  model_name: string;
  base_freq: number;
  base_cm: number;
  factors_freq: Factors;
  factors_cm: Factors;
  loading: number;
  source_file?: string;
}

export interface LinearModel {
  type: "linear";
  model_name: string;
  intercept: number;
  coefs: Record<string, number>;
  link: string;
  source_file?: string;
}

export type TariffModel = MultiplicativeModel | LinearModel;

export interface ClientDb {
  name: string;
  columns: string[];
  id_columns: string[];
  claims_columns: string[];
  hasClaims: boolean;
  rows: Record<string, string>[];
  source_file?: string;
}

export interface SegmentStat {
  freq: number;
  cm: number;
  exposure: number;
}

export interface ClaimsSummary {
  portfolio_name: string;
  exposure_total: number;
  observed_freq_global: number;
  observed_cm_global: number;
  observed_by_segment: Record<string, Record<string, SegmentStat>>;
  source: string;
}

/** The model's rating variables: frequency ones first, then cost ones not yet listed. */
export function modelVariables(model: MultiplicativeModel): string[] {
  const vars = Object.keys(model.factors_freq);
  for (const v of Object.keys(model.factors_cm)) if (!vars.includes(v)) vars.push(v);
  return vars;
}

/** Modalities of a variable: the frequency ones in order, then the cost ones not yet listed. */
export function modalitiesOf(model: MultiplicativeModel, variable: string): string[] {
  const mods = Object.keys(model.factors_freq[variable] ?? {});
  for (const m of Object.keys(model.factors_cm[variable] ?? {})) if (!mods.includes(m)) mods.push(m);
  return mods;
}

/** File-system name of a model or database: lower case, no accents, safe characters only. */
export function coefsSlug(name: string, fallback: "model" | "database"): string {
  const slug = name
    .normalize("NFKD")
    .replace(/[\u0300-\u036f]/g, "")
    .toLowerCase()
    .replace(/[^a-z0-9_-]+/g, "_")
    .replace(/^_+|_+$/g, "");
  return slug || fallback;
}

export const TARIF_AUTO_GENERAL_V1: MultiplicativeModel = {
  type: "multiplicative_iard",
  model_name: "tarif_auto_general_v1",
  base_freq: 0.08,
  base_cm: 3500,
  loading: 1.15,
  factors_freq: {
    age_categ: { "18-25": 1.8, "26-40": 1, "41-65": 0.75, "66+": 1.1 },
    sexe: { M: 1.05, F: 0.95 },
    bonus_malus: { "<0.85": 0.7, "0.85-1.0": 1, ">1.0": 1.5 },
  },
  factors_cm: {
    age_categ: { "18-25": 1.3, "26-40": 1, "41-65": 0.9, "66+": 1.1 },
    puissance_fiscale: { "<6": 0.85, "6-10": 1, ">10": 1.4 },
  },
  source_file: "(préset intégré)",
};
