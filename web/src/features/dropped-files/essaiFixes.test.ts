// @vitest-environment jsdom
// The trial-line fixes: the stored list read with its invalid entries dropped, "essai.set" with
// its refusal, the action present only in the developer flavour, and the status line's badge.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { flushSync, mount, unmount } from "svelte";
import { installFakeShell, MemoryStorage } from "$lib/testing/fakeShell";
import { setFlavor } from "$lib/flavor";
import { installUiActionRunner } from "$lib/uiActions";
import { ChatStore } from "$features/chat-store/chatStore.svelte";
import StatusLine from "$features/statusline/StatusLine.svelte";
import { ESSAI_FIXES_REQUIRED, ESSAI_STORAGE_KEY, installEssaiAction, readEssaiFixes } from "./index";

const A = { id8: "0a1b2c3d", title: "Bouton envoyer figé" };
const B = { id8: "9f00ab12", title: "Halo décalé" };

let teardowns: Array<() => void> = [];
beforeEach(() => {
  vi.stubGlobal("localStorage", new MemoryStorage());
  teardowns = [installUiActionRunner(), installEssaiAction()];
});
afterEach(() => {
  setFlavor("public");
  for (const t of teardowns) t();
  vi.unstubAllGlobals();
});

describe("the stored list", () => {
  it.each([
    ["absent", null, []],
    ["not JSON", "{oops", []],
    ["not a list", JSON.stringify({ fixes: [A] }), []],
    ["invalid entries among valid ones", JSON.stringify([A, null, "x", { id8: 7, title: "t" }, { id8: "x" }, { ...B, extra: 1 }]), [A, B]],
  ])("%s", (_, stored, expected) => {
    if (stored !== null) localStorage.setItem(ESSAI_STORAGE_KEY, stored);
    expect(readEssaiFixes()).toEqual(expected);
  });
});

describe("essai.set", () => {
  const run = (args: Record<string, unknown>) => globalThis.zentrovaUiAction!("essai.set", args);

  it("exists only in the developer flavour", async () => {
    expect(globalThis.zentrovaUiAction).toBeUndefined();
    setFlavor("developer");
    await expect(run({ fixes: [] })).resolves.toEqual({ fixes: [] });
    setFlavor("public");
    expect(globalThis.zentrovaUiAction).toBeUndefined();
  });

  it.each([["absent", {}], ["an object", { fixes: { id8: "a", title: "b" } }], ["a text", { fixes: "[]" }]])("refuses fixes %s", async (_, args) => {
    setFlavor("developer");
    localStorage.setItem(ESSAI_STORAGE_KEY, JSON.stringify([A]));
    await expect(run(args)).rejects.toThrow(ESSAI_FIXES_REQUIRED);
    expect(readEssaiFixes()).toEqual([A]);
  });

  it("replaces the list with its valid entries, an empty list clearing it", async () => {
    setFlavor("developer");
    await expect(run({ fixes: [A, { id8: 1 }, B] })).resolves.toEqual({ fixes: [A, B] });
    expect(JSON.parse(localStorage.getItem(ESSAI_STORAGE_KEY)!)).toEqual([A, B]);
    await run({ fixes: [] });
    expect(readEssaiFixes()).toEqual([]);
  });
});

describe("the status line's development badge", () => {
  let app: ReturnType<typeof mount> | undefined;
  afterEach(() => {
    if (app) unmount(app);
    app = undefined;
    document.body.innerHTML = "";
  });
  const badge = () => document.querySelector<HTMLElement>(".dev-badge");

  it("lists the fixes set through the action, in the developer flavour only", async () => {
    installFakeShell({ unsafe_bash_get_enabled: () => false });
    localStorage.setItem(ESSAI_STORAGE_KEY, JSON.stringify([A]));
    app = mount(StatusLine, { target: document.body, props: { store: new ChatStore({ fresh: true }) } });
    flushSync();
    expect(badge()).toBeNull();
    setFlavor("developer");
    flushSync();
    expect(badge()!.textContent).toBe("essai · 0a1b2c3d");
    await globalThis.zentrovaUiAction!("essai.set", { fixes: [A, B] });
    flushSync();
    expect(badge()!.textContent).toBe("essai · 0a1b2c3d · 9f00ab12");
    expect(badge()!.title).toBe("Ligne d'essai\n0a1b2c3d — Bouton envoyer figé\n9f00ab12 — Halo décalé");
    await globalThis.zentrovaUiAction!("essai.set", { fixes: [] });
    flushSync();
    expect(badge()).toBeNull();
  });
});
