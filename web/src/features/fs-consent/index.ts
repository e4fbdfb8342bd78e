export { consentFolder, consentKeyDecision, consentVerb, isTooBroad, projectHome, type FsConsentDecision, type FsConsentQueueView, type FsConsentRequest } from "./consent";
export { FsConsentQueue, fsConsentQueue } from "./consentQueue.svelte";
export { default as FsConsentDialog } from "./FsConsentDialog.svelte";
