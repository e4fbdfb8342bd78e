// Message text size and line height, written on the root as `--font-size-msg` and `--line-height`.
import { settings } from "$lib/settings";

interface Metric {
  key: string;
  min: number;
  max: number;
  fallback: number;
  step: number;
  decimals: number;
  property: string;
  css: (value: number) => string;
}

const TEXT_SIZE: Metric = { key: "zvd_text_size", min: 10, max: 22, fallback: 13, step: 1, decimals: 0, property: "--font-size-msg", css: (v) => `${v}px` };
const LINE_HEIGHT: Metric = { key: "zvd_line_height", min: 1, max: 2.4, fallback: 1.05, step: 0.05, decimals: 2, property: "--line-height", css: (v) => String(v) };

const round = (value: number, decimals: number) => Number(value.toFixed(decimals));

/** The stored value of a setting in a range, or the fallback when absent, unreadable or outside it. */
export function storedNumberIn(key: string, min: number, max: number, fallback: number): number {
  const raw = settings.getItem(key);
  if (raw === null || raw.trim() === "") return fallback;
  const n = Number(raw);
  return Number.isFinite(n) && n >= min && n <= max ? n : fallback;
}

const read = (m: Metric) => storedNumberIn(m.key, m.min, m.max, m.fallback);

function write(m: Metric, value: number): number {
  const next = round(Math.min(m.max, Math.max(m.min, value)), m.decimals);
  if (next === m.fallback) settings.removeItem(m.key);
  else settings.setItem(m.key, String(next));
  document.documentElement.style.setProperty(m.property, m.css(next));
  return next;
}

export const increaseTextSize = () => write(TEXT_SIZE, read(TEXT_SIZE) + TEXT_SIZE.step);
export const decreaseTextSize = () => write(TEXT_SIZE, read(TEXT_SIZE) - TEXT_SIZE.step);
export const resetTextSize = () => write(TEXT_SIZE, TEXT_SIZE.fallback);
export const increaseLineHeight = () => write(LINE_HEIGHT, read(LINE_HEIGHT) + LINE_HEIGHT.step);
export const decreaseLineHeight = () => write(LINE_HEIGHT, read(LINE_HEIGHT) - LINE_HEIGHT.step);
export const resetLineHeight = () => write(LINE_HEIGHT, LINE_HEIGHT.fallback);

export function applyTextSizeAtBoot(): void {
  const style = document.documentElement.style;
  for (const m of [TEXT_SIZE, LINE_HEIGHT]) style.setProperty(m.property, m.css(round(read(m), m.decimals)));
}
