// @vitest-environment jsdom
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { flushSync } from "svelte";
import { loadRuntimeAppIdentity } from "$lib/appIdentity";
import { dispatchShellEvent } from "$lib/bridge";
import { installFakeShell, MemoryStorage, type FakeShell } from "$lib/testing/fakeShell";
import { tabsState } from "$features/tabs";
import { configureProjectPorts, readRecentProjects, recordProjectOpened, setDefaultProject } from "$features/projects";
import { mountAppRoot } from "./index.ts";
import { setFlavor } from "$lib/flavor";
import { resetKeAutoStateForTests } from "$features/ke-auto";
import { procedures, updaterStatus } from "./lateParts";

// jsdom, so the rendered documents are really sanitized, has no layout observers nor animations.
class NoopObserver {
  observe() {}
  unobserve() {}
  disconnect() {}
}
function finishedAnimation(this: Element): Animation {
  const animation = { onfinish: null as null | (() => void), cancel() {}, finished: Promise.resolve(), currentTime: 0 };
  queueMicrotask(() => animation.onfinish?.());
  return animation as unknown as Animation;
}

// Lazily loaded views come from their chunks at first opening: on a loaded machine that takes a while.
describe("application root", { timeout: 60_000 }, () => {
  let shell: FakeShell | undefined;
  let unmount: (() => void) | undefined;
  let target: HTMLElement;
  let seen: Array<[string, unknown]>;
  const watched = ["zentrova:project-opened", "zentrova:ui-issue-direct-sent", "zentrova:focus-input", "zentrova:new-conversation"];
  const record = (e: Event) => seen.push([e.type, (e as CustomEvent).detail]);

  // The parts the root loads after its mount are fetched once here, so none arrives after the
  // environment is gone.
  beforeAll(async () => {
    await Promise.all([updaterStatus.load(), procedures.load()]);
  }, 120_000);

  beforeEach(() => {
    vi.stubGlobal("localStorage", new MemoryStorage());
    vi.stubGlobal("IntersectionObserver", NoopObserver);
    vi.stubGlobal("ResizeObserver", NoopObserver);
    Element.prototype.animate ??= finishedAnimation;
    configureProjectPorts({ docs: { collectDocs: async () => [] } });
    seen = [];
    for (const name of watched) window.addEventListener(name, record);
    document.body.innerHTML = '<div id="app"></div>';
    target = document.getElementById("app")!;
  });
  afterEach(() => {
    unmount?.();
    shell?.uninstall();
    for (const name of watched) window.removeEventListener(name, record);
    for (const tab of tabsState.tabs) tab.store.projectPath = "";
    configureProjectPorts({ docs: { collectDocs: async () => [] } });
    vi.unstubAllGlobals();
  });

  const mountRoot = (handlers: Record<string, (args: any) => unknown> = {}) => {
    shell = installFakeShell({
      shared_api_key_read: () => null,
      lifecycle_register_checkpoint: () => null,
      "plugin:path|resolve_directory": () => "/home/u",
      ...handlers,
    });
    unmount = mountAppRoot(target);
    flushSync();
  };
  const key = (init: KeyboardEventInit) => {
    window.dispatchEvent(new KeyboardEvent("keydown", { cancelable: true, ...init }));
    flushSync();
  };

  it("mounts synchronously into its target and shows the running version once known", async () => {
    unmount = mountAppRoot(target);
    expect(target.querySelector("main.app-root")).not.toBeNull();
    expect(target.querySelector("#app-version")!.textContent).toBe("");
    shell = installFakeShell({ runtime_app_identity: () => ({ version: "zvd_1.0.663", git_sha: "9ba77777f" }) });
    await loadRuntimeAppIdentity();
    flushSync();
    expect(target.querySelector("#app-version")!.textContent).toBe("zvd_1.0.663");
  });

  it("hosts the active tab's chat view, opens a project in it on request and remembers it", async () => {
    mountRoot();
    const tabId = tabsState.activeTabId;
    expect(target.querySelector(`.chat-workspace [data-tab-id="${tabId}"] [aria-label="Zone de saisie chat"] textarea`)).not.toBeNull();
    window.dispatchEvent(new CustomEvent("zentrova:open-project-path", { detail: { path: "/tmp/proj/", tabId } }));
    await vi.waitFor(() => expect(seen).toContainEqual(["zentrova:project-opened", { path: "/tmp/proj/", tabId }]));
    expect(tabsState.getStore(tabId)!.projectPath).toBe("/tmp/proj");
    expect(readRecentProjects().map((p) => p.path)).toEqual(["/tmp/proj"]);
    // Read once, after the first frame.
    await vi.waitFor(() => expect(shell!.callsOf("shared_api_key_read")).toHaveLength(1));
    expect(shell!.callsOf("lifecycle_register_checkpoint")[0]!.args).toMatchObject({ event: "modal_shown" });
  });

  it("a failed catalog shows the banner, which its button closes", async () => {
    configureProjectPorts({ docs: { collectDocs: () => Promise.reject(new Error("EACCES")) } });
    mountRoot();
    window.dispatchEvent(new CustomEvent("zentrova:welcome-saved", { detail: { path: "/w" } }));
    await vi.waitFor(() => {
      flushSync();
      expect(target.querySelector('[role="alert"]')?.textContent).toContain("Erreur de chargement des docs : EACCES");
    });
    (target.querySelector('[aria-label="Fermer l\'erreur"]') as HTMLButtonElement).click();
    flushSync();
    expect(target.querySelector('[role="alert"]')).toBeNull();
  });

  it("opens the default project in a tab without one", async () => {
    setDefaultProject("/home/u/default");
    mountRoot();
    await vi.waitFor(() => expect(tabsState.getActiveStore().projectPath).toBe("/home/u/default"));
  });

  it("Ctrl+O asks the folder dialog without recent projects, the menu with them", async () => {
    mountRoot({ "plugin:dialog|open": () => "/home/u/picked" });
    key({ key: "o", ctrlKey: true });
    await vi.waitFor(() => expect(tabsState.getActiveStore().projectPath).toBe("/home/u/picked"));
    recordProjectOpened("/home/u/other");
    key({ key: "o", ctrlKey: true });
    // The menu loads at its first opening.
    await vi.waitFor(() => {
      flushSync();
      expect(document.querySelector('[role="menu"][aria-label="Ouvrir un projet"]')).not.toBeNull();
    }, { timeout: 30_000 });
    (document.querySelector('[role="menu"] [title="/home/u/other"]') as HTMLButtonElement).click();
    await vi.waitFor(() => expect(tabsState.getActiveStore().projectPath).toBe("/home/u/other"));
    flushSync();
    expect(document.querySelector('[role="menu"]')).toBeNull();
  });

  // The documentation view loads at its first opening.
  const docsShown = () =>
    vi.waitFor(
      () => {
        flushSync();
        expect(target.querySelector(".docs-layout")).not.toBeNull();
      },
      { timeout: 30_000 },
    );

  it("switches to the documentation view and back, with its empty states", async () => {
    mountRoot();
    key({ key: "b", ctrlKey: true });
    expect(target.querySelector("main")!.dataset.view).toBe("docs");
    await docsShown();
    expect(target.querySelector(".docs-layout")!.textContent).toContain("Sélectionne le dossier racine du projet");
    expect((target.querySelector(".chat-workspace") as HTMLElement).hidden).toBe(true);
    key({ key: "n", ctrlKey: true });
    expect(target.querySelector("main")!.dataset.view).toBe("chat");
    expect((target.querySelector(".chat-workspace") as HTMLElement).hidden).toBe(false);
    expect(target.querySelector(".docs-layout")).toBeNull();
    expect(seen.map(([name]) => name)).toContain("zentrova:new-conversation");
  });

  it("the documentation view lists the project's documents, the arrows open them and hide the hint", async () => {
    const entry = { filepath: "/p/doc/ref/API.md", filename: "API.md", kind: "refdoc", meta: { subject: "Routes" } };
    configureProjectPorts({ docs: { collectDocs: async () => [entry] } });
    mountRoot({ "plugin:fs|read_text_file": () => "vlm_ref@0.7.0\n\n- **subject:** Routes\n---\n# Summary\n---\n# Details\n" });
    window.dispatchEvent(new CustomEvent("zentrova:open-project-path", { detail: { path: "/p" } }));
    await vi.waitFor(() => expect(tabsState.getActiveStore().projectDocs).toHaveLength(1));
    key({ key: "b", ctrlKey: true });
    await docsShown();
    expect(target.querySelector(".docs-sidebar")!.textContent).toContain("Refdocs (1)");
    expect(target.querySelector(".docs-hint")).toBeNull();
    key({ key: "ArrowDown" });
    await vi.waitFor(() => {
      flushSync();
      expect(target.querySelector(".doc-viewer .doc-subject")?.textContent).toContain("Routes");
    });
    expect(target.querySelector(".doc-details-toggle")?.textContent).toContain("L3 — 1 section");
    const toggled: unknown[] = [];
    window.addEventListener("viewer:toggle-l3", (e) => toggled.push(e.type), { once: true });
    key({ key: "d", ctrlKey: true });
    expect(toggled).toEqual(["viewer:toggle-l3"]);
    await vi.waitFor(() => {
      flushSync();
      expect(target.querySelector(".doc-toc")?.textContent).toContain("Sommaire");
    });
  });

  it("an empty project in the documentation view shows the empty-catalog notice", async () => {
    mountRoot();
    window.dispatchEvent(new CustomEvent("zentrova:open-project-path", { detail: { path: "/home/u/vide" } }));
    await vi.waitFor(() => expect(tabsState.getActiveStore().projectPath).toBe("/home/u/vide"));
    key({ key: "b", ctrlKey: true });
    expect(target.querySelector(".docs-hint")?.textContent).toBe("Aucun doc velmora dans doc/ — le navigateur de docs est vide (le chat reste disponible).");
  });

  it("opens the issue reporter from the page and from the back end, a direct one announced", () => {
    mountRoot();
    window.dispatchEvent(new CustomEvent("zentrova:ui-issue-open", { detail: { comment: "x" } }));
    dispatchShellEvent("bug-reporter://open", { direct_submit: true });
    expect(seen.filter(([name]) => name === "zentrova:ui-issue-direct-sent")).toHaveLength(1);
  });

  it("the settings key toggles settings; closing them gives the input its focus back", () => {
    mountRoot();
    key({ key: ",", code: "Comma", ctrlKey: true });
    key({ key: ",", code: "Comma", ctrlKey: true });
    expect(seen.map(([name]) => name)).toEqual(["zentrova:focus-input"]);
  });

  it("in the developer flavour, essai.set lists its fixes in the status line's badge", async () => {
    setFlavor("developer");
    try {
      mountRoot({ unsafe_bash_get_enabled: () => false });
      await expect(globalThis.zentrovaUiAction!("essai.set", { fixes: [{ id8: "0a1b2c3d", title: "Bouton figé" }] })).resolves.toEqual({
        fixes: [{ id8: "0a1b2c3d", title: "Bouton figé" }],
      });
      flushSync();
      await vi.waitFor(() => expect(target.querySelector(".dev-badge")?.textContent).toBe("essai · 0a1b2c3d"));
    } finally {
      setFlavor("public");
    }
    expect(globalThis.zentrovaUiAction).toBeUndefined();
  });

  it.each([
    ["developer", 1],
    ["public", 0],
  ] as const)("in the %s flavour, the ke-auto event opens %i automation panel with the task list", async (name, panels) => {
    setFlavor(name);
    resetKeAutoStateForTests(null).start("Réparer le bouton", [
      { num: 1, text: "Lire", done: true },
      { num: 2, text: "Corriger", done: false },
    ], "c1");
    try {
      mountRoot();
      window.dispatchEvent(new CustomEvent("zentrova:ke-auto-open"));
      flushSync();
      if (panels) await vi.waitFor(() => expect(target.ownerDocument.querySelector('[aria-label="Automatisation ke-auto"]')).not.toBeNull(), { timeout: 30_000 });
      else await new Promise((r) => setTimeout(r, 50));
      const panel = target.ownerDocument.querySelector<HTMLElement>('[aria-label="Automatisation ke-auto"]');
      expect(panel ? 1 : 0).toBe(panels);
      if (!panel) return;
      expect(panel.querySelector('[aria-label="Progression"]')!.textContent).toBe("1/2");
      expect([...panel.querySelectorAll("li")].map((li) => li.textContent)).toEqual(["☑ 1. Lire", "☐ 2. Corriger"]);
      [...panel.querySelectorAll("button")].find((b) => b.textContent === "Arrêter")!.click();
      flushSync();
      expect(panel.querySelector(".state")!.textContent).toBe("inactif");
      [...panel.querySelectorAll("button")].find((b) => b.textContent === "Effacer")!.click();
      flushSync();
      expect(panel.querySelector(".empty")!.textContent).toBe("Aucune tâche.");
    } finally {
      setFlavor("public");
      resetKeAutoStateForTests(null);
    }
  });
});
