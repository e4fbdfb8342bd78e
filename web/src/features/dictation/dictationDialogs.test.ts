// @vitest-environment jsdom
// The main window's two dictation dialogs as components: the permission preparation before the
// first microphone request, and the local model's install proposal opened by a local dictation
// that finds its model missing.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { flushSync, mount, unmount } from "svelte";
import { installFakeShell, MemoryStorage, type FakeShell } from "$lib/testing/fakeShell";
import { LocalModelDialog, localEngine } from "$features/settings";
import PermissionDialog from "../dictation-door/PermissionDialog.svelte";
import { CONSENT_KEY_PREFIX, ensureCaptureConsent, MIC_REFUSED, permissionRequest } from "../dictation-door/micCapturePermission";
import { createVoiceController } from "./voiceController";

const button = (name: string) => [...document.querySelectorAll("button")].find((b) => b.textContent?.trim().startsWith(name));
const dialog = () => document.querySelector('[role="dialog"]');

describe("the dictation dialogs", () => {
  let app: ReturnType<typeof mount> | undefined;
  let shell: FakeShell;
  let storage: MemoryStorage;

  beforeEach(() => {
    storage = new MemoryStorage();
    vi.stubGlobal("localStorage", storage);
    shell = installFakeShell({ audio_capture_set_press_allowed: () => null, stt_local_status: () => ({ dir: "/m", ready: false, files: [] }) });
    document.body.innerHTML = "";
    localEngine.reset();
  });
  afterEach(() => {
    if (app) unmount(app);
    app = undefined;
    permissionRequest.answer(false);
    shell.uninstall();
    vi.unstubAllGlobals();
  });

  it("asks for the microphone once, stores the yes, and refuses a second request meanwhile", async () => {
    app = mount(PermissionDialog, { target: document.body });
    const first = ensureCaptureConsent("microphone");
    await vi.waitFor(() => expect(dialog()).not.toBeNull());
    flushSync();
    expect(dialog()!.querySelector("h2")!.textContent).toBe("Accès au microphone");
    // No system window follows on Linux: the dialog must not promise one.
    expect(dialog()!.textContent).toContain("Linux n'affiche pas de fenêtre système d'autorisation");
    expect(dialog()!.textContent).not.toContain("macOS");
    expect(button("Continuer")!.querySelector("kbd")!.textContent).toBe("Entrée");
    await expect(ensureCaptureConsent("microphone")).rejects.toThrow(MIC_REFUSED);
    expect(dialog()).not.toBeNull();
    button("Continuer")!.click();
    await expect(first).resolves.toBe(true);
    flushSync();
    expect(dialog()).toBeNull();
    expect(storage.getItem(CONSENT_KEY_PREFIX + "microphone")).toBe("1");
    expect(shell.callsOf("audio_capture_set_press_allowed").map((c) => c.args)).toEqual([{ allowed: true }]);
    // Asked once: the next dictation goes on without a dialog.
    await expect(ensureCaptureConsent("microphone")).resolves.toBe(true);
    expect(dialog()).toBeNull();
  });

  it("answers no on Annuler and on a click outside, and stores nothing", async () => {
    app = mount(PermissionDialog, { target: document.body });
    for (const answer of [() => button("Annuler")!.click(), () => (document.querySelector(".zv-consent-backdrop") as HTMLElement).click()]) {
      const asked = ensureCaptureConsent("microphone");
      await vi.waitFor(() => expect(dialog()).not.toBeNull());
      flushSync();
      answer();
      await expect(asked).rejects.toThrow(MIC_REFUSED);
      flushSync();
      expect(dialog()).toBeNull();
    }
    expect(storage.getItem(CONSENT_KEY_PREFIX + "microphone")).toBeNull();
  });

  it("opens the model proposal when a local dictation finds the model missing, and starts nothing", async () => {
    app = mount(LocalModelDialog, { target: document.body });
    const started: string[] = [];
    const ctl = createVoiceController({
      getApiKey: () => "k",
      getEngine: () => "local",
      onDelta: () => {},
      onDictationId: (id) => started.push(id),
    });
    await ctl.start(0);
    await vi.waitFor(() => expect(localEngine.get().proposalOpen).toBe(true));
    flushSync();
    expect(dialog()!.querySelector("h2")!.textContent).toBe("Dictée locale — modèle à installer");
    await vi.waitFor(() => expect(button("Installer le modèle (~670 Mo)")).toBeDefined());
    expect(started).toEqual([]);
    expect(ctl.isActive()).toBe(false);
    button("Plus tard")!.click();
    flushSync();
    expect(localEngine.get().proposalOpen).toBe(false);
    expect(dialog()).toBeNull();
  });
});
