// The view of one tab: its message list, its send path and what the view wires around them
// (the session state's sync, the automatic title, the welcome card's project digest).
export { default as ChatView } from "./ChatView.svelte";
export { createSendMessage, setMultiVariantLaunch, type SendOptions, type SendContext, type ChatRunners, type MultiVariantLaunchPorts } from "./sendMessage";
export { createProjectDigest, DIGEST_TEXT, DIGEST_PREFIX, DIGEST_ORIGIN, type ProjectDigest, type ProjectDigestContext } from "./projectDigest";
