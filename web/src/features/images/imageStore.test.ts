// @vitest-environment happy-dom
import "fake-indexeddb/auto";
import { afterEach, describe, expect, it } from "vitest";
import { IDBFactory } from "fake-indexeddb";
import {
  base64ToBlob,
  blobToBase64,
  deleteImage,
  gcImages,
  getImageBlob,
  getImageRecord,
  listImageIds,
  putImage,
  resetImageStoreForTests,
} from "./imageStore";

afterEach(async () => {
  await resetImageStoreForTests();
  (globalThis as any).indexedDB = new IDBFactory();
});

describe("the page image store", () => {
  it("stores bytes with their type and reads them back; an untyped blob is octet-stream", async () => {
    const id = await putImage(new Blob([new Uint8Array([1, 2, 3])], { type: "image/png" }));
    const record = await getImageRecord(id);
    expect(record).toMatchObject({ id, mimeType: "image/png", size: 3 });
    expect(record!.createdAt).toBeGreaterThan(0);
    const blob = await getImageBlob(id);
    expect(blob!.type).toBe("image/png");
    expect([...new Uint8Array(await blob!.arrayBuffer())]).toEqual([1, 2, 3]);
    const untyped = await putImage(new Blob([new Uint8Array([9])]));
    expect((await getImageRecord(untyped))!.mimeType).toBe("application/octet-stream");
    const explicit = await putImage(new Blob([new Uint8Array([9])], { type: "image/gif" }), "image/webp");
    expect((await getImageRecord(explicit))!.mimeType).toBe("image/webp");
  });

  it("answers null for an unknown id and deletes a missing id without error", async () => {
    expect(await getImageBlob("absent")).toBeNull();
    expect(await getImageRecord("absent")).toBeNull();
    await expect(deleteImage("absent")).resolves.toBeUndefined();
  });

  it("keeps exactly the kept set in a sweep", async () => {
    const a = await putImage(new Blob(["a"]));
    const b = await putImage(new Blob(["b"]));
    expect(await gcImages(new Set([a, b]))).toBe(0);
    expect(await gcImages(new Set([a]))).toBe(1);
    expect(await listImageIds()).toEqual([a]);
  });

  it("turns a blob into plain base64 and back into the same bytes", async () => {
    const text = await blobToBase64(new Blob([new Uint8Array([0, 255, 16, 32])], { type: "image/png" }));
    expect(text.startsWith("data:")).toBe(false);
    const back = base64ToBlob(text, "image/png");
    expect(back.type).toBe("image/png");
    expect([...new Uint8Array(await back.arrayBuffer())]).toEqual([0, 255, 16, 32]);
  });
});
