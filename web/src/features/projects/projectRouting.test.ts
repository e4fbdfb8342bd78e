// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { MemoryStorage } from "$lib/testing/fakeShell";
import { activeProject, activeProjectDocPath, openProjectInTab, openProjectWithDocs } from "./projectRouting";
import { installProjectRequests, type ProjectRequestEnv } from "./projectEvents";
import { readRecentProjects, recordProjectOpened } from "./recentProjects";
import { configureProjectPorts, resetProjectPortsForTests } from "./ports";
import { fakeStore, fakeTabs, recordingShell } from "./testTabs";

const doc = (name: string) => ({ filepath: `/p/doc/ref/${name}`, filename: name, kind: "refdoc", meta: {} });

describe("opening a project in a tab", () => {
  let collected: Array<[string, string]>;
  beforeEach(() => {
    vi.stubGlobal("localStorage", new MemoryStorage());
    collected = [];
    configureProjectPorts({
      docs: {
        collectDocs: async (folder, _marks, caller) => {
          collected.push([folder, caller]);
          return folder.startsWith("/with-docs") ? [doc("A.md")] : [];
        },
        emptyDocsNotice: (folder) => `vide: ${folder}`,
      },
    });
  });
  afterEach(() => {
    resetProjectPortsForTests();
    vi.unstubAllGlobals();
  });

  it("stores and records the normal form, and collects the catalog of its doc folder", async () => {
    const tabs = fakeTabs();
    const shell = recordingShell();
    const docs = await openProjectInTab({ tabs, shell }, "C:\\Work\\Proj\\");
    expect(tabs.getActiveStore().projectPath).toBe("C:/Work/Proj");
    expect(readRecentProjects().map((p) => p.path)).toEqual(["C:/Work/Proj"]);
    expect(collected).toEqual([["C:/Work/Proj/doc", "App.openProject"]]);
    expect(docs).toEqual([]);
    expect(shell.log).toEqual(["loading:true", "hint:", "clear-selection", "hint:vide: C:/Work/Proj/doc", "loading:false"]);
  });

  it("names the tab by id, and writes its catalog", async () => {
    const tabs = fakeTabs(fakeStore(), fakeStore({ convId: "conv-2" }));
    await openProjectInTab({ tabs, shell: recordingShell() }, "/with-docs/", "tab-2");
    expect(tabs.getStore("tab-2")).toMatchObject({ projectPath: "/with-docs", projectDocs: [doc("A.md")] });
    expect(tabs.getActiveStore().projectPath).toBe("");
  });

  it("an empty catalog inside the welcome projects' folder shows no notice", async () => {
    const shell = recordingShell();
    await openProjectInTab({ tabs: fakeTabs(), shell, welcomeRoot: () => "/home/u/.kelvra/welcome-project" }, "/home/u/.kelvra/welcome-project/demo");
    expect(shell.log.filter((l) => l.startsWith("hint:") && l !== "hint:")).toEqual([]);
  });

  it("a failed collection goes to the banner, keeps the tab's project and records nothing", async () => {
    configureProjectPorts({ docs: { collectDocs: async () => Promise.reject(new Error("EIO")) } });
    const tabs = fakeTabs(fakeStore({ projectPath: "/before", runBashCwd: "/before/x" }));
    const shell = recordingShell();
    expect(await openProjectInTab({ tabs, shell }, "/after")).toEqual([]);
    expect(tabs.getActiveStore()).toMatchObject({ projectPath: "/before", runBashCwd: "/before/x" });
    expect(readRecentProjects()).toEqual([]);
    expect(shell.log).toContain("error:Erreur de chargement des docs : EIO");
    expect(shell.log.at(-1)).toBe("loading:false");
  });

  it("keeps the terminal folder for the same project and clears it for another one", async () => {
    const tabs = fakeTabs();
    const env = { tabs, shell: recordingShell() };
    const store = tabs.getActiveStore();
    await openProjectInTab(env, "/p");
    store.runBashCwd = "/p/sub";
    await openProjectInTab(env, "/p/");
    expect(store.runBashCwd).toBe("/p/sub");
    await openProjectInTab(env, "/q");
    expect([store.projectPath, store.runBashCwd]).toEqual(["/q", null]);
  });

  it("other callers open with the catalog under their own label", async () => {
    const store = fakeStore();
    expect(await openProjectWithDocs(store, "/with-docs\\")).toEqual({ path: "/with-docs", n_docs: 1 });
    expect(collected).toEqual([["/with-docs/doc", "agentRuntime"]]);
  });

  it("the active project object reads and writes the active tab", () => {
    const tabs = fakeTabs(fakeStore({ projectPath: "/a", projectDocs: [doc("A.md")] }));
    const project = activeProject(tabs);
    expect(activeProjectDocPath(tabs)).toBe("/a/doc");
    project.path = "/b/";
    expect(tabs.getActiveStore()).toMatchObject({ projectPath: "/b", projectDocs: [doc("A.md")] });
    project.docs = [];
    expect(project.docs).toEqual([]);
    project.path = "";
    expect(activeProjectDocPath(tabs)).toBe("");
  });
});

describe("the in-page requests that open a project", () => {
  let env: ProjectRequestEnv & { asked: string[] };
  let target: EventTarget;
  let teardown: () => void;
  beforeEach(() => {
    vi.stubGlobal("localStorage", new MemoryStorage());
    const asked: string[] = [];
    env = {
      tabs: fakeTabs(),
      shell: recordingShell(),
      asked,
      openFolderDialog: () => asked.push("dialog"),
      showProjectMenu: (anchor) => asked.push(`menu:${JSON.stringify(anchor)}`),
    };
    target = new EventTarget();
    teardown = installProjectRequests(env, target);
  });
  afterEach(() => {
    teardown();
    vi.unstubAllGlobals();
  });

  function answers(): Promise<unknown> {
    return new Promise((resolve) => target.addEventListener("zentrova:project-opened", (e) => resolve((e as CustomEvent).detail), { once: true }));
  }

  it.each([
    { name: "named tab", detail: { path: "C:\\Work\\Proj\\", tabId: "tab-1" }, project: "C:/Work/Proj", answer: { path: "C:\\Work\\Proj\\", tabId: "tab-1" } },
    { name: "no tab id: the active tab", detail: { path: "/home/u/p//" }, project: "/home/u/p", answer: { path: "/home/u/p//", tabId: "" } },
    { name: "unknown tab: nothing changes", detail: { path: "/x", tabId: "tab-999" }, project: "", answer: { path: "/x", tabId: "tab-999" } },
    { name: "blank path: nothing changes", detail: { path: "  ", tabId: "tab-1" }, project: "", answer: { path: "  ", tabId: "tab-1" } },
  ])("$name, and the request is always answered", async ({ detail, project, answer }) => {
    const answered = answers();
    target.dispatchEvent(new CustomEvent("zentrova:open-project-path", { detail }));
    expect(await answered).toEqual(answer);
    expect(env.tabs.getActiveStore().projectPath).toBe(project);
  });

  it("is answered also when the open failed", async () => {
    configureProjectPorts({ docs: { collectDocs: () => Promise.reject(new Error("boom")) } });
    const answered = answers();
    target.dispatchEvent(new CustomEvent("zentrova:open-project-path", { detail: { path: "/p" } }));
    expect(await answered).toEqual({ path: "/p", tabId: "" });
    resetProjectPortsForTests();
  });

  it("the welcome, quote and assigned projects open in the active tab", async () => {
    for (const [name, path] of [
      ["zentrova:welcome-saved", "/w"],
      ["zentrova:devis-project-open", "/d"],
      ["zentrova:assigned-project-open", "/a"],
      ["zentrova:welcome-saved", ""],
    ]) {
      target.dispatchEvent(new CustomEvent(name!, { detail: { path } }));
      await vi.waitFor(() => expect(env.tabs.getActiveStore().projectPath).toBe(path || "/a"));
    }
  });

  it("asks for the dialog, or the menu at its anchor once there are recent projects", () => {
    target.dispatchEvent(new CustomEvent("zentrova:open-project", { detail: {} }));
    recordProjectOpened("/r");
    target.dispatchEvent(new CustomEvent("zentrova:open-project", { detail: { x: 10, y: 500, h: 24, placement: "top" } }));
    target.dispatchEvent(new CustomEvent("zentrova:open-project"));
    target.dispatchEvent(new CustomEvent("zentrova:open-project", { detail: { dialog: true } }));
    expect(env.asked).toEqual(["dialog", 'menu:{"x":10,"y":500,"h":24,"placement":"top"}', "menu:null", "dialog"]);
  });

  it("shows the menu without recent projects while it has an entry of its own, the dialog request aside", () => {
    env.menuHasExtraEntry = () => true;
    target.dispatchEvent(new CustomEvent("zentrova:open-project"));
    target.dispatchEvent(new CustomEvent("zentrova:open-project", { detail: { dialog: true } }));
    expect(env.asked).toEqual(["menu:null", "dialog"]);
  });
});
