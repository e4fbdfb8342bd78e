import { afterEach, describe, expect, it } from "vitest";
import { installOpenProjectPathListener } from "./projectRouting";
import { resetTabsForTests, tabsState } from "./tabs";

describe("opening a project in a tab through the in-page request", () => {
  afterEach(() => resetTabsForTests());

  function open(target: EventTarget, detail: Record<string, unknown>): Array<{ path: string; tabId: string }> {
    const answers: Array<{ path: string; tabId: string }> = [];
    target.addEventListener("zentrova:project-opened", (e) => answers.push((e as CustomEvent).detail));
    target.dispatchEvent(new CustomEvent("zentrova:open-project-path", { detail }));
    return answers;
  }

  it.each([
    { name: "named tab, trailing backslash", detail: (id: string) => ({ path: "C:\\Work\\Proj\\", tabId: id }), project: "C:/Work/Proj", tabId: (id: string) => id },
    { name: "no tab id: the active tab", detail: () => ({ path: "/home/u/p//" }), project: "/home/u/p", tabId: () => "" },
    { name: "unknown tab: nothing changes", detail: () => ({ path: "/x", tabId: "tab-999" }), project: "", tabId: () => "tab-999" },
    { name: "blank path: nothing changes", detail: (id: string) => ({ path: "  ", tabId: id }), project: "", tabId: (id: string) => id },
  ])("$name, and the request is always answered", ({ detail, project, tabId }) => {
    tabsState.ensureInit();
    const id = tabsState.tabs[0]!.id;
    const target = new EventTarget();
    const teardown = installOpenProjectPathListener(tabsState, target);
    const answers = open(target, detail(id));
    expect(tabsState.getActiveStore().projectPath).toBe(project);
    expect(answers).toEqual([{ path: detail(id).path, tabId: tabId(id) }]);
    teardown();
    expect(open(target, detail(id))).toEqual([]);
  });

  it("keeps the terminal folder for the same project and clears it for another one", () => {
    const target = new EventTarget();
    installOpenProjectPathListener(tabsState, target);
    const store = tabsState.getActiveStore();
    open(target, { path: "/p" });
    store.runBashCwd = "/p/sub";
    open(target, { path: "/p/" });
    expect(store.runBashCwd).toBe("/p/sub");
    open(target, { path: "/q" });
    expect([store.projectPath, store.runBashCwd]).toEqual(["/q", null]);
  });
});
