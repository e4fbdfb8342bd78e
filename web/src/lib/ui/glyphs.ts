// The shell's small outline icons, each one 16 × 16 path, and the accessible-name rule.
export const GLYPH_PATHS = {
  trash: "M3 4h10M6 4V2.5h4V4M4.5 4l.7 9.5h5.6l.7-9.5M7 6.5v5M9 6.5v5",
  archive: "M2 3h12v3H2zM3 6v7.5h10V6M6.5 8.5h3",
  star: "M8 1.8l1.9 3.9 4.3.6-3.1 3 .7 4.3L8 11.6l-3.8 2 .7-4.3-3.1-3 4.3-.6z",
  edit: "M10.8 2.2l3 3L6 13H3v-3zM9.3 3.7l3 3",
  lock: "M4 7h8v6.5H4zM5.5 7V5a2.5 2.5 0 0 1 5 0v2",
  circle: "M8 2a6 6 0 1 0 0 12A6 6 0 1 0 8 2z",
  warning: "M8 1.8l6.5 11.7h-13zM8 6v3.6M8 11.3v.4",
} as const;

export type GlyphName = keyof typeof GLYPH_PATHS;

/** The icon's accessibility: a non-blank label names it, none hides it; a blank one is refused. */
export function glyphA11y(name: string, label: string | undefined): { role?: "img"; title?: string; hidden: boolean } {
  if (label === undefined) return { hidden: true };
  if (!label.trim()) {
    console.error(`UiGlyph « ${name} » : label vide refusé`);
    return { hidden: true };
  }
  return { role: "img", title: label, hidden: false };
}
