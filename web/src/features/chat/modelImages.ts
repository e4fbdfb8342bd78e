// Images as the model receives them: read from the page image store when needed and, for large
// screenshots, re-encoded as a smaller JPEG when that is actually shorter.
import { isPerfOn } from "./env";
import { materializeImage, type ImageRef } from "./toModelMessages";

export const DOWNSCALE_MIN_BASE64 = 400_000;
export const MODEL_IMAGE_MAX_SIDE = 1568;
const CACHE_MAX = 32;

export function scaledSize(width: number, height: number): { width: number; height: number } {
  const k = Math.min(1, MODEL_IMAGE_MAX_SIDE / Math.max(width, height));
  return { width: Math.max(1, Math.round(width * k)), height: Math.max(1, Math.round(height * k)) };
}

/** Decodes, scales onto white and encodes as JPEG 0.82; null when the page cannot draw. */
export type ImageReencoder = (base64: string, mediaType: string) => Promise<string | null>;

const browserReencoder: ImageReencoder = async (base64, mediaType) => {
  const bytes = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
  const bitmap = await createImageBitmap(new Blob([bytes], { type: mediaType }));
  const { width, height } = scaledSize(bitmap.width, bitmap.height);
  const canvas: OffscreenCanvas | HTMLCanvasElement =
    typeof OffscreenCanvas !== "undefined" ? new OffscreenCanvas(width, height) : Object.assign(document.createElement("canvas"), { width, height });
  const ctx = canvas.getContext("2d") as CanvasRenderingContext2D | OffscreenCanvasRenderingContext2D | null;
  if (!ctx) return null;
  ctx.fillStyle = "#ffffff";
  ctx.fillRect(0, 0, width, height);
  ctx.drawImage(bitmap, 0, 0, width, height);
  const blob =
    "convertToBlob" in canvas
      ? await canvas.convertToBlob({ type: "image/jpeg", quality: 0.82 })
      : await new Promise<Blob | null>((r) => (canvas as HTMLCanvasElement).toBlob(r, "image/jpeg", 0.82));
  if (!blob) return null;
  const buf = new Uint8Array(await blob.arrayBuffer());
  let bin = "";
  for (let i = 0; i < buf.length; i += 0x8000) bin += String.fromCharCode(...buf.subarray(i, i + 0x8000));
  return btoa(bin);
};

let reencode: ImageReencoder | null = typeof createImageBitmap === "function" ? browserReencoder : null;
export function setImageReencoder(next: ImageReencoder | null): void {
  reencode = next;
}

const cache = new Map<string, { data: string; media_type: string }>();

export async function downscaleImageForModel(
  img: { data: string; media_type: string },
  imgId?: string,
): Promise<{ data: string; media_type: string }> {
  if (!isPerfOn("perf_model_image_downscale") || img.data.length < DOWNSCALE_MIN_BASE64 || img.media_type === "image/gif" || !reencode)
    return img;
  const key = imgId ?? `${img.data.length}:${img.data.slice(0, 64)}:${img.data.slice(-64)}`;
  const hit = cache.get(key);
  if (hit) return hit;
  let result = img;
  try {
    const jpeg = await reencode(img.data, img.media_type);
    if (jpeg && jpeg.length < img.data.length) result = { data: jpeg, media_type: "image/jpeg" };
  } catch {
    console.warn("[images] réduction pour le modèle impossible, original envoyé");
  }
  cache.set(key, result);
  if (cache.size > CACHE_MAX) cache.delete(cache.keys().next().value!);
  return result;
}

export async function materializeImageForModel(ref: ImageRef): Promise<{ data: string; media_type: string } | null> {
  const img = await materializeImage(ref);
  return img ? downscaleImageForModel(img, ref.imgId) : null;
}
