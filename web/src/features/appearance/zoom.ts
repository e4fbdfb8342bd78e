// The zoom of the whole web view, through the shell's zoom operation; stored as `zvd_zoom`.
import { getCurrentWindow, type ShellWindow } from "$lib/bridge";
import { settings } from "$lib/settings";
import { storedNumberIn } from "./textSize.ts";

export const ZOOM_KEY = "zvd_zoom";
const ZOOM_MIN = 0.1;
const ZOOM_MAX = 4;
const ZOOM_STEP = 0.1;

export function storedZoom(): number {
  return Math.round(storedNumberIn(ZOOM_KEY, ZOOM_MIN, ZOOM_MAX, 1) * 10) / 10;
}

async function changeZoom(target: (current: number) => number, failure: string, win: ShellWindow): Promise<number> {
  const current = storedZoom();
  const next = Math.round(Math.min(ZOOM_MAX, Math.max(ZOOM_MIN, target(current))) * 10) / 10;
  try {
    await win.setZoom(next);
  } catch (err) {
    console.warn(failure, err);
    return current;
  }
  if (next === 1) settings.removeItem(ZOOM_KEY);
  else settings.setItem(ZOOM_KEY, String(next));
  return next;
}

export const zoomInterfaceIn = (win: ShellWindow = getCurrentWindow()) => changeZoom((z) => z + ZOOM_STEP, "[zoom] increase failed", win);
export const zoomInterfaceOut = (win: ShellWindow = getCurrentWindow()) => changeZoom((z) => z - ZOOM_STEP, "[zoom] decrease failed", win);
export const resetInterfaceZoom = (win: ShellWindow = getCurrentWindow()) => changeZoom(() => 1, "[zoom] reset failed", win);

/** Applies the stored zoom when it is not 1; the caller decides what a failure means. */
export async function applyZoomAtBoot(win: ShellWindow = getCurrentWindow()): Promise<void> {
  const zoom = storedZoom();
  if (zoom !== 1) await win.setZoom(zoom);
}
