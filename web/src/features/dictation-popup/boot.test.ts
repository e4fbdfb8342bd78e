// @vitest-environment jsdom
import { describe, expect, it, vi } from "vitest";

// The key file answers only when the test says so.
let answerKeyFile!: (key: string) => void;
const order: string[] = [];
const invoke = vi.fn(async (cmd: string) => {
  order.push(cmd);
  if (cmd === "shared_api_key_read") return new Promise<string>((r) => (answerKeyFile = r));
  return null;
});
const listeners = new Map<string, (e: { payload: unknown }) => void>();
vi.mock("$lib/bridge", async (original) => ({
  ...(await original<typeof import("$lib/bridge")>()),
  invoke: (cmd: string) => invoke(cmd),
  listen: async (event: string, cb: (e: { payload: unknown }) => void) => {
    order.push(`listen:${event}`);
    listeners.set(event, cb);
    return () => {};
  },
  getCurrentWindow: () => ({ isVisible: async () => true }),
}));
const mounted = vi.fn((..._a: unknown[]) => order.push("mount"));
vi.mock("svelte", async (original) => ({ ...(await original<typeof import("svelte")>()), mount: (...a: unknown[]) => mounted(...a) }));
vi.mock("$lib/settings", async (original) => ({ ...(await original<typeof import("$lib/settings")>()), initSettings: async () => void order.push("initSettings") }));

const { startDictationPopup, popupParams } = await import("./index");
const { getApiKey } = await import("$features/chat");

describe("the dictation page's start", () => {
  it("reads `front` from the address", () => {
    expect(popupParams("?theme=dark").front).toBe(true);
    expect(popupParams("?front=0").front).toBe(false);
    expect(popupParams("?front=1").front).toBe(true);
  });

  it("mounts preparing, waits for the key, then completes its boot and calls the handshake once", async () => {
    const started = startDictationPopup(document.body, "?front=0");
    await vi.waitFor(() => expect(invoke).toHaveBeenCalledWith("shared_api_key_read"));
    expect(mounted).toHaveBeenCalledOnce();
    expect(order).not.toContain("dictation_popup_ready");
    answerKeyFile("zk-dictee");
    const popup = await started;
    expect(getApiKey()).toBe("zk-dictee");
    expect(popup.bootDone).toBe(true);
    expect(popup.preparing).toBe(false);
    const at = (name: string) => order.indexOf(name);
    expect(at("mount")).toBeLessThan(at("initSettings"));
    expect(at("initSettings")).toBeLessThan(at("dictation_glass_set"));
    expect(at("dictation_glass_set")).toBeLessThan(at("shared_api_key_read"));
    expect(at("listen:global-shortcut:dictation")).toBeLessThan(at("dictation_popup_ready"));
    expect(at("listen:dictation-popup:open-timing")).toBeLessThan(at("dictation_popup_ready"));
    expect(at("shared_api_key_read")).toBeLessThan(at("dictation_popup_ready"));
    await vi.waitFor(() => expect(order).toContain("dictation_show_ready"));
    expect(order.filter((c) => c === "dictation_popup_ready")).toHaveLength(1);
    expect(order).not.toContain("dictation_adopt_press_target");

    // A theme pushed by the main window, then "auto".
    listeners.get("dictation-theme-changed")!({ payload: "dark" });
    expect(document.documentElement.getAttribute("data-theme")).toBe("dark");
    listeners.get("dictation-theme-changed")!({ payload: "auto" });
    expect(document.documentElement.hasAttribute("data-theme")).toBe(false);
  });
});
