// @vitest-environment jsdom
import { describe, expect, it, vi } from "vitest";

// The key file answers only when the test says so.
let answerKeyFile!: (key: string) => void;
const invoke = vi.fn(async (cmd: string) => {
  if (cmd === "shared_api_key_read") return new Promise<string>((r) => (answerKeyFile = r));
  return null;
});
vi.mock("$lib/bridge", () => ({ invoke: (cmd: string) => invoke(cmd) }));
const mounted = vi.fn();
vi.mock("svelte", async (original) => ({ ...(await original<typeof import("svelte")>()), mount: (...a: unknown[]) => mounted(...a) }));
vi.mock("$lib/settings", () => ({ initSettings: async () => {} }));

const { startDictationPopup } = await import("./index");
const { getApiKey } = await import("$features/chat");

describe("the dictation page's start", () => {
  it("mounts its view only once the key file has answered", async () => {
    const started = startDictationPopup(document.body);
    await vi.waitFor(() => expect(invoke).toHaveBeenCalledWith("shared_api_key_read"));
    expect(mounted).not.toHaveBeenCalled();
    answerKeyFile("zk-dictee");
    await started;
    expect(mounted).toHaveBeenCalledOnce();
    expect(getApiKey()).toBe("zk-dictee");
  });
});
