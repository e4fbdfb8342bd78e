// Saving a stored image to a file the user picks, and showing the saved file.
import { invoke } from "$lib/bridge";

const EXTENSIONS: Record<string, string> = { "image/png": "png", "image/jpeg": "jpg", "image/gif": "gif", "image/webp": "webp" };

export const extensionFor = (mediaType: string | null | undefined): string => EXTENSIONS[mediaType ?? ""] ?? "png";

/** The last component of the image's name, or a generic name with the type's extension. */
export function proposedFileName(name: string | null | undefined, mediaType: string | null | undefined): string {
  const last = (name ?? "").replace(/\\/g, "/").split("/").pop()!.trim();
  return last || `image-generee.${extensionFor(mediaType)}`;
}

/** Asks where to save and writes the bytes; null when the dialog was cancelled. */
export async function saveImageAs(blob: Blob, name: string | null | undefined, mediaType: string | null | undefined): Promise<string | null> {
  const extension = extensionFor(mediaType);
  const chosen = await invoke<string | null>("plugin:dialog|save", {
    options: { defaultPath: proposedFileName(name, mediaType), filters: [{ name: "Image", extensions: [extension] }] },
  });
  if (!chosen) return null;
  const bytes = new Uint8Array(await blob.arrayBuffer());
  await invoke("plugin:fs|write_file", { path: chosen, data: Array.from(bytes) });
  return chosen;
}

export const openSavedImage = (path: string) => invoke("plugin:opener|open_path", { path });
export const revealSavedImage = (path: string) => invoke("plugin:opener|reveal_item_in_dir", { path });

export interface GalleryItem {
  src: string;
  name: string;
  caption?: string;
}

/** The next index of a gallery, wrapping at both ends. */
export const galleryStep = (index: number, count: number, step: 1 | -1): number => (count > 0 ? (index + step + count) % count : 0);
