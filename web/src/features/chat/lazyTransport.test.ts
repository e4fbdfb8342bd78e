import { expect, it, vi } from "vitest";
import { sendChatMessage, streamChat } from "./lazyTransport";
import type { ChatSendInput } from "./requestBuilder";
import type { StreamCallbacks } from "./streamChat";

// The client's chunk as the page sees it when the file is gone from the server.
vi.mock("./transport", () => {
  throw new Error("Failed to fetch dynamically imported module");
});

it("reports a client that cannot load through onError, as any failed call, and never rejects", async () => {
  const errors: string[] = [];
  const cb = { onError: (e: Error) => void errors.push(e.message) } as unknown as StreamCallbacks;
  await expect(streamChat("https://x/ai/proxy", "k", {}, cb)).resolves.toBeUndefined();
  await expect(sendChatMessage({ onError: () => { throw new Error("caller"); } } as unknown as ChatSendInput)).resolves.toBeUndefined();
  expect(errors).toHaveLength(1);
  expect(errors[0]).toMatch(/^Connexion au modèle : chargement impossible — /);
});
