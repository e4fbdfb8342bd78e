// The status line's parts that only some sessions show: the model menu once opened, the Codex
// and Ollama gauges for those providers.
export { default as ModelMenu } from "./ModelMenu.svelte";
export { default as CodexGauge } from "./CodexGauge.svelte";
export { default as OllamaGauge } from "./OllamaGauge.svelte";
