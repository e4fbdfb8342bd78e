// Tool images: the transcript keeps image-store ids, the model gets base64 blocks.
import { chatPorts } from "$features/chat";
import type { ToolImage } from "./types";

export async function persistToolResultImages(images: readonly ToolImage[] | undefined): Promise<ToolImage[] | undefined> {
  if (!images?.length) return images ? [] : undefined;
  const store = chatPorts.images;
  const out: ToolImage[] = [];
  for (const img of images) {
    if (img.imgId) {
      out.push(img);
      continue;
    }
    if (!img.data || !store) {
      out.push(img);
      continue;
    }
    try {
      const mediaType = img.media_type ?? "image/png";
      const imgId = await store.putImage(store.base64ToBlob(img.data, mediaType), mediaType);
      const { data: _data, ...rest } = img;
      out.push({ ...rest, media_type: mediaType, imgId });
    } catch (err) {
      console.warn("[chat] persistToolResultImages failed, dropping image", err);
    }
  }
  return out;
}

export async function materializeToolImage(img: ToolImage): Promise<{ media_type: string; data: string } | null> {
  if (img.data) return { media_type: img.media_type ?? "image/png", data: img.data };
  const store = chatPorts.images;
  if (!img.imgId || !store) return null;
  const blob = await store.getImageBlob(img.imgId);
  if (!blob) {
    console.warn("[chat] materializeImage: imgId not found in IDB", img.imgId);
    return null;
  }
  return { media_type: img.media_type ?? blob.type ?? "image/png", data: await store.blobToBase64(blob) };
}
