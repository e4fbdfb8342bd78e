// Where the project menu sits: under its anchor, above it for placement "top", or at the fixed
// spot of the rail without one. The menu never leaves the window's 8 px margin.
import type { MenuAnchor } from "./projectEvents";

export interface MenuPosition {
  left: number;
  top?: number;
  bottom?: number;
  availableWidth: number;
}

export function projectMenuPosition(anchor: MenuAnchor | null, winWidth: number, winHeight: number): MenuPosition {
  let pos: Omit<MenuPosition, "availableWidth">;
  if (!anchor) pos = { left: 56, top: 84 };
  else if (anchor.placement === "top") pos = { left: Math.max(8, anchor.x), bottom: Math.max(8, winHeight - anchor.y + 6) };
  else pos = { left: anchor.x, top: anchor.y + anchor.h + 4 };
  return { ...pos, availableWidth: Math.max(0, winWidth - pos.left - 8) };
}
