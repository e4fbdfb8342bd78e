// What a tab's first send loads: the flow itself and what a turn attaches.
export { createSendFlow } from "./sendFlow";
export { turnAttachments } from "./attachments";
