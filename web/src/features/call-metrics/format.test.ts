import { describe, expect, it } from "vitest";
import {
  formatAmount,
  formatEpochWithAge,
  formatPercent1,
  formatRate,
  formatRatioPercent,
  formatSeconds,
  formatSignedSeconds,
  formatSignedTokensCompact,
  formatTokens,
  formatTokensCompact,
  formatWindowSeconds,
  padLeadingZeros,
} from "./format";

const F = "\u2007";

describe("figure-space alignment", () => {
  it.each([
    ["0.47", `${F}.47`],
    ["0.05", `${F}.${F}5`],
    ["10.05", "10.05"],
    ["1.00", "1.00"],
  ])("pads %s", (text, padded) => expect(padLeadingZeros(text)).toBe(padded));

  it.each([
    [0, "-"],
    [0.47, `${F}.47`],
    [0.001, `${F}.${F}0`],
    [12.345, "12.35"],
  ])("formatAmount(%d)", (value, text) => expect(formatAmount(value)).toBe(text));
});

describe("seconds and rates", () => {
  it.each([
    [undefined, "—"],
    [0, "-"],
    [Number.NaN, "-"],
    [1320, "1.32s"],
    [470, `${F}.47s`],
    [12_340, "12.3s"],
    [140_400, "140s"],
  ])("formatSeconds(%s)", (ms, text) => expect(formatSeconds(ms)).toBe(text));

  it.each([
    [1320, "+1.32s"],
    [-1320, "-1.32s"],
    [0, "-"],
    [undefined, "—"],
  ])("formatSignedSeconds(%s)", (ms, text) => expect(formatSignedSeconds(ms)).toBe(text));

  it("rates read like seconds with their suffix", () => {
    expect(formatRate(216.4)).toBe("216 tok/s");
    expect(formatRate(53.26, true)).toBe("53.3/s");
    expect(formatRate(undefined)).toBe("—");
  });
});

describe("token counts", () => {
  it.each([
    [0, "-"],
    [987, "987"],
    [1234, "1.2k"],
    [2_500_000, "2.5M"],
  ])("formatTokens(%d)", (n, text) => expect(formatTokens(n)).toBe(text));

  it.each([
    [-5, "-"],
    [0, "-"],
    [999, "999"],
    [1234, "1.2k"],
    [9949, "9.9k"],
    [9960, "10k"],
    [45_678, "46k"],
    [999_499, "999k"],
    [999_500, "1.0M"],
    [12_400_000, "12M"],
    [1_500_000_000, "999M"],
  ])("formatTokensCompact(%d)", (n, text) => expect(formatTokensCompact(n)).toBe(text));

  it("signed compact counts", () => {
    expect(formatSignedTokensCompact(0)).toBe("0");
    expect(formatSignedTokensCompact(1234)).toBe("+1.2k");
    expect(formatSignedTokensCompact(-45_678)).toBe("-46k");
  });
});

describe("percent and quota figures", () => {
  it("ratios", () => {
    expect(formatRatioPercent(0.123)).toBe("12 %");
    expect(formatRatioPercent(0.004)).toBe("-");
    expect(formatPercent1(12.34)).toBe("12.3%");
    expect(formatPercent1(50)).toBe("50%");
  });

  it.each([
    [604_800, "7j"],
    [18_000, "5h"],
    [1_800, "30min"],
    [45, "45s"],
    [90, "90s"],
  ])("formatWindowSeconds(%d)", (s, text) => expect(formatWindowSeconds(s)).toBe(text));

  it("an epoch with its age, never negative", () => {
    expect(formatEpochWithAge(1_700_000_000, 1_700_000_042_400)).toBe("2023-11-14T22:13:20.000Z (42s)");
    expect(formatEpochWithAge(1_700_000_000, 1_699_999_000_000)).toMatch(/\(0s\)$/);
  });
});
