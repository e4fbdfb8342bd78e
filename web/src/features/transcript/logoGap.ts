// Where the next answer begins: the stored anchor of the bot's logo, in pixels from the top of the
// transcript's visible area, and the bounds a drag of the logo keeps to.
export const LOGO_ANCHOR_KEY = "zentrova.snapLogoAnchorPx";
export const LOGO_ANCHOR_DEFAULT = 8;
export const LOGO_ANCHOR_MAX = 2000;
/** Below this the pointer only clicked the logo. */
export const LOGO_DRAG_MIN_PX = 3;
export const LOGO_LIVE_MS = 1500;
const USER_GAP_PX = 64;

const clampAnchor = (n: number) => Math.round(Math.min(LOGO_ANCHOR_MAX, Math.max(0, n)));

export function readLogoAnchor(storage: Pick<Storage, "getItem"> | null = globalThis.localStorage ?? null): number {
  const raw = storage?.getItem(LOGO_ANCHOR_KEY);
  const n = raw === null || raw === undefined || raw.trim() === "" ? NaN : Number(raw);
  return Number.isFinite(n) ? clampAnchor(n) : LOGO_ANCHOR_DEFAULT;
}

export function writeLogoAnchor(value: number, storage: Pick<Storage, "setItem"> | null = globalThis.localStorage ?? null): number {
  const kept = Number.isFinite(value) ? clampAnchor(value) : LOGO_ANCHOR_DEFAULT;
  try {
    storage?.setItem(LOGO_ANCHOR_KEY, String(kept));
  } catch (err) {
    console.warn("[chat] ancre du logo non enregistrée:", err);
  }
  return kept;
}

/** Lowest the logo may be dragged to: room for a five-line user message and its gap above. */
export function logoDragFloor(lineHeight: number, bubblePadding: number): number {
  return Math.round(8 + 5 * lineHeight + bubblePadding + USER_GAP_PX);
}

/** The anchor a drag stands at, kept between the floor and the bottom of the visible area. */
export function dragAnchor(start: number, movedBy: number, floor: number, ceiling: number): number {
  return Math.round(Math.max(floor, Math.min(Math.max(floor, ceiling), start + movedBy)));
}

export const logoTitle = (dragging: number | null): string =>
  dragging === null ? "Attrape le logo pour choisir où commence la prochaine réponse" : `Relâche pour garder cette hauteur (${dragging}px)`;
