import { lazyPart } from "$lib/ui";

/** The model menu and the provider gauges, loaded when first shown. */
export const statuslineParts = lazyPart("Barre d'état", () => import("./parts"));
