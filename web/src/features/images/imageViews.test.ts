// @vitest-environment happy-dom
import "fake-indexeddb/auto";
import { afterEach, describe, expect, it, vi } from "vitest";
import { flushSync, mount, unmount } from "svelte";
import { installFakeShell, type FakeShell } from "$lib/testing/fakeShell";
import ImagePreviewOverlay from "./ImagePreviewOverlay.svelte";
import ImageResultView from "./ImageResultView.svelte";
import { extensionFor, proposedFileName } from "./imageSave";
import { putImage, resetImageStoreForTests } from "./imageStore";

let shell: FakeShell | null = null;
afterEach(async () => {
  shell?.uninstall();
  shell = null;
  document.body.innerHTML = "";
  await resetImageStoreForTests();
});

describe("image views", () => {
  it.each([
    ["dossier/sous/capture.png", "image/png", "capture.png", "png"],
    ["C:\\Users\\u\\photo.jpg", "image/jpeg", "photo.jpg", "jpg"],
    ["  ", "image/svg+xml", "image-generee.png", "png"],
    [undefined, "image/webp", "image-generee.webp", "webp"],
  ])("proposes %j as %s", (name, type, proposed, ext) => {
    expect(proposedFileName(name, type)).toBe(proposed);
    expect(extensionFor(type)).toBe(ext);
  });

  it("steps through a gallery of three, wrapping from the first to the third", () => {
    const onClose = vi.fn();
    const gallery = ["a", "b", "c"].map((n) => ({ src: `data:image/png;base64,${n}`, name: n }));
    const view = mount(ImagePreviewOverlay, { target: document.body, props: { src: "", name: "a", gallery, start: 0, onClose } });
    flushSync();
    expect(document.body.classList.contains("image-preview-open")).toBe(true);
    const dialog = document.querySelector('[role="dialog"]') as HTMLElement;
    dialog.dispatchEvent(new KeyboardEvent("keydown", { key: "ArrowLeft", bubbles: true }));
    flushSync();
    expect(dialog.getAttribute("aria-label")).toBe("Aperçu de c");
    expect(dialog.textContent).toContain("c · 3/3");
    dialog.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));
    expect(onClose).toHaveBeenCalledOnce();
    unmount(view);
    expect(document.body.classList.contains("image-preview-open")).toBe(false);
  });

  it("saves a stored image where the user chose and then offers to open it", async () => {
    const written: any[] = [];
    shell = installFakeShell({
      "plugin:dialog|save": ({ options }) => {
        expect(options).toEqual({ defaultPath: "plan.png", filters: [{ name: "Image", extensions: ["png"] }] });
        return "/tmp/plan.png";
      },
      "plugin:fs|write_file": (args) => void written.push(args),
      "plugin:opener|open_path": () => {
        throw "aucune application";
      },
    });
    const id = await putImage(new Blob([new Uint8Array([7, 8])], { type: "image/png" }));
    (URL as any).createObjectURL ??= () => "blob:x";
    mount(ImageResultView, { target: document.body, props: { imgId: id, mediaType: "image/png", name: "docs/plan.png" } });
    await vi.waitFor(() => expect((document.querySelector(".image-thumb img") as HTMLImageElement | null)?.src).toBeTruthy());
    const button = (label: string) => [...document.querySelectorAll("button")].find((b) => b.textContent === label)!;
    button("Enregistrer sous…").click();
    await vi.waitFor(() => expect(document.body.textContent).toContain("Enregistrée : /tmp/plan.png"));
    expect(written).toEqual([{ path: "/tmp/plan.png", data: [7, 8] }]);
    button("Ouvrir").click();
    await vi.waitFor(() => expect(document.querySelector('[role="alert"]')?.textContent).toBe("Ouverture impossible : aucune application"));
  });
});
