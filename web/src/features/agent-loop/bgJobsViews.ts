// The background jobs' toasts and panel, loaded once there is a toast or the panel to show.
export { default as BgToasts } from "./BgToasts.svelte";
export { default as BgJobsPanel } from "./BgJobsPanel.svelte";
