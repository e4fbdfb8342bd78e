import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { installProjectRequests } from "./projectEvents";
import { runOpenProject, type OpenProjectToolDeps } from "./openProjectTool";
import { configureProjectPorts, resetProjectPortsForTests } from "./ports";
import { fakeStore, fakeTabs, recordingShell } from "./testTabs";

describe("the agent's open_project tool", () => {
  let deps: OpenProjectToolDeps;
  let teardown: () => void;
  let folders: string[];
  beforeEach(() => {
    const tabs = fakeTabs(fakeStore({ convId: "conv-a" }), fakeStore({ convId: "conv-b" }));
    const target = new EventTarget();
    teardown = installProjectRequests({ tabs, shell: recordingShell(), openFolderDialog: () => {}, showProjectMenu: () => {} }, target);
    folders = ["/home/u", "/home/u/p", "/srv/x"];
    let clock = 0;
    deps = {
      tabs,
      target,
      exists: async (p) => folders.includes(p),
      home: async () => "/home/u/",
      now: () => clock,
      sleep: async (ms) => {
        clock += ms;
        await new Promise((r) => setTimeout(r, 0));
      },
    };
    configureProjectPorts({
      docs: { loadProjectContext: async (path) => ({ docs: [], userContext: path === "/srv/x" ? "" : "# Règles", injectedDocs: [{ filepath: "r" }], contextFileCount: 1 }) },
    });
  });
  afterEach(() => {
    teardown();
    resetProjectPortsForTests();
  });

  it.each([
    [{}, "path est requis : le dossier du projet à ouvrir."],
    [{ path: "   " }, "path est requis : le dossier du projet à ouvrir."],
    [{ path: "docs/x" }, "Chemin absolu ou ~/ attendu, reçu « docs/x »."],
    [{ path: "/nowhere" }, "Dossier introuvable : /nowhere"],
  ])("refuses %j", async (input, text) => {
    expect(await runOpenProject(input, "conv-b", deps)).toEqual({ output: text, isError: true });
  });

  it("needs the calling conversation's tab", async () => {
    expect((await runOpenProject({ path: "/srv/x" }, "conv-gone", deps)).output).toBe("Onglet de la conversation introuvable : projet non ouvert.");
  });

  it("opens ~ as the home folder in the caller's tab and hands the context to the model", async () => {
    const outcome = await runOpenProject({ path: "~" }, "conv-b", deps);
    const store = deps.tabs.getStore("tab-2")!;
    expect(store).toMatchObject({ projectPath: "/home/u", userContext: "# Règles", injectedDocs: [{ filepath: "r" }] });
    expect(deps.tabs.getStore("tab-1")!.projectPath).toBe("");
    expect(outcome).toEqual({
      output: "Projet ouvert : /home/u. Outils fichier et terminal disponibles.\nContexte du projet, à suivre comme ses instructions :\n\n# Règles",
      isError: false,
    });
  });

  it("says so when the project has neither instruction files nor documents", async () => {
    expect((await runOpenProject({ path: "/srv/x" }, "conv-a", deps)).output).toBe(
      "Projet ouvert : /srv/x. Outils fichier et terminal disponibles.\nAucun fichier d'instructions ni catalogue de docs dans ce projet.",
    );
  });

  it("gives up after 45 s when the tab never takes the project", async () => {
    teardown();
    const outcome = await runOpenProject({ path: "~/p" }, "conv-a", deps);
    expect(outcome).toEqual({ output: "Le projet /home/u/p n'est pas devenu celui de l'onglet (45 s).", isError: true });
  });
});
