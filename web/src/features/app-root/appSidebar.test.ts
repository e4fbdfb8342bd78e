// @vitest-environment jsdom
// The side rail: its secondary group (transparent until hovered) is drawn in the frame after the
// first one, unless the tour shows it at once; once drawn, its buttons act as before.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeShell, MemoryStorage, type FakeShell } from "$lib/testing/fakeShell";
import { mountKit } from "$lib/testing/mountKit";
import AppSidebar from "./AppSidebar.svelte";

describe("the side rail", () => {
  const kit = mountKit();
  let shell: FakeShell;

  beforeEach(() => {
    vi.stubGlobal("localStorage", new MemoryStorage());
    shell = installFakeShell({});
    document.body.innerHTML = "";
  });
  afterEach(() => {
    kit.unmountAll();
    shell.uninstall();
    vi.unstubAllGlobals();
  });

  const button = (name: string) => document.querySelector(`button[aria-label="${name}"]`) as HTMLButtonElement | null;

  function show(props: Record<string, unknown> = {}) {
    const calls: string[] = [];
    kit.show(AppSidebar, {
      viewMode: "chat",
      onToggleView: () => calls.push("view"),
      onOpenSettings: () => calls.push("settings"),
      onNewTab: () => calls.push("tab"),
      onToggleHistory: () => calls.push("history"),
      ...props,
    });
    return calls;
  }

  it("draws the new-tab button at once and the secondary group a frame later, whose buttons then act", async () => {
    const calls = show();
    expect(button("Nouvel onglet")).not.toBeNull();
    expect(button("Réglages")).toBeNull();
    await vi.waitFor(() => expect(button("Réglages")).not.toBeNull(), { timeout: 20_000, interval: 20 });
    for (const name of ["Historique", "Documentation", "Tour guidé", "Signaler un problème UI"]) expect(button(name), name).not.toBeNull();
    button("Réglages")!.click();
    button("Historique")!.click();
    expect(calls).toEqual(["settings", "history"]);
  });

  it("draws the secondary group at once while the tour shows it", () => {
    show({ forceSecondary: true });
    expect(button("Réglages")).not.toBeNull();
    expect(button("Historique")).not.toBeNull();
  });
});
