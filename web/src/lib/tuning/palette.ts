// Colour references of the tuning registry: "#rrggbb", a pair id, "role:<id>", or "none".
export type ThemeMode = "light" | "dark";

const ROLES: Record<string, [dark: string, light: string]> = {
  "fond-page": ["#0c101c", "#E8ECF4"],
  "texte-principal": ["#778bc0", "#1c2249"],
  "texte-secondaire": ["#9BB5FA", "#404c7d"],
  "texte-ia": ["#9BB5FA", "#9BB5FA"],
  cta: ["#3B755F", "#3B755F"],
  succes: ["#86efac", "#166534"],
  erreur: ["#fca5a5", "#991b1b"],
  "action-demandee": ["#e2e386", "#e2e386"],
  "surface-secondaire": ["#252a4a", "#c2d1f0"],
};

const PAIRS: Record<string, [dark: string, light: string]> = {
  "ke-bleu-clair": ["#778bc0", "#9BB5FA"],
  "ke-bleu-moyen": ["#404c7d", "#c2d1f0"],
  "ke-bleu-fonce": ["#1c2249", "#778bc0"],
  "ke-bleu-dark": ["#0c101c", "#E8ECF4"],
  "ke-bleu-pale": ["#9BB5FA", "#9BB5FA"],
  "ke-vert": ["#3B755F", "#86efac"],
  "ke-vert-hover": ["#2d5c4a", "#4ade80"],
  "ke-jaune": ["#e2e386", "#e2e386"],
  "ke-rouge": ["#f25252", "#fca5a5"],
  "ke-gris-bleu": ["#7C98B6", "#c2d1f0"],
  "ke-fond-light": ["#E8ECF4", "#E8ECF4"],
  "bg-secondary": ["#252a4a", "#E8ECF4"],
  "bg-chat": ["#2a3055", "#c2d1f0"],
};

/** The hex colour of a reference in a theme mode, or null for "none" and unknown references. */
export function resolvePaletteColor(ref: string, mode: ThemeMode): string | null {
  const text = ref.trim();
  if (/^#[0-9a-fA-F]{6}$/.test(text)) return text;
  const pick = (pair: [string, string] | undefined) => (pair ? (mode === "dark" ? pair[0] : pair[1]) : null);
  if (text.startsWith("role:")) return pick(ROLES[text.slice(5)]);
  return pick(PAIRS[text]);
}

export function rgba(hex: string, alphaPercent: number): string {
  const n = parseInt(hex.slice(1), 16);
  const a = Math.max(0, Math.min(100, alphaPercent)) / 100;
  return `rgba(${(n >> 16) & 255}, ${(n >> 8) & 255}, ${n & 255}, ${Number(a.toFixed(2))})`;
}

/** The current look: an explicit `data-theme` wins, else the system colour scheme. */
export function currentThemeMode(): ThemeMode {
  if (typeof document === "undefined") return "dark";
  const explicit = document.documentElement.getAttribute("data-theme");
  if (explicit === "light" || explicit === "dark") return explicit;
  try {
    return matchMedia("(prefers-color-scheme: dark)").matches ? "dark" : "light";
  } catch {
    // Without a readable system scheme the dark look is the default.
    return "dark";
  }
}
