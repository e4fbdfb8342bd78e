// The conversation chrome fading over the messages: the composer and statusline rows follow the
// message list's chrome progress p (0 shown, 1 collapsed).

export interface ChromeRows {
  composer: string;
  statusline: string;
  /** The statusline row is out of reach once fully collapsed. */
  statuslineInert: boolean;
  ghost: boolean;
}

const num = (n: number) => String(Math.round(n * 1000) / 1000);

export function chromeRows(p: number, hasMessages: boolean): ChromeRows {
  if (!hasMessages) return { composer: "", statusline: "", statuslineInert: false, ghost: false };
  const q = Math.min(1, Math.max(0, p));
  return {
    composer: [
      `--chrome-progress: ${num(q)}`,
      `--chrome-normal: ${num((1 - q) * 100)}%`,
      `--chrome-ghost: ${num(q * 100)}%`,
      `--composer-glass-blur: ${num(22 * (1 - q))}px`,
      `--composer-glass-alpha: ${num(42 - 29 * q)}%`,
    ].join("; "),
    statusline: [`--statusline-glass-blur: ${num(32 * (1 - q))}px`, `--statusline-glass-alpha: ${num(62 - 44 * q)}%`].join("; "),
    statuslineInert: q >= 1,
    ghost: q > 0,
  };
}
