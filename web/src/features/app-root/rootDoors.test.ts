// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { flushSync } from "svelte";
import { installFakeShell, MemoryStorage, type FakeShell } from "$lib/testing/fakeShell";
import { configureProjectPorts } from "$features/projects";
import { mountAppRoot } from "./index.ts";
import { updaterStatus } from "./lateParts";

// The procedures' chunk cannot be fetched in this file: the root must say so and stay usable.
vi.mock("$features/procedures", () => {
  throw new Error("Failed to fetch dynamically imported module: /assets/procedures.js");
});

class NoopObserver {
  observe() {}
  unobserve() {}
  disconnect() {}
}

describe("a part of the root whose chunk cannot load", () => {
  let shell: FakeShell;
  let unmount: (() => void) | undefined;

  beforeEach(() => {
    vi.stubGlobal("localStorage", new MemoryStorage());
    vi.stubGlobal("IntersectionObserver", NoopObserver);
    vi.stubGlobal("ResizeObserver", NoopObserver);
    vi.spyOn(console, "warn").mockImplementation(() => {});
    configureProjectPorts({ docs: { collectDocs: async () => [] } });
    document.body.innerHTML = '<div id="app"></div>';
    shell = installFakeShell({ shared_api_key_read: () => null, lifecycle_register_checkpoint: () => null, "plugin:path|resolve_directory": () => "/home/u" });
  });
  afterEach(() => {
    unmount?.();
    shell.uninstall();
    vi.unstubAllGlobals();
    vi.restoreAllMocks();
  });

  it("shows its clear error in the banner, and the chat is still there", async () => {
    const target = document.getElementById("app")!;
    unmount = mountAppRoot(target);
    flushSync();
    await vi.waitFor(
      () => {
        flushSync();
        const banner = target.querySelector(".error-banner[role=alert] span")?.textContent ?? "";
        expect(banner.startsWith("Procédures mémoire et clôture : chargement impossible — ")).toBe(true);
      },
      { timeout: 60_000, interval: 50 },
    );
    expect(target.querySelector('section.chat-workspace[aria-label="Chat"]')).not.toBeNull();
    // The other late part still arrives.
    await expect(updaterStatus.load()).resolves.toBeTypeOf("function");
  }, 120_000);
});
