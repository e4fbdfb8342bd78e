import { lazyPart } from "$lib/ui";
export { consentFolder, consentKeyDecision, consentVerb, isTooBroad, projectHome, type FsConsentDecision, type FsConsentQueueView, type FsConsentRequest } from "./consent";
export { FsConsentQueue, fsConsentQueue } from "./consentQueue.svelte";
/** The dialog that asks for a file access, loaded with the first request. */
export const fsConsentDialog = lazyPart("Accès filesystem demandé", () => import("./FsConsentDialog.svelte").then((m) => m.default));
