// The input area of a tab: the field and its keys, the pickers, attachments, the send queue, the
// "!" shell mode, the tab's slash commands, the approval and question bars and the composer's
// side of dictation.
export { default as Composer } from "./Composer.svelte";
export { fitField } from "./composerView";
export { syncPickersWithText, openModelPicker, openProjectByPathAndWait } from "./composerPickers";
export { micWorkshopLabel } from "./micIcon";
export { markPressedSend, pauseQueueOnStop, requeueUnsent, takeIdleWork, type IdleWork } from "./queuedSends";
export { runBashFromInput } from "./bashInput";
export { createSlashRunner, projectSkillCommands, sortConversationList, toSendCommand, type SlashRunnerDeps } from "./slashCommands";
export { requestToolApproval, requestSandboxEscalation, requestModelUserChoice, requestToolUserChoice, answerApproval } from "./approvalCard";
export { dictationController, type DictationController } from "./dictationPort";
