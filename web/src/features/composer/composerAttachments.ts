// Images and documents entering the composer by paste and drop. An image is what its type
// says: a type the models do not take (BMP, TIFF…) is re-encoded as PNG before it is attached.
import { attachDroppedFiles, backendDropDeps, readDroppedFiles, type AttachedDoc } from "$features/dropped-files";
import { setDataProfileEnabled } from "$features/file-kinds";
import { readBytes } from "$features/project-context";
import type { ComposerImage } from "$features/send-flow";

export const ACCEPTED_IMAGE_TYPES: ReadonlySet<string> = new Set(["image/png", "image/jpeg", "image/gif", "image/webp"]);
const TYPE_BY_EXTENSION: Record<string, string> = { png: "image/png", jpg: "image/jpeg", jpeg: "image/jpeg", gif: "image/gif", webp: "image/webp" };

export const DROP_READ_FAILED = "[Composer] Drop: lecture fichier échouée";
export const PASTE_READ_FAILED = "[Composer] Paste: image illisible";

const extensionOf = (path: string): string => /\.([^./\\]+)$/.exec(path)?.[1]?.toLowerCase() ?? "";
export const isImagePath = (path: string): boolean => extensionOf(path) in TYPE_BY_EXTENSION;
const nameOf = (path: string): string => path.split(/[\\/]/).filter(Boolean).at(-1) ?? path;

function toBase64(bytes: Uint8Array): string {
  let bin = "";
  for (let i = 0; i < bytes.length; i += 0x8000) bin += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(bin);
}

/** Decodes any image the browser can read and encodes it as PNG; null when it cannot be decoded. */
export async function reencodeAsPng(blob: Blob): Promise<Uint8Array | null> {
  try {
    const bitmap = await createImageBitmap(blob);
    const canvas = document.createElement("canvas");
    canvas.width = bitmap.width;
    canvas.height = bitmap.height;
    canvas.getContext("2d")!.drawImage(bitmap, 0, 0);
    bitmap.close?.();
    const png = await new Promise<Blob | null>((resolve) => canvas.toBlob(resolve, "image/png"));
    return png ? new Uint8Array(await png.arrayBuffer()) : null;
  } catch {
    return null;
  }
}

/** A pasted or dropped image file as an attachment; null when it cannot be read. */
export async function imageFromBlob(blob: Blob, name: string): Promise<ComposerImage | null> {
  try {
    if (ACCEPTED_IMAGE_TYPES.has(blob.type)) return { data: toBase64(new Uint8Array(await blob.arrayBuffer())), media_type: blob.type, name };
    const png = await reencodeAsPng(blob);
    return png ? { data: toBase64(png), media_type: "image/png", name } : null;
  } catch {
    return null;
  }
}

/** The clipboard's image files, attached; true when the paste held any (the caller cancels it). */
export async function pasteImages(store: { attachedImages: ComposerImage[] }, items: readonly DataTransferItem[], now: () => number = Date.now): Promise<number> {
  const files = items.filter((i) => i.kind === "file" && i.type.startsWith("image/")).map((i) => i.getAsFile()).filter((f): f is File => !!f);
  return attachImageFiles(store, files, now, PASTE_READ_FAILED);
}

export async function attachImageFiles(store: { attachedImages: ComposerImage[] }, files: readonly File[], now: () => number = Date.now, warning = PASTE_READ_FAILED): Promise<number> {
  let added = 0;
  for (const file of files) {
    const image = await imageFromBlob(file, file.name || `pasted-${now()}.png`);
    if (!image) {
      console.warn(warning, file.name);
      continue;
    }
    store.attachedImages = [...store.attachedImages, image];
    added++;
  }
  return added;
}

export interface DropPathDeps {
  readBytes(path: string): Promise<Uint8Array>;
  attachDocuments(paths: readonly string[]): Promise<unknown>;
}

// The user handed these files over: one outside the granted folders is asked, not refused.
export const backendDropPathDeps = (store: { convId: string; projectPath: string; attachedDocs: unknown[] }): DropPathDeps => ({
  readBytes: (path) => readBytes(store.projectPath, path, { convId: store.convId || null }),
  attachDocuments: (paths) => attachDroppedFiles(store, paths),
});

/** Files dropped on the window by path: every path to the document reader, then the images. */
export async function attachDroppedPaths(store: { attachedImages: ComposerImage[] }, paths: readonly string[], deps: DropPathDeps): Promise<void> {
  if (!paths.length) return;
  try {
    await deps.attachDocuments(paths);
  } catch (err) {
    console.warn(DROP_READ_FAILED, err);
  }
  for (const path of paths.filter(isImagePath)) {
    try {
      const bytes = await deps.readBytes(path);
      store.attachedImages = [...store.attachedImages, { data: toBase64(bytes), media_type: TYPE_BY_EXTENSION[extensionOf(path)]!, name: nameOf(path) }];
    } catch (err) {
      console.warn(DROP_READ_FAILED, path, err);
    }
  }
}

/** The shell's drag-and-drop of files on the window, with their paths. */
export const DRAG_DROP_EVENT = "shell://drag-drop";
export interface DragDropPayload {
  type: "enter" | "over" | "drop" | "leave";
  paths?: string[];
}

export interface DropStore {
  convId: string;
  projectPath: string;
  attachedImages: ComposerImage[];
  attachedDocs: unknown[];
}

/**
 * The composer's paste and drops: images pasted or dropped on the page, files dropped on the
 * window (with their paths), and a document read whole after its profile. A drop counts only
 * where the composer may take it (its tab shows, no dialog over it).
 */
export function createComposerDrops(store: DropStore, ports: { allowed(): boolean; setDragOver(over: boolean): void }) {
  function readAll(doc: AttachedDoc): void {
    void readDroppedFiles([doc.path], store.convId || null, true, backendDropDeps(store.projectPath)).then(([read]) => {
      if (read) store.attachedDocs = (store.attachedDocs as AttachedDoc[]).map((d) => (d === doc ? read : d));
    });
  }
  return {
    async paste(event: ClipboardEvent): Promise<void> {
      const items = [...(event.clipboardData?.items ?? [])];
      if (!items.some((i) => i.kind === "file" && i.type.startsWith("image/"))) return;
      event.preventDefault();
      await pasteImages(store, items);
    },
    pageDrag(event: DragEvent): void {
      if (!ports.allowed() || !event.dataTransfer?.types.includes("Files")) return;
      event.preventDefault();
      ports.setDragOver(event.type !== "dragleave");
    },
    async pageDrop(event: DragEvent): Promise<void> {
      ports.setDragOver(false);
      if (!ports.allowed() || !event.dataTransfer?.files.length) return;
      event.preventDefault();
      const images = [...event.dataTransfer.files].filter((f) => f.type.startsWith("image/"));
      await attachImageFiles(store, images, Date.now, DROP_READ_FAILED);
    },
    shellDrop(payload: DragDropPayload): void {
      if (payload.type === "enter" || payload.type === "over") return ports.setDragOver(ports.allowed());
      ports.setDragOver(false);
      if (payload.type !== "drop" || !ports.allowed()) return;
      void attachDroppedPaths(store, payload.paths ?? [], backendDropPathDeps(store));
    },
    readAll,
    /** Documents are read whole from now on, those skipped here first. */
    readAlways(): void {
      setDataProfileEnabled(true);
      for (const d of store.attachedDocs as AttachedDoc[]) if (d.doc?.skipped) readAll(d);
    },
  };
}
