// Step timelines: the step tree and its timing, the bench's progress markers, and their views.
import { lazyPart } from "$lib/ui";

export * from "./timelineModel";
export * from "./benchProgress";
/** The card of a step tree, loaded with the first card that shows one. */
export const timelineCardView = lazyPart("Frise d'étapes", () => import("./TimelineCard.svelte").then((m) => m.default));
export * from "./buildRecognition";
