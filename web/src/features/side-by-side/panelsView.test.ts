// @vitest-environment happy-dom
// The panels as the window's root draws them: headers, the broadcast row, the shared statusline
// with the round-hold gate, and the button back to the panels last left.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { flushSync } from "svelte";
import { installFakeShell, MemoryStorage, type FakeShell } from "$lib/testing/fakeShell";
import { roundHold } from "$features/agent-loop";
import { tabsState } from "$features/tabs";
import { mountAppRoot } from "$features/app-root";
import { panelHeader, panelsChrome, panelsState, panelsStatusline } from "./index";
import { VS_BROADCAST_EVENT } from "./variantLaunch";

describe("the side-by-side panels in the window", () => {
  let shell: FakeShell | undefined;
  let unmount: (() => void) | undefined;
  let broadcasts: unknown[];
  const onBroadcast = (e: Event) => broadcasts.push((e as CustomEvent).detail);

  beforeEach(async () => {
    // The panels' bars load at their first opening; loaded here, they draw at once.
    await Promise.all([panelsChrome, panelHeader, panelsStatusline].map((part) => part.load()));
    vi.stubGlobal("localStorage", new MemoryStorage());
    document.body.innerHTML = '<div id="app"></div>';
    shell = installFakeShell({ shared_api_key_read: () => null, lifecycle_register_checkpoint: () => null, "plugin:path|resolve_directory": () => "/home/u" });
    unmount = mountAppRoot(document.getElementById("app")!);
    broadcasts = [];
    window.addEventListener(VS_BROADCAST_EVENT, onBroadcast);
    flushSync();
  });
  afterEach(async () => {
    window.removeEventListener(VS_BROADCAST_EVENT, onBroadcast);
    panelsState.exit();
    panelsState.lastPanelTabIds = [];
    roundHold.setMode("off");
    for (const tab of tabsState.tabs.slice(1)) await tabsState.closeTab(tab.id);
    unmount?.();
    shell?.uninstall();
    vi.unstubAllGlobals();
  });

  const q = <T extends Element = HTMLElement>(selector: string) => document.querySelector<T & HTMLElement>(selector);
  const all = (selector: string) => [...document.querySelectorAll<HTMLElement>(selector)];
  const byTitle = (title: string) => all("button").find((b) => b.title === title);
  const enter = () => {
    panelsState.enter();
    flushSync();
  };

  it("enters with one tab by opening a second, each panel with its header, and the shared statusline", async () => {
    expect(tabsState.tabs).toHaveLength(1);
    enter();
    expect(tabsState.tabs).toHaveLength(2);
    expect(all(".panel-header").map((h) => h.getAttribute("aria-label"))).toEqual(["Panneau A, cible active", "Panneau B"]);
    expect(all(".panel-header .title").map((t) => t.textContent)).toEqual(["Nouvelle conversation", "Nouvelle conversation"]);
    expect(q('[role="group"][aria-label="Informations communes aux panneaux"]')).not.toBeNull();
    expect(q(".vs-version")!.textContent).toBe("vs_0.1.0");

    all(".panel-header")[1]!.click();
    await vi.waitFor(() => expect(tabsState.activeTabId).toBe(panelsState.panelTabIds[1]));
    flushSync();
    expect(all(".panel-header").map((h) => h.classList.contains("selected"))).toEqual([false, true]);
  });

  it("keeps the text and sends nothing without a recipient, and sends to the chosen ones", () => {
    enter();
    const field = q<HTMLTextAreaElement>(".vs-input") as unknown as HTMLTextAreaElement;
    const type = (text: string) => {
      field.value = text;
      field.dispatchEvent(new Event("input", { bubbles: true }));
      flushSync();
    };
    const enterKey = () => {
      field.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true, cancelable: true }));
      flushSync();
    };
    for (const b of all(".vs-recipient")) b.click();
    flushSync();
    expect(field.placeholder).toBe("Sélectionne au moins une IA…");
    type("compare");
    expect(q<HTMLButtonElement>(".vs-send")!.disabled).toBe(true);
    enterKey();
    expect([broadcasts, field.value]).toEqual([[], "compare"]);

    all(".vs-recipient")[1]!.click();
    flushSync();
    enterKey();
    expect(broadcasts).toMatchObject([{ text: "compare", targetTabIds: [panelsState.panelTabIds[1]] }]);
    expect(field.value).toBe("");
  });

  it("pauses every panel with the hold button, shows how many are held, and releases them all", () => {
    enter();
    const hold = () => q(".vs-hold")!;
    expect(hold().textContent!.trim()).toBe("⏸");
    expect(q(".vs-step")).toBeNull();
    hold().click();
    flushSync();
    expect([roundHold.mode, hold().textContent!.trim()]).toEqual(["pause", "▶ 0/2"]);
    expect(q<HTMLButtonElement>(".vs-step")!.disabled).toBe(true);
    // The gate holds only the panels' conversations.
    const [a] = panelsState.panelTabIds.map((id) => tabsState.getStore(id)!.convId);
    expect([globalThis.__keRoundHoldScope?.(a!), globalThis.__keRoundHoldScope?.("ailleurs")]).toEqual([true, false]);
    hold().click();
    flushSync();
    expect(roundHold.mode).toBe("off");
  });

  it("adds a panel with the new-tab key, removes it from its header, and comes back after leaving", async () => {
    enter();
    window.dispatchEvent(new KeyboardEvent("keydown", { key: "t", ctrlKey: true, cancelable: true }));
    flushSync();
    expect(panelsState.panelTabIds).toHaveLength(3);
    const remove = all(".panel-header")[2]!.querySelector<HTMLButtonElement>(".remove")!;
    expect(remove.getAttribute("aria-label")).toBe("Retirer ce panneau de la comparaison");
    remove.click();
    flushSync();
    expect([panelsState.panelTabIds.length, all(".panel-header .remove").length]).toEqual([2, 0]);

    byTitle("Quitter le mode vs (nettoie les worktrees git)")!.click();
    await vi.waitFor(() => expect(panelsState.active).toBe(false));
    flushSync();
    const back = byTitle("Revenir aux panneaux du VS quitté (/vs)")!;
    expect(back.textContent!.trim()).toBe("⇄ revenir au VS · 2 panneaux");
    back.click();
    flushSync();
    expect([panelsState.active, all(".panel-header").length]).toEqual([true, 2]);

    // Closing one of two panels leaves the mode and remembers nothing.
    await tabsState.closeTab(panelsState.panelTabIds[1]!);
    flushSync();
    expect([panelsState.active, panelsState.lastPanelTabIds, byTitle("Revenir aux panneaux du VS quitté (/vs)")]).toEqual([false, [], undefined]);
  });
});
