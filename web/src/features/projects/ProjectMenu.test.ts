// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { flushSync, mount, unmount } from "svelte";
import { installFakeShell, MemoryStorage, type FakeShell } from "$lib/testing/fakeShell";
import { installEscapeLayers } from "$lib/ui";
import ProjectMenu from "./ProjectMenu.svelte";
import { getDefaultProject, readRecentProjects, recordProjectOpened } from "./recentProjects";

describe("the project menu", () => {
  let app: ReturnType<typeof mount> | undefined;
  let shell: FakeShell | undefined;
  let events: string[];
  beforeEach(() => {
    vi.stubGlobal("localStorage", new MemoryStorage());
    recordProjectOpened("/home/u/alpha", 1);
    recordProjectOpened("/home/u/beta", 2);
    events = [];
    document.body.innerHTML = "";
    app = mount(ProjectMenu, {
      target: document.body,
      props: {
        anchor: null,
        onPick: (path: string) => events.push(`pick:${path}`),
        onOpenDialog: () => events.push("dialog"),
        onClose: () => events.push("close"),
      },
    });
    flushSync();
  });
  afterEach(() => {
    if (app) unmount(app);
    shell?.uninstall();
    vi.unstubAllGlobals();
  });

  const menu = () => document.querySelector('[role="menu"][aria-label="Ouvrir un projet"]')!;
  const button = (label: string) => [...menu().querySelectorAll("button")].filter((b) => b.getAttribute("aria-label") === label);

  it("lists the recent projects newest first and picks one", () => {
    const names = [...menu().querySelectorAll(".name")].map((n) => n.textContent);
    expect(names).toEqual(["beta", "alpha"]);
    (menu().querySelector('[title="/home/u/alpha"]') as HTMLButtonElement).click();
    expect(events).toEqual(["pick:/home/u/alpha", "close"]);
  });

  it("the star sets and clears the default, the cross forgets a project, both at once", () => {
    button("Définir comme projet par défaut")[1]!.click();
    flushSync();
    expect(getDefaultProject()).toBe("/home/u/alpha");
    expect(button("Retirer comme projet par défaut")[0]!.title).toBe("Projet par défaut (clic pour retirer)");
    button("Retirer des projets récents")[1]!.click();
    flushSync();
    expect(readRecentProjects().map((p) => p.path)).toEqual(["/home/u/beta"]);
    expect(getDefaultProject()).toBeNull();
    expect(menu().querySelectorAll(".name")).toHaveLength(1);
  });

  it("a folder the explorer cannot open shows the alert line", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    shell = installFakeShell({ "plugin:opener|open_path": () => Promise.reject("Not allowed to open path /home/u/beta") });
    button("Ouvrir beta dans l’explorateur")[0]!.click();
    await vi.waitFor(() => expect(menu().querySelector('[role="alert"]')?.textContent).toBe("Impossible d’ouvrir le dossier beta."));
    expect(warn).toHaveBeenCalledWith("[project] ouverture du dossier impossible :", "Not allowed to open path /home/u/beta");
    warn.mockRestore();
  });

  it("the last entry asks for the dialog; Escape and the overlay close", () => {
    const removeEscape = installEscapeLayers();
    [...menu().querySelectorAll("button")].at(-1)!.click();
    window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" }));
    removeEscape();
    (document.querySelector('[data-modal="project"]') as HTMLElement).click();
    expect(events).toEqual(["dialog", "close", "close", "close"]);
  });

  describe("while the guided tour shows its project step", () => {
    function withDemoEntry(create: () => Promise<string>) {
      unmount(app!);
      app = mount(ProjectMenu, {
        target: document.body,
        props: { anchor: null, onPick: (path: string) => events.push(`pick:${path}`), onOpenDialog: () => {}, onClose: () => events.push("close"), createDemoFolder: create },
      });
      flushSync();
      return [...menu().querySelectorAll("button")].find((b) => b.textContent === "Commencer un nouveau projet") as HTMLButtonElement;
    }

    it("creates the demonstration folder and picks it, disabled meanwhile", async () => {
      let done!: (path: string) => void;
      const entry = withDemoEntry(() => new Promise((resolve) => (done = resolve)));
      entry.click();
      flushSync();
      expect(entry.disabled).toBe(true);
      done("/home/u/.kelvra/welcome-project/Nouveau projet 2");
      await vi.waitFor(() => expect(events).toEqual(["pick:/home/u/.kelvra/welcome-project/Nouveau projet 2", "close"]));
    });

    it("logs a folder it could not create and picks nothing", async () => {
      const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
      const entry = withDemoEntry(() => Promise.reject(new Error("tour: impossible de nommer un dossier de démonstration")));
      entry.click();
      await vi.waitFor(() => expect(warn).toHaveBeenCalledWith("[tour] dossier de demonstration non cree :", expect.any(Error)));
      flushSync();
      expect([events, entry.disabled]).toEqual([[], false]);
      warn.mockRestore();
    });
  });
});
