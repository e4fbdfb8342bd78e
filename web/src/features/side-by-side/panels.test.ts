import { describe, expect, it } from "vitest";
import { keVsCommand, VS_USAGE } from "./panels.svelte";
import { PanelsState, clampPanelWidth, panelLabelAt, type PanelTabs } from "./panelsState.svelte";

function fakeTabs(ids: string[]) {
  let n = ids.length;
  const tabs: PanelTabs & { active: string } = {
    tabs: ids.map((id) => ({ id, store: { convId: `conv-${id}`, projectPath: "" } })),
    active: ids[0]!,
    get activeTabId() {
      return this.active;
    },
    maxTabs: 10,
    createTab(activate = true) {
      if (this.tabs.length >= this.maxTabs) return this.active;
      const id = `t${++n}`;
      (this.tabs as Array<{ id: string; store: { convId: string; projectPath: string } }>).push({ id, store: { convId: `conv-${id}`, projectPath: "" } });
      if (activate) this.active = id;
      return id;
    },
    setActive(id) {
      this.active = id;
    },
    setDisplayedTabsProvider() {},
  };
  return tabs;
}

describe("the side-by-side panels", () => {
  it.each([
    [0, "A"],
    [25, "Z"],
    [26, "27"],
    [-1, ""],
  ])("position %d is labelled %s", (i, label) => expect(panelLabelAt(i)).toBe(label));

  it.each([
    [100, 240],
    [999, 720],
    [333.4, 333],
    [0, null],
    ["x", null],
  ])("a width of %s is %s", (w, out) => expect(clampPanelWidth(w)).toBe(out));

  it("entering with one tab makes a second; closing one of two leaves and remembers nothing", () => {
    const tabs = fakeTabs(["t1"]);
    const panels = new PanelsState(tabs);
    panels.enter();
    expect([panels.active, panels.panelTabIds, tabs.activeTabId]).toEqual([true, ["t1", "t2"], "t1"]);
    panels.forgetClosedTabs(["t1"]);
    expect([panels.active, panels.panelTabIds, panels.lastPanelTabIds]).toEqual([false, [], []]);
  });

  it("adds panels up to the tab limit, removes only above two, and resumes the last panels", () => {
    const tabs = fakeTabs(["t1", "t2"]);
    tabs.maxTabs = 3;
    const panels = new PanelsState(tabs);
    panels.enter();
    expect(panels.addPanel()).toBe("t3");
    expect(panels.addPanel()).toBeNull();
    panels.removePanel("t3");
    panels.removePanel("t2");
    expect(panels.panelTabIds).toEqual(["t1", "t2"]);
    panels.toggleInputMode();
    panels.exit();
    expect([panels.active, panels.lastPanelTabIds, panels.holdScope]).toEqual([false, ["t1", "t2"], ["t1", "t2"]]);
    expect(panels.resume()).toBe(true);
    expect([panels.active, panels.inputMode, panels.hidesPanelComposer("t1")]).toEqual([true, "split", false]);
  });

  it("/ke-vs split sets the split input, also when asked again; the bare command still toggles the mode", async () => {
    const panels = new PanelsState(fakeTabs(["t1", "t2"]));
    for (let i = 0; i < 2; i++) {
      expect(await keVsCommand("split", panels)).toBeUndefined();
      expect([panels.active, panels.inputMode]).toEqual([true, "split"]);
    }
    await keVsCommand("", panels);
    expect(panels.active).toBe(false);
    expect(await keVsCommand("plat", panels)).toBe(VS_USAGE);
  });

  it("refuses to enter without a valid tab, and a rewind needs two open tabs", () => {
    const panels = new PanelsState(fakeTabs(["t1", "t2"]));
    expect(() => panels.enterPanels(["nope"])).toThrow("Au moins un panneau VS est requis");
    expect(() => panels.enterRewind("t1", "t1")).toThrow("Panneaux VS de reprise introuvables");
    panels.enterRewind("t1", "t2");
    expect([panels.panelTabIds, panels.inputMode]).toEqual([["t1", "t2"], "split"]);
  });

  it("worktrees need the mode and a project", async () => {
    const tabs = fakeTabs(["t1", "t2"]);
    const panels = new PanelsState(tabs);
    expect(await panels.provisionWorktrees()).toBe("❌ vsMode inactif — `/ke-vs` d'abord.");
    panels.enter();
    expect(await panels.provisionWorktrees()).toBe("❌ Aucun projet ouvert — ouvre un projet avant `/ke-vs git`.");
  });
});
