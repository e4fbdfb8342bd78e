// The send flow behind a light door: the first send of the page loads it (with the context build
// and what a turn attaches), so the page's start does not carry it.
import { lazyPart } from "$lib/ui";
import { contextBuildPart } from "$features/context-build";

export const sendFlowPart = lazyPart("Envoi", async () => {
  const [flow, contextBuild] = await Promise.all([import("./sendChunk"), contextBuildPart.load()]);
  return { ...flow, contextBuild };
});

export type SendFlow = ReturnType<typeof import("./sendFlow").createSendFlow>;
