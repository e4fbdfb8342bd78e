// The send flow behind a light door: the first send of the page loads it (with the context build
// and what a turn attaches), so the page's start does not carry it.
import { lazyPart } from "$lib/ui";
import { contextBuildPart } from "$features/context-build";
import { transportPart } from "$features/chat";

export const sendFlowPart = lazyPart("Envoi", async () => {
  // The turn's call to the model comes next: its chunk starts loading now, and one that fails
  // says so at that call.
  transportPart.load().catch(() => {});
  const [flow, contextBuild] = await Promise.all([import("./sendChunk"), contextBuildPart.load()]);
  return { ...flow, contextBuild };
});

export type SendFlow = ReturnType<typeof import("./sendFlow").createSendFlow>;
