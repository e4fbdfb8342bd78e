// Files the shell hands over by path (a drop on the window): images attached with their bytes,
// documents to the dropped-files reader, each read by the real back end through `zv-invoke`
// inside the project's granted folder.
import { afterAll, afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { installFakeShell, type FakeShell } from "$lib/testing/fakeShell";
import { invokeBackEnd } from "$lib/testing/zvInvoke";
import type { ComposerImage } from "$features/send-flow";
import { consentQueue } from "$features/project-context";
import { attachDroppedPaths, backendDropPathDeps, DROP_READ_FAILED } from "./composerAttachments";

// The first bytes of a PNG and a few more: the attachment carries them unchanged.
const PNG = Uint8Array.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0, 0, 0, 13, 0x49, 0x48, 0x44, 0x52, 1, 2, 3, 255]);

let home = "";
let project = "";
let shell: FakeShell;

beforeAll(() => {
  home = mkdtempSync(join(tmpdir(), "zv-drop-"));
  project = join(home, "projet");
  mkdirSync(project, { recursive: true });
  writeFileSync(join(project, "capture écran.png"), PNG);
  writeFileSync(join(project, "ventes.csv"), "mois,total\njanvier,10\n");
  const backEnd = (name: string) => (args: unknown) => invokeBackEnd(name, args, home);
  // The project's folder is granted, as the consent card's "dossier" answer leaves it.
  invokeBackEnd("fs_permissions_grant", { input: { project_path: project, target_path: project, kind: "dir" } }, home);
  writeFileSync(join(home, "ailleurs.png"), PNG);
  shell = installFakeShell({
    // The shell's own file access covers none of these folders here: the reads go to the scoped back end.
    "plugin:fs|read_file": (args: unknown) => {
      throw `forbidden path: ${(args as { path: string }).path}`;
    },
    read_file_scoped_b64: backEnd("read_file_scoped_b64"),
    fs_permissions_grant: backEnd("fs_permissions_grant"),
    fs_permissions_revoke: backEnd("fs_permissions_revoke"),
  });
});
afterAll(() => {
  shell.uninstall();
  rmSync(home, { recursive: true, force: true });
});
afterEach(() => vi.restoreAllMocks());

describe("files dropped on the window by path", () => {
  it("attaches the images with their bytes and hands every path to the document reader; an unreadable image is skipped", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const store = { convId: "", projectPath: project, attachedDocs: [] as unknown[], attachedImages: [] as ComposerImage[] };
    const image = join(project, "capture écran.png");
    const doc = join(project, "ventes.csv");
    const missing = join(project, "absente.jpg");
    await attachDroppedPaths(store, [image, doc, missing], backendDropPathDeps(store));

    expect(store.attachedImages).toEqual([{ data: Buffer.from(PNG).toString("base64"), media_type: "image/png", name: "capture écran.png" }]);
    expect(store.attachedDocs.map((d) => (d as { path: string }).path)).toEqual([doc]);
    expect(warn).toHaveBeenCalledWith(DROP_READ_FAILED, missing, expect.anything());
  });

  it("asks the user before reading a dropped file outside the granted folders, and keeps no grant for a one-time yes", async () => {
    const store = { convId: "", projectPath: project, attachedDocs: [] as unknown[], attachedImages: [] as ComposerImage[] };
    const outside = join(home, "ailleurs.png");
    const asked: string[] = [];
    const off = consentQueue.subscribe((state) => {
      if (!state.current) return;
      asked.push(state.current.path);
      queueMicrotask(() => consentQueue.decide({ kind: "once" }));
    });
    try {
      await attachDroppedPaths(store, [outside], backendDropPathDeps(store));
    } finally {
      off();
    }
    expect(asked).toEqual([outside]);
    expect(store.attachedImages.map((i) => i.name)).toEqual(["ailleurs.png"]);
    const grants = invokeBackEnd("fs_permissions_list", { projectPath: project }, home) as { files?: string[] };
    expect(JSON.stringify(grants)).not.toContain("ailleurs.png");
  });
});
