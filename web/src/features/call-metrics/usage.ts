// Token counts of every provider in one form, and what they cost.
import { normalizeUsage, type NormalizedUsage, type PriceEntry } from "$features/chat";

/** US dollars per million tokens. */
export type Prices = PriceEntry;

const n = (v: unknown): number => (typeof v === "number" && Number.isFinite(v) ? v : 0);
const has = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);

/** Provider usage in one form: the chat client's own normalization. */
export { normalizeUsage, type NormalizedUsage };

export function costUsdOf(usage: NormalizedUsage, prices: Prices): number {
  const reasoning = usage.reasoning_tokens ?? 0;
  return (
    (usage.tok_in * prices.input +
      usage.tok_cr * prices.cached_input +
      usage.tok_cw * prices.input +
      reasoning * prices.output +
      usage.tok_out * prices.output) /
    1_000_000
  );
}

export function roundCents(round: { usage: NormalizedUsage; costUsd?: number; prices?: Prices }): number {
  if (n(round.costUsd) > 0) return n(round.costUsd) * 100;
  if (round.prices) return costUsdOf(round.usage, round.prices) * 100;
  return 0;
}

export function totalTokens(usage: NormalizedUsage): number {
  return usage.tok_in + usage.tok_cr + usage.tok_cw + usage.tok_out + (usage.reasoning_tokens ?? 0);
}

export function contextOf(usage: NormalizedUsage): number {
  return usage.ctx_total ?? usage.tok_in + usage.tok_cr + usage.tok_cw;
}

export function cacheReadOf(usage: NormalizedUsage): number {
  return usage.ctx_cr ?? usage.tok_cr;
}

export function sumUsage(list: NormalizedUsage[]): NormalizedUsage {
  const sum: NormalizedUsage = { tok_in: 0, tok_cr: 0, tok_cw: 0, tok_out: 0 };
  let reasoning: number | undefined;
  for (const u of list) {
    sum.tok_in += u.tok_in;
    sum.tok_cr += u.tok_cr;
    sum.tok_cw += u.tok_cw;
    sum.tok_out += u.tok_out;
    if (u.reasoning_tokens !== undefined) reasoning = (reasoning ?? 0) + u.reasoning_tokens;
  }
  if (reasoning !== undefined) sum.reasoning_tokens = reasoning;
  if (list.some((u) => u.ctx_total !== undefined)) {
    sum.ctx_total = list.reduce((t, u) => t + contextOf(u), 0);
    sum.ctx_cr = list.reduce((t, u) => t + cacheReadOf(u), 0);
  }
  return sum;
}

// Prices and short tags come from the model catalogue when it loads.
const pricing = new Map<string, Prices>();
const tags = new Map<string, string>();

export interface CatalogueEntry {
  id: string;
  pricing?: { input?: unknown; cached_input?: unknown; output?: unknown };
  tag_short?: string;
}

export function registerModelPricing(entries: CatalogueEntry[]): void {
  for (const entry of entries) {
    const p = entry.pricing;
    if (!p || !has(p.input)) continue;
    pricing.set(entry.id, { input: p.input, cached_input: has(p.cached_input) ? p.cached_input : p.input, output: n(p.output) });
  }
}

/** The prices of a model, also found for a provider-prefixed id ("openrouter/<id>"). */
export function pricingFor(modelId: string): Prices | undefined {
  const direct = pricing.get(modelId);
  if (direct) return direct;
  const slash = modelId.indexOf("/");
  if (slash < 0 || modelId.startsWith("google/")) return undefined;
  return pricing.get(modelId.slice(slash + 1));
}

export function registerModelTags(entries: CatalogueEntry[]): void {
  for (const entry of entries) if (entry.id && entry.tag_short) tags.set(entry.id, entry.tag_short);
}

export function modelTagFor(modelId: string): string | undefined {
  return tags.get(modelId);
}

export function clearModelTags(): void {
  tags.clear();
}

export function clearModelPricingForTests(): void {
  pricing.clear();
}
