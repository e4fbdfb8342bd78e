// The token summary's detail card loads when it first opens, not with the transcript.
import { lazyPart } from "$lib/ui";

export const tokenDetailCard = lazyPart("Détail des jetons", async () => (await import("./TokenDetailCard.svelte")).default);
