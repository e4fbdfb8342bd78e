// The context build behind a light door: it loads with the first send, not at the page's start.
import { lazyPart } from "$lib/ui";

export type ContextBuild = typeof import("./build");

export const contextBuildPart = lazyPart("Contexte", (): Promise<ContextBuild> => import("./build"));
