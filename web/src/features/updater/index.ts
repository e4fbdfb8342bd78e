export { default as UpdaterStatus } from "./UpdaterStatus.svelte";
export { getAutoUpdateEnabled, setAutoUpdateEnabled, CLOSE_REQUESTED_EVENT } from "./install";
export { AUTO_UPDATE_KEY, createUpdater, markerUrlFor, platformOf, type UpdaterPorts, type Updater } from "./updater";
