// Pricing of a profile and the two-axis tariff grid.
import { modelVariables, type LinearModel, type MultiplicativeModel, type TariffModel } from "./model";

export interface FactorLine {
  variable: string;
  modality: string;
  factor_freq: number;
  factor_cm: number;
}

export interface MultiplicativePrice {
  type: "multiplicative_iard";
  freq: number;
  cm: number;
  prime_pure: number;
  prime_comm: number;
  loading: number;
  breakdown: FactorLine[];
}

export interface LinearPrice {
  type: "linear";
  eta: number;
  premium: number;
  contributions: { variable: string; value: number; contribution: number }[];
}

export type PriceResult = MultiplicativePrice | LinearPrice;

export type Inputs = Record<string, string | number>;

export function priceMultiplicative(model: MultiplicativeModel, inputs: Inputs): MultiplicativePrice {
  let freq = model.base_freq;
  let cm = model.base_cm;
  const breakdown: FactorLine[] = [];
  for (const variable of modelVariables(model)) {
    const modality = String(inputs[variable] ?? "");
    const ff = model.factors_freq[variable]?.[modality] ?? 1;
    const fc = model.factors_cm[variable]?.[modality] ?? 1;
    freq *= ff;
    cm *= fc;
    breakdown.push({ variable, modality, factor_freq: ff, factor_cm: fc });
  }
  const pure = freq * cm;
  return { type: "multiplicative_iard", freq, cm, prime_pure: pure, prime_comm: pure * model.loading, loading: model.loading, breakdown };
}

export function priceLinear(model: LinearModel, inputs: Inputs): LinearPrice {
  const contributions = Object.entries(model.coefs).map(([variable, coef]) => {
    const raw = Number(inputs[variable]);
    const value = Number.isFinite(raw) ? raw : 0;
    return { variable, value, contribution: coef * value };
  });
  const eta = model.intercept + contributions.reduce((s, c) => s + c.contribution, 0);
  contributions.sort((a, b) => Math.abs(b.contribution) - Math.abs(a.contribution));
  return { type: "linear", eta, premium: model.link === "log" ? Math.exp(eta) : eta, contributions };
}

export function priceModel(model: TariffModel, inputs: Inputs): PriceResult {
  return model.type === "linear" ? priceLinear(model, inputs) : priceMultiplicative(model, inputs);
}

export type GridMetric = "prime_comm" | "prime_pure" | "freq" | "cm";

export interface TariffGrid {
  x: string;
  y: string;
  metric: GridMetric;
  xModalities: string[];
  yModalities: string[];
  /** values[row][column]: row = y modality, column = x modality. */
  values: number[][];
}

export function buildGrid(
  model: MultiplicativeModel,
  inputs: Inputs,
  x: string,
  y: string,
  metric: GridMetric,
  available: (variable: string) => string[],
): TariffGrid | null {
  if (x === y) return null;
  const vars = modelVariables(model);
  if (!vars.includes(x) || !vars.includes(y)) return null;
  const xModalities = available(x);
  const yModalities = available(y);
  const values = yModalities.map((ym) => xModalities.map((xm) => priceMultiplicative(model, { ...inputs, [x]: xm, [y]: ym })[metric]));
  return { x, y, metric, xModalities, yModalities, values };
}
