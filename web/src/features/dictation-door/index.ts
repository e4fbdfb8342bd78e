// The light part of dictation that the first view carries: its settings, the lanes' names, the
// quota, the microphone consent, the composer's edit history of dictated text, the voice keys of
// the fields, and the door that loads the dictation itself at its first use.
export * from "./types";
export * from "./audioBytes";
export * from "./composerEdits";
export * from "./composerHistory";
export * from "./dictationApplyPolicy";
export * from "./dictationQuota";
export * from "./dictationSettings";
export * from "./door";
export * from "./fieldTargets";
export * from "./injectedAudio";
export * from "./keyBack";
export * from "./localPrefs";
export * from "./mainHooks";
export * from "./micCapturePermission";
export * from "./micPresentation";
export * from "./pickRows";
export * from "./sttEngine";
export * from "./sttProviderVoies";
export { default as GlobalDictationIndicator } from "./GlobalDictationIndicator.svelte";
export { default as PermissionDialog } from "./PermissionDialog.svelte";
