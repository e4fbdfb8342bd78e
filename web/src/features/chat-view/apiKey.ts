// The maker API key as the page holds it: in memory only, primed from the back end's key file
// and written back through it.
import { invoke } from "$lib/bridge";
import { configureChatPorts } from "$features/chat";

let key: string | null = null;
// Readers that start with the page (the quota gauges) wait for the key file's first answer.
let priming: Promise<void> | null = null;

export const getApiKey = (): string | null => key;

export function setApiKey(next: string): void {
  key = next;
  invoke("shared_api_key_write", { key: next }).catch((err) => console.warn("[chat] shared_api_key_write failed:", err));
}

/** Brings the page's copy in line with the key file; never throws. */
export function primeSharedApiKey(): Promise<void> {
  priming = (async () => {
    try {
      const stored = await invoke<string | null>("shared_api_key_read");
      if (typeof stored === "string" && stored.trim()) key = stored.trim();
    } catch (err) {
      console.warn("[chat] primeSharedApiKey failed:", err);
    }
  })();
  return priming;
}

configureChatPorts({
  getApiKey: async () => {
    await (priming ??= primeSharedApiKey());
    return key;
  },
});

/** Test seam. */
export function resetApiKeyForTests(): void {
  key = null;
  priming = null;
}
