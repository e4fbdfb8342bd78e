// Number texts of the metric tables. Leading zeros become figure spaces (U+2007, as wide as a
// digit) so that columns of amounts stay aligned on their last digits.
export const FIGURE_SPACE = "\u2007";

export function padLeadingZeros(text: string): string {
  let out = "";
  let significant = false;
  for (const ch of text) {
    if (!significant && ch >= "1" && ch <= "9") significant = true;
    out += !significant && ch === "0" ? FIGURE_SPACE : ch;
  }
  return out;
}

const missing = (v: number | null | undefined): v is null | undefined => v === null || v === undefined;

/** Two decimals with padded zeros; "-" for zero; a tiny positive amount still shows as not zero. */
export function formatAmount(value: number): string {
  if (value === 0 || !Number.isFinite(value)) return "-";
  const fixed = value.toFixed(2);
  if (value > 0 && fixed === "0.00") return `${FIGURE_SPACE}.${FIGURE_SPACE}0`;
  return padLeadingZeros(fixed);
}

export function formatEuroCents(cents: number): string {
  return formatAmount(cents / 100);
}

function secondsLike(value: number, suffix: string): string {
  const magnitude = Math.abs(value);
  if (magnitude >= 100) return `${Math.round(value)}${suffix}`;
  if (magnitude >= 10) return `${value.toFixed(1)}${suffix}`;
  return `${formatAmount(value)}${suffix}`;
}

/** Seconds from milliseconds: "—" without a value, "-" for zero, "1.32s", "12.5s", "140s". */
export function formatSeconds(ms: number | null | undefined): string {
  if (missing(ms)) return "—";
  if (ms === 0 || !Number.isFinite(ms)) return "-";
  return secondsLike(ms / 1000, "s");
}

const signed = (value: number | null | undefined, format: (v: number) => string): string => {
  if (missing(value)) return "—";
  const text = format(Math.abs(value));
  if (!/[1-9]/.test(text)) return format(0);
  return (value < 0 ? "-" : "+") + text;
};

export function formatSignedSeconds(ms: number | null | undefined): string {
  return signed(ms, formatSeconds);
}

/** Tokens per second: "216 tok/s", or "216/s" in the short form. */
export function formatRate(rate: number | null | undefined, short = false): string {
  if (missing(rate)) return "—";
  if (rate === 0 || !Number.isFinite(rate)) return "-";
  return secondsLike(rate, short ? "/s" : " tok/s");
}

export function formatPair(main: string, paren?: string | null): string {
  return paren ? `${main} (${paren})` : main;
}

export function formatTokens(count: number): string {
  if (count === 0 || !Number.isFinite(count)) return "-";
  if (Math.abs(count) < 1000) return String(Math.round(count));
  if (Math.abs(count) >= 1_000_000) return `${padLeadingZeros((count / 1_000_000).toFixed(1))}M`;
  return `${padLeadingZeros((count / 1000).toFixed(1))}k`;
}

const oneDecimal = (value: number, unit: string) => {
  const text = value.toFixed(1);
  return text === "10.0" ? `10${unit}` : `${padLeadingZeros(text)}${unit}`;
};

/** Short counts for narrow columns: 987, 1.2k, 46k, 1.0M, 12M, 999M. */
export function formatTokensCompact(count: number): string {
  if (!(count > 0)) return "-";
  if (count < 1000) return String(Math.round(count));
  if (count < 10_000) return oneDecimal(count / 1000, "k");
  if (count < 999_500) return `${Math.round(count / 1000)}k`;
  const millions = count / 1_000_000;
  if (millions < 10) return oneDecimal(millions, "M");
  if (millions < 100) return `${Math.round(millions)}M`;
  return `${Math.min(999, Math.round(millions))}M`;
}

export function formatSignedTokensCompact(count: number): string {
  if (count === 0) return "0";
  return (count < 0 ? "-" : "+") + formatTokensCompact(Math.abs(count));
}

/** A ratio as a rounded percent: "12 %", "-" when it rounds to 0. */
export function formatRatioPercent(ratio: number | null | undefined): string {
  if (missing(ratio) || !Number.isFinite(ratio)) return "—";
  const percent = Math.round(ratio * 100);
  return percent === 0 ? "-" : `${percent} %`;
}

export function formatPercent1(percent: number): string {
  return `${Math.round(percent * 10) / 10}%`;
}

/** A quota window: "7j", "5h", "30min", "45s". */
export function formatWindowSeconds(seconds: number): string {
  if (seconds > 0 && seconds % 86_400 === 0) return `${seconds / 86_400}j`;
  if (seconds > 0 && seconds % 3_600 === 0) return `${seconds / 3_600}h`;
  if (seconds > 0 && seconds % 60 === 0) return `${seconds / 60}min`;
  return `${seconds}s`;
}

export function formatEpochWithAge(epochSeconds: number, nowMs = Date.now()): string {
  const age = Math.max(0, Math.round(nowMs / 1000 - epochSeconds));
  return `${new Date(epochSeconds * 1000).toISOString()} (${age}s)`;
}
