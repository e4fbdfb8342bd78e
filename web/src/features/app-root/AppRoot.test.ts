// @vitest-environment happy-dom
import { afterEach, describe, expect, it } from "vitest";
import { flushSync } from "svelte";
import { loadRuntimeAppIdentity } from "$lib/appIdentity";
import { installFakeShell, type FakeShell } from "$lib/testing/fakeShell";
import { mountAppRoot } from "./index.ts";

describe("application root", () => {
  let shell: FakeShell | undefined;
  afterEach(() => shell?.uninstall());

  it("mounts synchronously into its target and shows the running version once known", async () => {
    document.body.innerHTML = '<div id="app"></div>';
    const target = document.getElementById("app")!;
    mountAppRoot(target);
    expect(target.querySelector("main.app-root")).not.toBeNull();
    expect(target.querySelector("#app-version")!.textContent).toBe("");
    shell = installFakeShell({ runtime_app_identity: () => ({ version: "zvd_1.0.663", git_sha: "9ba77777f" }) });
    await loadRuntimeAppIdentity();
    flushSync();
    expect(target.querySelector("#app-version")!.textContent).toBe("zvd_1.0.663");
  });
});
