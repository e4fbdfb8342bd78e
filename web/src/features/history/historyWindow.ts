// Where the history dialog sits: its stored geometry, kept inside the window.
export const WINDOW_POSITION_KEY = "zvd_history_window_position_v1";

export interface Geometry {
  x: number;
  y: number;
  w: number;
  h: number;
}

/** The stored geometry, or null when there is none or it is not four numbers. */
export function readGeometry(raw: string | null): Geometry | null {
  try {
    const g = JSON.parse(raw ?? "null") as Partial<Geometry> | null;
    if (!g || ![g.x, g.y, g.w, g.h].every((v) => typeof v === "number" && Number.isFinite(v)) || g.w! <= 0 || g.h! <= 0) return null;
    return { x: g.x!, y: g.y!, w: g.w!, h: g.h! };
  } catch {
    return null;
  }
}

/** Each side at most the window's, the whole dialog inside the window. */
export function clampGeometry(g: Geometry, width: number, height: number): Geometry {
  const w = Math.min(g.w, width);
  const h = Math.min(g.h, height);
  return { w, h, x: Math.min(Math.max(0, g.x), width - w), y: Math.min(Math.max(0, g.y), height - h) };
}

/** Dragging starts on the header but never on its controls. */
export const startsDrag = (target: Element | null): boolean => !!target && !target.closest("button, input, label, select, textarea");
