// @vitest-environment happy-dom
import { afterEach, describe, expect, it } from "vitest";
import { flushSync } from "svelte";
import { loadRuntimeAppIdentity } from "$lib/appIdentity";
import { installFakeShell, type FakeShell } from "$lib/testing/fakeShell";
import { tabsState } from "$features/chat-view";
import { mountAppRoot } from "./index.ts";

describe("application root", () => {
  let shell: FakeShell | undefined;
  let unmount: (() => void) | undefined;
  afterEach(() => {
    unmount?.();
    shell?.uninstall();
  });

  it("mounts synchronously into its target and shows the running version once known", async () => {
    document.body.innerHTML = '<div id="app"></div>';
    const target = document.getElementById("app")!;
    unmount = mountAppRoot(target);
    expect(target.querySelector("main.app-root")).not.toBeNull();
    expect(target.querySelector("#app-version")!.textContent).toBe("");
    shell = installFakeShell({ runtime_app_identity: () => ({ version: "zvd_1.0.663", git_sha: "9ba77777f" }) });
    await loadRuntimeAppIdentity();
    flushSync();
    expect(target.querySelector("#app-version")!.textContent).toBe("zvd_1.0.663");
  });

  it("hosts the active tab's chat view and opens a project in it on request", async () => {
    shell = installFakeShell({ shared_api_key_read: () => null });
    document.body.innerHTML = '<div id="app"></div>';
    const target = document.getElementById("app")!;
    unmount = mountAppRoot(target);
    flushSync();
    const tabId = tabsState.activeTabId;
    expect(target.querySelector(`.chat-workspace [data-tab-id="${tabId}"] [aria-label="Zone de saisie chat"] textarea`)).not.toBeNull();
    const opened: unknown[] = [];
    window.addEventListener("zentrova:project-opened", (e) => opened.push((e as CustomEvent).detail));
    window.dispatchEvent(new CustomEvent("zentrova:open-project-path", { detail: { path: "/tmp/proj/", tabId } }));
    expect(tabsState.getStore(tabId)!.projectPath).toBe("/tmp/proj");
    expect(opened).toEqual([{ path: "/tmp/proj/", tabId }]);
    expect(shell.callsOf("shared_api_key_read")).toHaveLength(1);
  });
});
