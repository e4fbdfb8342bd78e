// The page's image store: message pictures live in one IndexedDB database by id, and
// conversations carry only the id. The connection is opened on first use and shared.
import type { ImageStorePort, StoredImage } from "$features/chat";

export const IMAGE_DB_NAME = "zentrova-images";
export const IMAGE_DB_VERSION = 1;
export const IMAGE_STORE_NAME = "images";

let connection: Promise<IDBDatabase> | null = null;

function open(): Promise<IDBDatabase> {
  connection ??= new Promise<IDBDatabase>((resolve, reject) => {
    const request = indexedDB.open(IMAGE_DB_NAME, IMAGE_DB_VERSION);
    request.onupgradeneeded = () => {
      const db = request.result;
      if (!db.objectStoreNames.contains(IMAGE_STORE_NAME)) db.createObjectStore(IMAGE_STORE_NAME, { keyPath: "id" });
    };
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(request.error);
  }).catch((err) => {
    // A failed open is retried by the next call.
    connection = null;
    throw err;
  });
  return connection;
}

function requestOf<T>(request: IDBRequest<T>): Promise<T> {
  return new Promise((resolve, reject) => {
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(request.error);
  });
}

async function read<T>(run: (store: IDBObjectStore) => IDBRequest<T>): Promise<T> {
  const db = await open();
  return requestOf(run(db.transaction(IMAGE_STORE_NAME, "readonly").objectStore(IMAGE_STORE_NAME)));
}

/** Runs a write in its own transaction and settles once the transaction completed. */
async function write(run: (store: IDBObjectStore) => void): Promise<void> {
  const db = await open();
  await new Promise<void>((resolve, reject) => {
    const tx = db.transaction(IMAGE_STORE_NAME, "readwrite");
    tx.oncomplete = () => resolve();
    tx.onerror = () => reject(tx.error);
    tx.onabort = () => reject(tx.error ?? new Error("transaction aborted"));
    run(tx.objectStore(IMAGE_STORE_NAME));
  });
}

export function newImageId(): string {
  if (typeof crypto !== "undefined" && typeof crypto.randomUUID === "function") return crypto.randomUUID();
  return `img-${Math.random().toString(36).slice(2)}-${Date.now().toString(36)}`;
}

function bytesOf(blob: Blob): Promise<ArrayBuffer> {
  if (typeof blob.arrayBuffer === "function") return blob.arrayBuffer();
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(reader.result as ArrayBuffer);
    reader.onerror = () => reject(new Error("FileReader error"));
    reader.readAsArrayBuffer(blob);
  });
}

export async function putImage(blob: Blob, mediaType?: string): Promise<string> {
  const id = newImageId();
  const buffer = await bytesOf(blob);
  const record: StoredImage = {
    id,
    buffer,
    mimeType: mediaType || blob.type || "application/octet-stream",
    size: buffer.byteLength,
    createdAt: Date.now(),
  };
  await write((store) => store.put(record));
  return id;
}

export async function getImageRecord(id: string): Promise<StoredImage | null> {
  return ((await read((store) => store.get(id))) as StoredImage | undefined) ?? null;
}

export async function getImageBlob(id: string): Promise<Blob | null> {
  const record = await getImageRecord(id);
  return record ? new Blob([record.buffer], { type: record.mimeType }) : null;
}

export async function deleteImage(id: string): Promise<void> {
  await write((store) => store.delete(id));
}

export async function listImageIds(): Promise<string[]> {
  return ((await read((store) => store.getAllKeys())) as IDBValidKey[]).map(String);
}

export async function gcImages(keep: ReadonlySet<string>): Promise<number> {
  let deleted = 0;
  for (const id of await listImageIds()) {
    if (keep.has(id)) continue;
    await deleteImage(id);
    deleted += 1;
  }
  return deleted;
}

export function base64ToBlob(data: string, type: string): Blob {
  const binary = atob(data);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return new Blob([bytes], { type });
}

export function blobToBase64(blob: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => {
      const text = String(reader.result ?? "");
      const comma = text.indexOf(",");
      resolve(comma >= 0 ? text.slice(comma + 1) : text);
    };
    reader.onerror = () => reject(new Error("FileReader error"));
    reader.readAsDataURL(blob);
  });
}

export const imageStore: ImageStorePort = {
  putImage,
  getImageRecord,
  getImageBlob,
  deleteImage,
  listImageIds,
  gcImages,
  base64ToBlob,
  blobToBase64,
};

/** Test seam: close and forget the connection. */
export async function resetImageStoreForTests(): Promise<void> {
  const db = await connection?.catch(() => null);
  db?.close();
  connection = null;
}
