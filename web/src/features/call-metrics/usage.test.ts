import { afterEach, describe, expect, it } from "vitest";
import {
  cacheReadOf,
  clearModelPricingForTests,
  clearModelTags,
  contextOf,
  costUsdOf,
  normalizeUsage,
  pricingFor,
  registerModelPricing,
  registerModelTags,
  roundCents,
  sumUsage,
  totalTokens,
} from "./usage";
import { modelShortLabel } from "./modelLabel";

afterEach(() => {
  clearModelPricingForTests();
  clearModelTags();
});

describe("provider usage", () => {
  it("OpenAI-style counts: cached tokens come out of the input, reasoning out of the output", () => {
    expect(normalizeUsage({ input_tokens: 1000, cached_tokens: 800, output_tokens: 50, reasoning_tokens: 20 })).toEqual({
      tok_in: 200,
      tok_cr: 800,
      tok_cw: 0,
      tok_out: 30,
      reasoning_tokens: 20,
    });
  });

  it("Anthropic-style counts keep the input as is and carry the context when reported", () => {
    const u = normalizeUsage({ input_tokens: 40, cache_read_input_tokens: 900, cache_creation_input_tokens: 60, output_tokens: 10, context_tokens: 5000 });
    expect(u).toEqual({ tok_in: 40, tok_cr: 900, tok_cw: 60, tok_out: 10, ctx_total: 5000, ctx_cr: 0 });
    expect(normalizeUsage({ input_tokens: 10, cached_tokens: 20, context_tokens: 0 })).toEqual({ tok_in: 0, tok_cr: 20, tok_cw: 0, tok_out: 0 });
  });

  it("costs from prices; a known dollar cost wins", () => {
    const prices = { input: 3, cached_input: 0.3, output: 15 };
    const usage = { tok_in: 1_000_000, tok_cr: 1_000_000, tok_cw: 1_000_000, tok_out: 100_000, reasoning_tokens: 100_000 };
    expect(costUsdOf(usage, prices)).toBeCloseTo(3 + 0.3 + 3 + 1.5 + 1.5);
    expect(roundCents({ usage, prices })).toBeCloseTo(930);
    expect(roundCents({ usage, prices, costUsd: 0.5 })).toBeCloseTo(50);
    expect(roundCents({ usage })).toBe(0);
  });

  it("sums counts and contexts, with a context only when some entry had one", () => {
    const a = { tok_in: 10, tok_cr: 100, tok_cw: 0, tok_out: 5, ctx_total: 500, ctx_cr: 400 };
    const b = { tok_in: 20, tok_cr: 30, tok_cw: 5, tok_out: 7, reasoning_tokens: 3 };
    expect(totalTokens(b)).toBe(65);
    expect(contextOf(b)).toBe(55);
    expect(cacheReadOf(a)).toBe(400);
    expect(sumUsage([a, b])).toEqual({ tok_in: 30, tok_cr: 130, tok_cw: 5, tok_out: 12, reasoning_tokens: 3, ctx_total: 555, ctx_cr: 430 });
    expect(sumUsage([b, b]).ctx_total).toBeUndefined();
  });
});

describe("model catalogue", () => {
  it("finds prices by id or by the id after a provider prefix, except for google ids", () => {
    registerModelPricing([
      { id: "gpt-5", pricing: { input: 1.25, cached_input: 0.125, output: 10 } },
      { id: "gemini-2.5-pro", pricing: { input: 1.25, output: 10 } },
      { id: "free", pricing: { input: "0" } },
    ]);
    expect(pricingFor("gpt-5")).toEqual({ input: 1.25, cached_input: 0.125, output: 10 });
    expect(pricingFor("openrouter/gpt-5")?.output).toBe(10);
    expect(pricingFor("google/gemini-2.5-pro")).toBeUndefined();
    expect(pricingFor("free")).toBeUndefined();
    expect(pricingFor("unknown")).toBeUndefined();
  });

  it.each([
    ["mistral-small-latest", "mis_S"],
    ["claude-3-5-sonnet", "cla_3.5_S"],
    ["anthropic/claude-opus-4-1", "cla_O_4.1"],
    ["gemini-2.5-flash-lite", "gem_2.5_FL"],
    ["gpt-4o-mini", "gpt_4o_M"],
    ["openai/gpt_oss_120b", "gpt_oss_120b"],
    ["claude-anthropic-haiku", "cla_H"],
  ])("short label of %s is %s", (id, label) => expect(modelShortLabel(id)).toBe(label));

  it("a registered short tag wins until the tags are cleared", () => {
    registerModelTags([{ id: "mistral-small-latest", tag_short: "MiS" }]);
    expect(modelShortLabel("mistral-small-latest")).toBe("MiS");
    clearModelTags();
    expect(modelShortLabel("mistral-small-latest")).toBe("mis_S");
  });
});
