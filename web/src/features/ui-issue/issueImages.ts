// The report's pictures: a capture that is too large is scaled down, and several images become
// one PNG stacked top to bottom. Every failure keeps what was there.
import { base64ToBlob, blobToBase64 } from "$features/images";
import type { ImageDraft, ImageKind } from "./issueReport";
import { base64Bytes } from "./issueReport";

export const REDUCE_ABOVE_BYTES = 1_500_000;
export const FIRST_LONGEST_SIDE = 2200;
export const MIN_LONGEST_SIDE = 800;
export const REDUCTION_STEP = 0.75;
export const MAX_REDUCTION_TRIES = 6;
export const STITCH_GAP = 8;
export const FALLBACK_BACKGROUND = "#1c2249";

/**
 * The reduction's loop over an encoder: first a longest side of 2200 pixels, then 0.75 of the
 * scale each time while the result is still too large and its longest side above 800; null when
 * six tries were not enough.
 */
export async function reduceWith<T>(width: number, height: number, encode: (w: number, h: number) => Promise<{ bytes: number; value: T }>): Promise<T | null> {
  const longest = Math.max(width, height);
  let scale = Math.min(1, FIRST_LONGEST_SIDE / longest);
  for (let tries = 0; tries < MAX_REDUCTION_TRIES; tries++) {
    const w = Math.max(1, Math.round(width * scale));
    const h = Math.max(1, Math.round(height * scale));
    const out = await encode(w, h);
    if (out.bytes <= REDUCE_ABOVE_BYTES || Math.max(w, h) <= MIN_LONGEST_SIDE) return out.value;
    scale *= REDUCTION_STEP;
  }
  return null;
}

function canvasOf(width: number, height: number): { canvas: HTMLCanvasElement; ctx: CanvasRenderingContext2D } {
  const canvas = document.createElement("canvas");
  canvas.width = width;
  canvas.height = height;
  const ctx = canvas.getContext("2d");
  if (!ctx) throw new Error("canvas 2d indisponible");
  return { canvas, ctx };
}

async function pngOf(canvas: HTMLCanvasElement): Promise<string> {
  const blob = await new Promise<Blob | null>((resolve) => canvas.toBlob(resolve, "image/png"));
  if (!blob) throw new Error("encodage PNG impossible");
  return blobToBase64(blob);
}

const decode = (b64: string): Promise<ImageBitmap> => createImageBitmap(base64ToBlob(b64, "image/png"));

/** A window capture over 1,500,000 bytes, made smaller; the image as it was on any failure. */
export async function reduceImage(image: ImageDraft): Promise<ImageDraft> {
  if (image.bytes <= REDUCE_ABOVE_BYTES) return image;
  try {
    const bitmap = await decode(image.imageB64);
    try {
      const b64 = await reduceWith(bitmap.width, bitmap.height, async (w, h) => {
        const { canvas, ctx } = canvasOf(w, h);
        ctx.drawImage(bitmap, 0, 0, w, h);
        const value = await pngOf(canvas);
        return { bytes: base64Bytes(value), value };
      });
      return b64 === null ? image : { ...image, imageB64: b64, bytes: base64Bytes(b64) };
    } finally {
      bitmap.close();
    }
  } catch (err) {
    console.warn("[ui-issue] image reduction failed:", err);
    return image;
  }
}

/** None, the one image, or all of them stacked and centred on the page's background. */
export async function composeImages(images: readonly ImageDraft[], background: string): Promise<{ b64: string; kind: ImageKind | "none" }> {
  if (images.length === 0) return { b64: "", kind: "none" };
  if (images.length === 1) return { b64: images[0]!.imageB64, kind: images[0]!.imageKind };
  const kind: ImageKind = images.every((i) => i.imageKind === "screenshot") ? "screenshot" : "upload";
  const bitmaps: ImageBitmap[] = [];
  try {
    for (const image of images) bitmaps.push(await createImageBitmap(base64ToBlob(image.imageB64, "image/png")));
    const width = Math.max(...bitmaps.map((b) => b.width));
    const height = bitmaps.reduce((sum, b) => sum + b.height, 0) + STITCH_GAP * (bitmaps.length - 1);
    const { canvas, ctx } = canvasOf(width, height);
    ctx.fillStyle = background || FALLBACK_BACKGROUND;
    ctx.fillRect(0, 0, width, height);
    let y = 0;
    for (const b of bitmaps) {
      ctx.drawImage(b, Math.floor((width - b.width) / 2), y);
      y += b.height + STITCH_GAP;
    }
    return { b64: await pngOf(canvas), kind };
  } finally {
    for (const b of bitmaps) b.close();
  }
}

/** The page's background colour, else the fallback. */
export function pageBackground(el: Element | null = document.querySelector("main")): string {
  const colour = el ? getComputedStyle(el).backgroundColor : "";
  return colour && colour !== "transparent" && colour !== "rgba(0, 0, 0, 0)" ? colour : FALLBACK_BACKGROUND;
}

/** The in-page picture of the main element when the window capture failed. */
export async function renderMainElement(): Promise<string> {
  const main = document.querySelector("main");
  if (!(main instanceof HTMLElement)) throw new Error("élément principal absent");
  await document.fonts?.ready;
  await new Promise<void>((r) => requestAnimationFrame(() => requestAnimationFrame(() => r())));
  const { toPng } = await import("html-to-image");
  const url = await toPng(main, {
    pixelRatio: Math.max(window.devicePixelRatio || 1, 2),
    backgroundColor: pageBackground(main),
    width: main.clientWidth,
    height: main.clientHeight,
  });
  const comma = url.indexOf(",");
  if (!url.startsWith("data:image/png") || comma < 0) throw new Error("rendu vide");
  return url.slice(comma + 1);
}
